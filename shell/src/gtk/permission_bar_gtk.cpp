/*
 * Keeps a queue of permission prompts for each view, held as a shared_ptr in the view's object
 * data under kKey, so the queue goes with the view or on disable_permission_bar. ask_in_bar
 * settles a prompt at once or queues it; show_next walks the queue, settling prompts the decider
 * now answers and building an info bar for the first one that must be asked; on_response settles
 * that prompt, records an explicit answer and moves on. A committed load removes the bar and
 * refuses the whole queue. Every path that drops a prompt from the queue settles it.
 */
#include <deque>
#include <memory>

#include "permission_bar.h"

namespace vessa::gtk {

namespace {

constexpr const char* kKey = "vessa-permission-prompts";

// A prompt may carry an engine request, a callback, or both; each one given is told the outcome.
void settle(const PermissionPrompt& prompt, bool allowed) {
  if (prompt.request) {
    if (allowed) {
      webkit_permission_request_allow(prompt.request.get());
    } else {
      webkit_permission_request_deny(prompt.request.get());
    }
  }
  if (prompt.settled) prompt.settled(allowed);
}

struct Prompts {
  WebKitWebView* view = nullptr;
  PromptDecider decide;
  PromptAnswered answered;
  std::deque<PermissionPrompt> waiting;  // the front one is on the bar, if it shows
  GtkWidget* bar = nullptr;              // nulled by GObject when the bar goes
  // Kept so that disable_permission_bar can disconnect the handler.
  gulong load_handler = 0;

  ~Prompts() {
    if (bar != nullptr) {
      // The weak pointer is removed first: if something else still holds the bar, its later
      // finalization would otherwise write into this freed object.
      g_object_remove_weak_pointer(G_OBJECT(bar), reinterpret_cast<gpointer*>(&bar));
      gtk_widget_destroy(bar);
    }
    // Questions dropped unanswered are refused (WebKit would refuse its
    // requests too); say so outright, so that nothing waits on them.
    for (const PermissionPrompt& prompt : std::exchange(waiting, {})) settle(prompt, false);
  }
};

using SharedPrompts = std::shared_ptr<Prompts>;

SharedPrompts prompts_of(WebKitWebView* view) {
  // Returns a copy of the shared_ptr, so the caller keeps the queue alive even if the object data
  // is cleared during the call.
  auto* boxed = static_cast<SharedPrompts*>(g_object_get_data(G_OBJECT(view), kKey));
  return boxed != nullptr ? *boxed : nullptr;
}

void remove_bar(Prompts& prompts) {
  if (prompts.bar == nullptr) return;
  GtkWidget* bar = prompts.bar;
  // Unregistering before destroying keeps GObject from writing to the field; it is nulled by hand
  // so show_next sees that no bar shows.
  g_object_remove_weak_pointer(G_OBJECT(bar), reinterpret_cast<gpointer*>(&prompts.bar));
  prompts.bar = nullptr;
  gtk_widget_destroy(bar);
}

void show_next(Prompts& prompts);

void on_response(GtkInfoBar*, int response, gpointer data) {
  // The signal holds only a weak_ptr, so the bar never keeps the queue alive; once it is gone, a
  // late response is ignored.
  const SharedPrompts prompts = static_cast<std::weak_ptr<Prompts>*>(data)->lock();
  if (!prompts || prompts->waiting.empty()) return;
  // The front prompt is the one on the bar; it is moved out before it is popped.
  const PermissionPrompt prompt = std::move(prompts->waiting.front());
  prompts->waiting.pop_front();
  // The bar goes before settling, so that show_next finds no bar and can show the next prompt.
  remove_bar(*prompts);
  settle(prompt, response == GTK_RESPONSE_ACCEPT);
  // Closing the bar any other way (Escape) refuses this once only.
  if (response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT) {
    prompts->answered(prompt, response == GTK_RESPONSE_ACCEPT);
  }
  show_next(*prompts);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // The question named the page that asked; it must not stay up over the
  // next page, which would seem to be asking.
  const SharedPrompts prompts = prompts_of(view);
  // The view may have no queue, for instance after disable_permission_bar.
  if (!prompts) return;
  remove_bar(*prompts);
  for (const PermissionPrompt& prompt : std::exchange(prompts->waiting, {})) {
    settle(prompt, false);
  }
}

// The weak_ptr handed to the signal is deleted with the signal's closure.
GtkWidget* build_bar(const SharedPrompts& prompts, const PermissionPrompt& prompt) {
  GtkWidget* bar = gtk_info_bar_new();
  gtk_widget_set_name(bar, kPermissionBarName);
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_QUESTION);
  // Plain text: the origin comes from the page's address.
  GtkWidget* label = gtk_label_new(permission_question(prompt.origin, prompt.kinds).c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), label);
  gtk_info_bar_add_button(GTK_INFO_BAR(bar), prompt.refuse_label.c_str(), GTK_RESPONSE_REJECT);
  gtk_info_bar_add_button(GTK_INFO_BAR(bar), "_Allow", GTK_RESPONSE_ACCEPT);
  g_signal_connect_data(
      bar, "response", G_CALLBACK(on_response), new std::weak_ptr<Prompts>(prompts),
      [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<Prompts>*>(data); },
      GConnectFlags(0));
  return bar;
}

