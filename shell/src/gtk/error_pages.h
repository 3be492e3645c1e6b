// The shell's own pages for loads that fail and web processes that die.
#pragma once

#include <webkit2/webkit2.h>

namespace vessa::gtk {

// Shows an error page in the view in place of a page it could not load or
// lost to its web process, and reloads such pages when they may recover.
void show_error_pages(WebKitWebView* view);

}  // namespace vessa::gtk
