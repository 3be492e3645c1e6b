// Holds each web view's downloads to what its page may start without the
// user (see vessa/download_throttle.h), asking in the view's permission bar
// whether the site may download multiple files.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>

namespace vessa::gtk {

// Follows the site the view shows, from its first page on.
void gate_downloads(WebKitWebView* view);

// Decides on `download`, which has just started: release(true) lets it
// land, release(false) blocks it; at once, or once the user has answered.
// A download of no web view is the program's own and passes.
void pass_download_gate(WebKitDownload* download, std::function<void(bool allowed)> release);

}  // namespace vessa::gtk
