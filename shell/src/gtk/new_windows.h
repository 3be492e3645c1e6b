// Requests for new windows that no page script took care of: from
// sub-frames, from the context menu, from views without the script.
#pragma once

#include <webkit2/webkit2.h>

namespace vessa::gtk {

// Loads what a page asks to open in a new window in the view itself, and
// offers "Open Link in Browser" in the context menu in place of "Open Link
// in New Window".
void keep_new_windows_in_view(WebKitWebView* view);

}  // namespace vessa::gtk
