// Keeps web views from being led into local pages by pages that are not.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

#include "gobject_ptr.h"
#include "vessa/load_rule.h"
#include "vessa/result.h"

namespace vessa::gtk {

// Installs the guard on a new web view, before it loads anything.
void guard_navigation(WebKitWebView* view);

// Loads an address into a guarded view if the load rule lets `by` load it.
Result<void> load(WebKitWebView* view, std::string_view address, Requester by);

}  // namespace vessa::gtk
