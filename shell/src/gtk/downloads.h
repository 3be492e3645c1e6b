// Downloads that pages start: where they are saved, and the bar under a
// window's web view that shows them.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace vessa::gtk {

// Saves every download of the context into the download directory under a
// name of its own (see download_place.h) and shows it in the bar of the
// window that started it.
void watch_downloads(WebKitWebContext* context);

// Makes the view download what it cannot show, and what the server sends
// as an attachment, instead of dropping it; and holds its pages to the
// downloads they may start without the user (see download_gate.h).
void download_unshowable_responses(WebKitWebView* view);

// The bar that shows the downloads of the web view it is packed beside (in
// the same box); hidden until the first. Past a few downloads it shows a
// summary line in place of the rows, so that its height stays bounded.
GtkWidget* create_download_bar();

// What the bar shows of one download.
enum class DownloadState { running, done, failed, cancelled };

struct DownloadStatus {
  DownloadState state = DownloadState::running;
  std::string name;
  std::string path;     // where the file is, once its name is chosen
  double fraction = 0;  // of the whole, while running
  std::string detail;   // the amounts, or why it failed
};

// A row for `download` in the bar of the window that shows `view`; null
// when the view has no bar (it belongs to no window any more).
GtkWidget* add_download_row(WebKitWebView* view, WebKitDownload* download);
void update_download_row(GtkWidget* row, const DownloadStatus& status);

// A line in the view's bar about downloads held or blocked; empty text
// takes it away.
void show_download_notice(WebKitWebView* view, const std::string& text);

// Called when a download ends while its window is not the active one, so
// that the user learns of it without looking at the window.
void announce_download_in_background(GtkWindow* window, const DownloadStatus& status);

}  // namespace vessa::gtk
