#include "document_events.h"
#include "gobject_ptr.h"

namespace vessa::gtk {

namespace {

struct Listeners {
  std::shared_ptr<EventHub> events;
  std::string label;
};

// The commit reaches this process before any call of the new document:
// both come from the web process that shows it, in order, and its scripts
// run only after the commit.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const auto& listeners = *static_cast<Listeners*>(data);
  listeners.events->drop_webview(listeners.label);
}

}  // namespace

void forget_listeners_of_past_documents(WebKitWebView* view, std::shared_ptr<EventHub> events,
                                        std::string label) {
  auto* listeners = new Listeners{std::move(events), std::move(label)};
  g_object_set_data_full(G_OBJECT(view), "vessa-document-events", listeners,
                         [](gpointer p) { delete static_cast<Listeners*>(p); });
  connect(view, "load-changed", &on_load_changed, listeners);
}

}  // namespace vessa::gtk
