
/*
 * Shows a page's Web notification as a desktop notification and ties the two together. Clicking
 * the desktop one raises the page's window if it still exists and reports the click to the page.
 * Dismissing it closes the page's notification. The page closing its notification closes the
 * desktop one.
 */
#include <memory>

#include "desktop_notification.h"
#include "permissions.h"

namespace vessa::gtk {

namespace {

// A reference that does not keep the view alive: a click may come long
// after its window has closed.
struct WeakView {
  explicit WeakView(WebKitWebView* view) { g_weak_ref_init(&ref, view); }
  ~WeakView() { g_weak_ref_clear(&ref); }
  WeakView(const WeakView&) = delete;
  WeakView& operator=(const WeakView&) = delete;
  GWeakRef ref;
};

void on_page_closed(WebKitNotification*, gpointer data) {
  close_desktop_notification(*static_cast<DesktopNotificationId*>(data));
}

gboolean on_show(WebKitWebView* view, WebKitNotification* notification, gpointer) {
  const auto page_notification = GRef<WebKitNotification>::share(notification);
  const auto weak_view = std::make_shared<WeakView>(view);
  const char* title = webkit_notification_get_title(notification);
  const char* body = webkit_notification_get_body(notification);
  const DesktopNotificationId id = show_desktop_notification(
      title != nullptr ? title : "", body != nullptr ? body : "",
      [page_notification, weak_view] {
        // g_weak_ref_get returns a new strong reference, or null once the view is finalised, so
        // the view is unreffed after use.
        if (auto* shown = static_cast<WebKitWebView*>(g_weak_ref_get(&weak_view->ref))) {
          bring_forward(GTK_WIDGET(shown));
          g_object_unref(shown);
        }
        webkit_notification_clicked(page_notification.get());
      },
      [page_notification] { webkit_notification_close(page_notification.get()); });
  // The id is copied to the heap so the closure's destroy notify frees it when the handler is
  // disconnected or the notification is finalised.
  g_signal_connect_data(
      notification, "closed", G_CALLBACK(on_page_closed), new DesktopNotificationId(id),
      [](gpointer data, GClosure*) { delete static_cast<DesktopNotificationId*>(data); },
      GConnectFlags(0));
  // TRUE marks the signal as handled, so no later handler or default handler acts on this
  // notification.
  return TRUE;
}

}  // namespace

void show_web_notifications(WebKitWebView* view) {
  connect(view, "show-notification", &on_show, nullptr);
}

}  // namespace vessa::gtk
