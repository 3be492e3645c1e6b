// A page's transient user activation, kept as browsers keep it: a real press
// of a mouse button, a key or a touch in the view lets its page do one thing
// that needs the user's say-so (a pop-up, full screen, a download) within a
// few seconds. Pages cannot fake these presses: they are the window system's
// input events, seen by this process before the web process hears of them.
#pragma once

#include <webkit2/webkit2.h>

namespace vessa::gtk {

void track_user_activation(WebKitWebView* view);
bool has_user_activation(WebKitWebView* view);
// Uses the activation up, so that one gesture grants one act.
bool consume_user_activation(WebKitWebView* view);

}  // namespace vessa::gtk