void show_next(Prompts& prompts) {
  while (prompts.bar == nullptr && !prompts.waiting.empty()) {
    PermissionPrompt& front = prompts.waiting.front();
    // The decider runs again for each queued prompt, since an answer recorded while it waited may
    // now cover it.
    const PermissionAnswer answer = prompts.decide(front);
    if (answer == PermissionAnswer::Ask) {
      GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(prompts.view));
      // The bar is only shown when the view sits in a GtkBox; otherwise the Ask answer falls
      // through and settles the prompt as refused.
      if (GTK_IS_BOX(parent)) {
        // build_bar needs the shared_ptr itself to make its weak_ptr.
        SharedPrompts shared = prompts_of(prompts.view);
        GtkWidget* bar = build_bar(shared, front);
        gtk_box_pack_start(GTK_BOX(parent), bar, FALSE, FALSE, 0);
        // Directly above the page, below anything the window has over it.
        GValue position = G_VALUE_INIT;
        g_value_init(&position, G_TYPE_INT);
        gtk_container_child_get_property(GTK_CONTAINER(parent), GTK_WIDGET(prompts.view),
                                         "position", &position);
        // Taking the view's index pushes the view down by one: a view at 2 moves to 3 and the bar
        // takes 2.
        gtk_box_reorder_child(GTK_BOX(parent), bar, g_value_get_int(&position));
        gtk_widget_show_all(bar);
        prompts.bar = bar;
        // If the bar is destroyed elsewhere, for instance with its window, GObject nulls the
        // field, so a bar that is gone never counts as showing.
        g_object_add_weak_pointer(G_OBJECT(bar), reinterpret_cast<gpointer*>(&prompts.bar));
        return;
      }
    }
    // Copied out before the pop, which would invalidate `front`.
    const PermissionPrompt prompt = std::move(front);
    prompts.waiting.pop_front();
    settle(prompt, answer == PermissionAnswer::Allow);
  }
}

}  // namespace

void enable_permission_bar(WebKitWebView* view, PromptDecider decide, PromptAnswered answered) {
  auto prompts = std::make_shared<Prompts>();
  prompts->view = view;
  prompts->decide = std::move(decide);
  prompts->answered = std::move(answered);
  prompts->load_handler = connect(view, "load-changed", &on_load_changed, nullptr);
  g_object_set_data_full(G_OBJECT(view), kKey, new SharedPrompts(std::move(prompts)),
                         [](gpointer data) { delete static_cast<SharedPrompts*>(data); });
}

void disable_permission_bar(WebKitWebView* view) {
  if (const SharedPrompts prompts = prompts_of(view)) {
    // Disconnected before the data is cleared; clearing it frees this view's share of the queue,
    // whose destructor removes the bar and refuses what waits.
    g_signal_handler_disconnect(view, prompts->load_handler);
  }
  g_object_set_data(G_OBJECT(view), kKey, nullptr);
}

void ask_in_bar(WebKitWebView* view, PermissionPrompt prompt) {
  const SharedPrompts prompts = prompts_of(view);
  if (!prompts) {
    settle(prompt, false);
    return;
  }
  // Known answers do not wait behind another question.
  if (const PermissionAnswer answer = prompts->decide(prompt); answer != PermissionAnswer::Ask) {
    settle(prompt, answer == PermissionAnswer::Allow);
    return;
  }
  prompts->waiting.push_back(std::move(prompt));
  show_next(*prompts);
}

}  // namespace vessa::gtk
