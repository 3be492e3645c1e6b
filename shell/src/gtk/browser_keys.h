// What a window offers beyond the page, as a browser does: shortcuts for
// find, zoom, reload, history and print, a find bar, and spell checking.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "gobject_ptr.h"
#include "vessa/app.h"
#include "vessa/store.h"

namespace vessa::gtk {

// The zoom level of each window, by label, in the data directory; null when
// there is no data directory, and then levels last as long as the window.
std::shared_ptr<Store> open_zoom_levels(App& app);

// Puts the find bar into `box` above the web view, restores the window's
// zoom level, and handles the shortcuts for as long as the window lives.
void install_browser_keys(GtkWindow* window, GtkBox* box, WebKitWebView* view,
                          std::shared_ptr<Store> zoom_levels, const std::string& label);

// A find bar for `view`: hidden until opened, closed by Escape.
GtkWidget* find_bar_new(WebKitWebView* view);
void find_bar_open(GtkWidget* bar);
// False when it was not open.
bool find_bar_close(GtkWidget* bar);

// Spelling is checked in the user's languages that have a dictionary.
void enable_spell_checking(WebKitWebContext* context);
// Switches spell checking on for `context` once the first page a reported
// view loads has finished, or after a few seconds without one.
void enable_spell_checking_after_first_page(WebKitWebContext* context);
void report_first_page(WebKitWebView* view);

}  // namespace vessa::gtk
