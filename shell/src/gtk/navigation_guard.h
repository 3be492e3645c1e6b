// Keeps web views from being led into local pages by pages that are not.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "gobject_ptr.h"

namespace vessa::gtk {

// Installs the guard on a new web view, before it loads anything.
void guard_navigation(WebKitWebView* view);

// Loads an address that passed the load rule into a guarded view; only a
// local requester's load may enter a local or `file:` page.
void load(WebKitWebView* view, const std::string& url, bool local_requester);

}  // namespace vessa::gtk
