// What a browser shows when a page goes full screen: a notice over the page
// that says how to leave, for a few seconds, so that a full-screen page
// cannot pass itself off as the desktop or another program.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace vessa::gtk {

// The widget name of the notice, for whoever looks for it.
inline constexpr const char* kFullscreenNoticeName = "vessa-fullscreen-notice";

// Puts `content` in an overlay that carries the notice, and returns the
// overlay for the window. The notice shows whenever the page asks for full
// screen, and, when `window_fullscreen_too`, whenever the window goes full
// screen at all; Escape then also leaves the window's full screen.
GtkWidget* add_fullscreen_notice(GtkWindow* window, WebKitWebView* view, GtkWidget* content,
                                 bool window_fullscreen_too);

}  // namespace vessa::gtk
