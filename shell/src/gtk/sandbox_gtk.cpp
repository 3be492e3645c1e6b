/*
 * Decides once whether pages can run sandboxed and acts on it: sandbox_web_processes turns
 * WebKit's sandbox on for a context, and show_sandbox_notice puts a warning bar above a view when
 * they cannot. A build with VESSA_UNSANDBOXED_FOR_BENCH always reports the sandbox as off.
 */
#include "sandbox.h"
#include "vessa/sandbox_check.h"

namespace vessa::gtk {

const std::optional<std::string>& sandbox_off_cause() {
  // A function-local static, built on the first call; every later call returns the same cause.
  static const std::optional<std::string> cause = []() -> std::optional<std::string> {
#ifdef VESSA_UNSANDBOXED_FOR_BENCH
    return "this build turns it off, to measure what it costs";
#else
    // nullopt when nothing found in the read facts blocks the sandbox.
    return sandbox_blocker(read_sandbox_facts());
#endif
  }();
  return cause;
}

void sandbox_web_processes(WebKitWebContext* context) {
  if (sandbox_off_cause()) {
    // Logged once for each context set up without a sandbox.
    g_warning("Pages run without a sandbox: %s", sandbox_off_cause()->c_str());
    return;
  }
  webkit_web_context_set_sandbox_enabled(context, TRUE);
}

void show_sandbox_notice(GtkBox* box, GtkWidget* view) {
  const auto& cause = sandbox_off_cause();
  if (!cause) return;
  GtkWidget* bar = gtk_info_bar_new();
  gtk_widget_set_name(bar, kSandboxNoticeName);
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_WARNING);
  const std::string text =
      "Pages in this window run without a sandbox, so a page that "
      "exploits a flaw in the engine can reach your files: " +
      *cause + ".";
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), label);
  // Above the page, where the eye goes first, and not over it, so that it
  // hides neither the page nor the questions the window asks.
  gtk_box_pack_start(box, bar, FALSE, FALSE, 0);
  GValue position = G_VALUE_INIT;
  g_value_init(&position, G_TYPE_INT);
  gtk_container_child_get_property(GTK_CONTAINER(box), view, "position", &position);
  // The bar takes the view's index, which moves the view one place down, so the notice sits
  // directly above it.
  gtk_box_reorder_child(box, bar, g_value_get_int(&position));
  gtk_widget_show_all(bar);
}

}  // namespace vessa::gtk
