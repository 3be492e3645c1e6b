// The bar under a window's web view that lists its downloads, one row each:
// the name, progress, the outcome, and what can be done with the download.
#include "downloads.h"
#include "gobject_ptr.h"
#include "opener.h"

namespace vessa::gtk {

namespace {

constexpr const char* kBarKey = "vessa-download-bar";
constexpr const char* kDownloadKey = "vessa-download";
constexpr const char* kPathKey = "vessa-download-path";

GtkWidget* part(GtkWidget* row, const char* name) {
  return GTK_WIDGET(g_object_get_data(G_OBJECT(row), name));
}

// Widgets carry their role as their name, so that tests (and themes) can
// find them.
GtkWidget* named(GtkWidget* widget, GtkWidget* row, const char* role) {
  gtk_widget_set_name(widget, role);
  g_object_set_data(G_OBJECT(row), role, widget);
  return widget;
}

std::string path_of(GtkWidget* row) {
  const auto* path = static_cast<const char*>(g_object_get_data(G_OBJECT(row), kPathKey));
  return path != nullptr ? path : "";
}

void report(GtkWidget* row, const Result<void>& outcome, const char* what) {
  if (outcome) return;
  gtk_label_set_text(GTK_LABEL(part(row, "vessa-download-status")),
                     (std::string(what) + ": " + outcome.error()).c_str());
}

void on_cancel(GtkButton*, gpointer row) {
  auto* download = static_cast<WebKitDownload*>(g_object_get_data(G_OBJECT(row), kDownloadKey));
  if (download != nullptr) webkit_download_cancel(download);
}

void on_open(GtkButton*, gpointer data) {
  auto* row = GTK_WIDGET(data);
  const GCharPtr uri(g_filename_to_uri(path_of(row).c_str(), nullptr, nullptr));
  if (uri) report(row, open_with_default_handler(uri.get(), row), "Cannot open");
}

void on_show(GtkButton*, gpointer data) {
  auto* row = GTK_WIDGET(data);
  auto kept = GRef<GtkWidget>::share(row);
  show_in_file_manager(path_of(row), row, [kept](Result<void> outcome) {
    report(kept.get(), outcome, "Cannot show the folder");
  });
}

void on_dismiss(GtkButton*, gpointer data) {
  auto* row = GTK_WIDGET(data);
  GtkWidget* bar = gtk_widget_get_parent(row);
  gtk_widget_destroy(row);
  GList* rest = gtk_container_get_children(GTK_CONTAINER(bar));
  if (rest == nullptr) gtk_widget_hide(bar);
  g_list_free(rest);
}

GtkWidget* button(GtkWidget* row, const char* label, const char* role,
                  void (*handler)(GtkButton*, gpointer)) {
  GtkWidget* widget = named(gtk_button_new_with_label(label), row, role);
  connect(GTK_BUTTON(widget), "clicked", handler, row);
  gtk_box_pack_start(GTK_BOX(row), widget, FALSE, FALSE, 0);
  return widget;
}

GtkWidget* bar_beside(GtkWidget* view) {
  GtkWidget* parent = gtk_widget_get_parent(view);
  if (parent == nullptr || !GTK_IS_CONTAINER(parent)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(parent));
  GtkWidget* bar = nullptr;
  for (GList* item = children; item != nullptr; item = item->next) {
    if (g_strcmp0(gtk_widget_get_name(GTK_WIDGET(item->data)), kBarKey) == 0) {
      bar = GTK_WIDGET(item->data);
    }
  }
  g_list_free(children);
  return bar;
}

}  // namespace

GtkWidget* create_download_bar() {
  GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_widget_set_name(bar, kBarKey);
  gtk_container_set_border_width(GTK_CONTAINER(bar), 4);
  // Shown with the first download, not with the rest of the window.
  gtk_widget_set_no_show_all(bar, TRUE);
  return bar;
}

GtkWidget* add_download_row(WebKitWebView* view, WebKitDownload* download) {
  GtkWidget* bar = view != nullptr ? bar_beside(GTK_WIDGET(view)) : nullptr;
  if (bar == nullptr) return nullptr;
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_widget_set_name(row, "vessa-download-row");
  g_object_set_data_full(G_OBJECT(row), kDownloadKey, g_object_ref(download), g_object_unref);

  GtkWidget* name = named(gtk_label_new(""), row, "vessa-download-name");
  gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_xalign(GTK_LABEL(name), 0);
  gtk_box_pack_start(GTK_BOX(row), name, TRUE, TRUE, 0);
  GtkWidget* progress = named(gtk_progress_bar_new(), row, "vessa-download-progress");
  gtk_widget_set_valign(progress, GTK_ALIGN_CENTER);
  gtk_widget_set_size_request(progress, 120, -1);
  gtk_box_pack_start(GTK_BOX(row), progress, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), named(gtk_label_new(""), row, "vessa-download-status"), FALSE,
                     FALSE, 0);
  button(row, "Cancel", "vessa-download-cancel", &on_cancel);
  button(row, "Open", "vessa-download-open", &on_open);
  button(row, "Show in Folder", "vessa-download-show", &on_show);
  GtkWidget* dismiss = button(row, "\u00d7", "vessa-download-dismiss", &on_dismiss);
  gtk_widget_set_tooltip_text(dismiss, "Remove from the list");

  gtk_box_pack_start(GTK_BOX(bar), row, FALSE, FALSE, 0);
  gtk_widget_show_all(row);
  gtk_widget_show(bar);
  return row;
}

void update_download_row(GtkWidget* row, const DownloadStatus& status) {
  g_object_set_data_full(G_OBJECT(row), kPathKey, g_strdup(status.path.c_str()), g_free);
  gtk_label_set_text(GTK_LABEL(part(row, "vessa-download-name")), status.name.c_str());
  gtk_widget_set_tooltip_text(part(row, "vessa-download-name"),
                              status.path.empty() ? nullptr : status.path.c_str());
  const bool running = status.state == DownloadState::running;
  const bool done = status.state == DownloadState::done;
  GtkWidget* progress = part(row, "vessa-download-progress");
  gtk_widget_set_visible(progress, running);
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress), status.fraction);
  gtk_widget_set_visible(part(row, "vessa-download-cancel"), running);
  gtk_widget_set_visible(part(row, "vessa-download-open"), done);
  gtk_widget_set_visible(part(row, "vessa-download-show"), done);
  std::string text;
  switch (status.state) {
    case DownloadState::running:
      text = status.detail;
      break;
    case DownloadState::done:
      text = "Done";
      break;
    case DownloadState::failed:
      text = "Failed: " + status.detail;
      break;
    case DownloadState::cancelled:
      text = "Cancelled";
      break;
  }
  gtk_label_set_text(GTK_LABEL(part(row, "vessa-download-status")), text.c_str());
}

}  // namespace vessa::gtk
