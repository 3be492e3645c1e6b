// The event loop, the desktop connection and the shared web engine.
#include <glib-unix.h>

#include <csignal>

#include "backend.h"
#include "browser_keys.h"
#include "permissions.h"

namespace vessa::gtk {

Result<void> GtkBackend::open(const AppConfig& identity) {
  // Window placement needs X11: under Wayland the application cannot position
  // its own windows, so a Wayland session is served through XWayland.
  gdk_set_allowed_backends("x11");
  // The X11 WM_CLASS of every toplevel is (program name, program class); GDK
  // reads both when a window is realized. The name is the identifier, the
  // freedesktop form of an application id and the name of the installed
  // desktop entry; it must be set before gtk_init, which otherwise takes it
  // from argv, and the shell passes none.
  if (!identity.identifier.empty() &&
      g_strcmp0(g_get_prgname(), identity.identifier.c_str()) != 0) {
    g_set_prgname(identity.identifier.c_str());
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    return fail("cannot open an X11 display (is DISPLAY set?)");
  }
  // The class is the product name, which the desktop entry repeats as
  // StartupWMClass so desktops group the window under its launcher. It is set
  // only now because gtk_init resets it to the capitalized program name.
  if (!identity.product_name.empty()) {
    gdk_set_program_class(identity.product_name.c_str());
    // GLib warns when the name is set twice, and a process may build the
    // shell more than once.
    static const bool named = [&] {
      g_set_application_name(identity.product_name.c_str());
      return true;
    }();
    static_cast<void>(named);
  }
  return {};
}

void GtkBackend::run() {
  // What was queued before the loop started, the application's setup among
  // it, is the loop's first act. Its first window starts the web process;
  // WebKit's own start-up timers, some of which wait on D-Bus, would
  // otherwise come first and hold that launch back.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer queue) -> gboolean {
        static_cast<MainQueue*>(queue)->drain();
        return G_SOURCE_REMOVE;
      },
      &posted_, nullptr);
  gtk_main();
}

void GtkBackend::quit() {
  gtk_main_quit();
}

void GtkBackend::post(std::function<void()> work) {
  // Never run inline, even when posted from the main thread.
  posted_.push(std::move(work));
}

void GtkBackend::on_termination(std::function<void()> handler) {
  on_termination_ = std::move(handler);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_CONTINUE;
        },
        &on_termination_);
  }
}

void GtkBackend::set_default_icon(const Icon& icon) {
  if (auto pixbuf = pixbuf_from_icon(icon)) gtk_window_set_default_icon(pixbuf.get());
}

Result<void> GtkBackend::start_web_engine(App& app) {
  auto context = create_web_context(app);
  if (!context) return fail(context.error());
  context_ = std::move(*context);
  // create_web_context has checked the data directory.
  permissions_ = std::make_shared<PermissionBroker>(
      app.description().permissions, *app.data_dir() / "permissions.json", context_.get());
  zoom_levels_ = open_zoom_levels(app);
  return {};
}

WebKitWebContext* web_context(App& app) {
  return static_cast<GtkBackend&>(app.backend()).context();
}

}  // namespace vessa::gtk
