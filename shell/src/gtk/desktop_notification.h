// Notifications on the desktop, shown by the desktop's notification server
// (org.freedesktop.Notifications on the session bus).
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <string>

namespace vessa::gtk {

using DesktopNotificationId = std::uint64_t;

// Shows a notification with a plain-text title and body; main thread only.
// `on_activate` runs on the main thread when the user clicks it, and
// `on_closed` when the server takes it away (expired, dismissed, clicked).
// Without a session bus or a notification server nothing shows; the reason
// goes to standard error once, and the program carries on.
DesktopNotificationId show_desktop_notification(const std::string& title, const std::string& body,
                                                std::function<void()> on_activate,
                                                std::function<void()> on_closed = {});

// Takes the notification away; neither callback runs afterwards. Ids that
// are closed already are ignored.
void close_desktop_notification(DesktopNotificationId id);

// Raises the window holding `widget` and gives it the focus, as the answer
// to a click in a notification.
void bring_forward(GtkWidget* widget);

}  // namespace vessa::gtk
