// The bar under a window's web view that lists its downloads, one row each:
// the name, progress, the outcome, and what can be done with the download.
// Past a few rows the list folds into one summary line that can unfold it
// (into a list that scrolls) or clear the finished rows, so that a page that
// starts a great many downloads never takes the page's place.
#include <string>
#include <vector>

#include "downloads.h"
#include "gobject_ptr.h"
#include "opener.h"

namespace vessa::gtk {

namespace {

// Serves two purposes: it is the bar's widget name, which bar_beside looks for among the view's
// siblings, and it is each row's data key that points back to its bar.
constexpr const char* kBarKey = "vessa-download-bar";
// The BarParts are owned through this key and deleted when the bar is finalized, so each pointer
// is valid only while the bar lives.
constexpr const char* kPartsKey = "vessa-download-bar-parts";
// The row holds its own reference on the download under this key and releases it when the row is
// finalized, so on_cancel can use it even after WebKit lets go.
constexpr const char* kDownloadKey = "vessa-download";
// Holds a g_strdup copy that each update_download_row replaces, freeing the old one.
constexpr const char* kPathKey = "vessa-download-path";
// The DownloadState is stored as an int packed into the data pointer and unpacked by state_of.
constexpr const char* kStateKey = "vessa-download-state";

// Rows shown as they are; one more and the list folds into its summary.
constexpr int kRowsUnfolded = 3;
// The unfolded list scrolls past this height (about four rows).
constexpr int kListMaxHeight = 150;

// The widgets of one bar, alive as long as the bar.
struct BarParts {
  // None of these pointers owns its widget. The bar's container tree owns them, and the rows are
  // the children of `list`, which sits inside `scroller`.
  GtkWidget* notice = nullptr;
  GtkWidget* notice_text = nullptr;
  GtkWidget* summary = nullptr;
  GtkWidget* summary_text = nullptr;
  GtkWidget* unfold = nullptr;
  GtkWidget* scroller = nullptr;
  GtkWidget* list = nullptr;
};

// Precondition: `bar` came from create_download_bar. Any other widget has no parts, and this
// dereferences null.
BarParts& parts_of(GtkWidget* bar) {
  return *static_cast<BarParts*>(g_object_get_data(G_OBJECT(bar), kPartsKey));
}

// Finds a widget that `named` registered on the row, or the bar when given kBarKey.
GtkWidget* part(GtkWidget* row, const char* name) {
  return GTK_WIDGET(g_object_get_data(G_OBJECT(row), name));
}

// Widgets carry their role as their name, so that tests (and themes) can
// find them.
GtkWidget* named(GtkWidget* widget, GtkWidget* row, const char* role) {
  // The role is both the widget's name and the row's lookup key for `part`, so every role must be
  // unique within a row.
  gtk_widget_set_name(widget, role);
  g_object_set_data(G_OBJECT(row), role, widget);
  return widget;
}

// Returns an empty string until the first update_download_row stores a path.
std::string path_of(GtkWidget* row) {
  const auto* path = static_cast<const char*>(g_object_get_data(G_OBJECT(row), kPathKey));
  return path != nullptr ? path : "";
}

DownloadState state_of(GtkWidget* row) {
  return static_cast<DownloadState>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(row), kStateKey)));
}

// Copies the children first, so callers such as on_clear can destroy rows while walking them.
// g_list_free frees only the list, not the widgets.
std::vector<GtkWidget*> rows_of(GtkWidget* bar) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(parts_of(bar).list));
  std::vector<GtkWidget*> rows;
  for (GList* item = children; item != nullptr; item = item->next) {
    rows.push_back(GTK_WIDGET(item->data));
  }
  g_list_free(children);
  return rows;
}

// For example, total 5 and running 2 give "5 downloads — 2 in progress", while total 1 and running
// 0 give "1 download — none in progress".
std::string summary(std::size_t total, std::size_t running) {
  std::string text = std::to_string(total) + (total == 1 ? " download" : " downloads");
  text += " \u2014 ";
  text += running == 0 ? std::string("none in progress") : std::to_string(running) + " in progress";
  return text;
}

// Shows what the bar's rows and notice call for.
void refresh(GtkWidget* bar) {
  // Every change to the rows, the toggle or the notice ends here, because the bar, the summary and
  // the list are shown or hidden only by this function.
  BarParts& parts = parts_of(bar);
  const std::vector<GtkWidget*> rows = rows_of(bar);
  std::size_t running = 0;
  for (GtkWidget* row : rows) running += state_of(row) == DownloadState::running ? 1 : 0;
  // The list folds at four rows: with three it shows as is, and a fourth hides it behind the
  // summary.
  const bool folded = rows.size() > kRowsUnfolded;
  const bool unfolded = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(parts.unfold));
  // Resetting the toggle emits "toggled", which runs on_unfold and so refresh again with the
  // toggle off. Returning here avoids doing the work twice.
  if (!folded && unfolded) {
    // Few enough to show as they are; should there be many again, they
    // start folded. The toggle's handler comes back here.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(parts.unfold), FALSE);
    return;
  }
  gtk_label_set_text(GTK_LABEL(parts.summary_text), summary(rows.size(), running).c_str());
  gtk_widget_set_visible(parts.summary, folded);
  // The list shows when there are few rows, or when there are many and the user unfolded them.
  gtk_widget_set_visible(parts.scroller, !rows.empty() && (!folded || unfolded));
  // The bar has no_show_all set, so only this line and its lines' own visibility decide whether it
  // appears.
  gtk_widget_set_visible(bar, !rows.empty() || gtk_widget_get_visible(parts.notice));
}

// Only a failure writes anything. The message stays until the next update_download_row rewrites
// the status label.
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
  // g_filename_to_uri returns null for a relative or empty path, such as before the first update,
  // and then nothing opens.
  const GCharPtr uri(g_filename_to_uri(path_of(row).c_str(), nullptr, nullptr));
  if (uri) report(row, open_with_default_handler(uri.get(), row), "Cannot open");
}

void on_show(GtkButton*, gpointer data) {
  auto* row = GTK_WIDGET(data);
  // Keeps the row object alive until the file manager answers, which may be after the row has been
  // dismissed from the bar.
  auto kept = GRef<GtkWidget>::share(row);
  show_in_file_manager(path_of(row), row, [kept](Result<void> outcome) {
    report(kept.get(), outcome, "Cannot show the folder");
  });
}

void on_dismiss(GtkButton*, gpointer data) {
  auto* row = GTK_WIDGET(data);
  // The bar is read before the row goes, because the row's data goes with it.
  GtkWidget* bar = part(row, kBarKey);
  gtk_widget_destroy(row);
  refresh(bar);
}

// Rows that are done, failed or cancelled are removed, while running ones stay.
void on_clear(GtkButton*, gpointer bar) {
  for (GtkWidget* row : rows_of(GTK_WIDGET(bar))) {
    if (state_of(row) != DownloadState::running) gtk_widget_destroy(row);
  }
  refresh(GTK_WIDGET(bar));
}

// The button's label follows its state, so the same toggle both unfolds and folds.
void on_unfold(GtkToggleButton* unfold, gpointer bar) {
  gtk_button_set_label(GTK_BUTTON(unfold),
                       gtk_toggle_button_get_active(unfold) ? "Hide" : "Show All");
  refresh(GTK_WIDGET(bar));
}

void on_dismiss_notice(GtkButton*, gpointer bar) {
  gtk_widget_hide(parts_of(GTK_WIDGET(bar)).notice);
  refresh(GTK_WIDGET(bar));
}

// Buttons are packed after the row's earlier widgets in call order. Each handler receives the row,
// not the button.
GtkWidget* button(GtkWidget* row, const char* label, const char* role,
                  void (*handler)(GtkButton*, gpointer)) {
  GtkWidget* widget = named(gtk_button_new_with_label(label), row, role);
  connect(GTK_BUTTON(widget), "clicked", handler, row);
  gtk_box_pack_start(GTK_BOX(row), widget, FALSE, FALSE, 0);
  return widget;
}

// Finds the bar among the view's siblings, so the bar must be packed in the same container as the
// view. The last match wins, and the result is null when the view has no parent or no bar.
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

// A line of the bar: a text, and the buttons packed after it.
GtkWidget* line(GtkWidget* bar, const char* role, const char* text_role, GtkWidget*& text) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_widget_set_name(box, role);
  text = gtk_label_new("");
  gtk_widget_set_name(text, text_role);
  gtk_label_set_ellipsize(GTK_LABEL(text), PANGO_ELLIPSIZE_END);
  gtk_label_set_xalign(GTK_LABEL(text), 0);
  gtk_box_pack_start(GTK_BOX(box), text, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(bar), box, FALSE, FALSE, 0);
  return box;
}

// Unlike row buttons, these handlers receive the bar as data.
GtkWidget* bar_button(GtkWidget* widget, const char* role, const char* tooltip,
                      void (*handler)(GtkButton*, gpointer), GtkWidget* bar) {
  gtk_widget_set_name(widget, role);
  gtk_widget_set_tooltip_text(widget, tooltip);
  connect(GTK_BUTTON(widget), "clicked", handler, bar);
  return widget;
}

}  // namespace

GtkWidget* create_download_bar() {
  GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_widget_set_name(bar, kBarKey);
  gtk_container_set_border_width(GTK_CONTAINER(bar), 4);
  auto* parts = new BarParts;
  g_object_set_data_full(G_OBJECT(bar), kPartsKey, parts,
                         [](gpointer data) { delete static_cast<BarParts*>(data); });

  parts->notice =
      line(bar, "vessa-download-notice", "vessa-download-notice-text", parts->notice_text);
  gtk_box_pack_end(GTK_BOX(parts->notice),
                   bar_button(gtk_button_new_with_label("\u00d7"), "vessa-download-notice-dismiss",
                              "Dismiss", &on_dismiss_notice, bar),
                   FALSE, FALSE, 0);

  parts->summary =
      line(bar, "vessa-download-summary", "vessa-download-summary-text", parts->summary_text);
  parts->unfold = gtk_toggle_button_new_with_label("Show All");
  gtk_widget_set_name(parts->unfold, "vessa-download-unfold");
  connect(GTK_TOGGLE_BUTTON(parts->unfold), "toggled", &on_unfold, bar);
  gtk_box_pack_start(GTK_BOX(parts->summary), parts->unfold, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(parts->summary),
                     bar_button(gtk_button_new_with_label("Clear"), "vessa-download-clear",
                                "Remove the finished downloads from the list", &on_clear, bar),
                     FALSE, FALSE, 0);

  parts->scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_widget_set_name(parts->scroller, "vessa-download-list");
  // There is never a horizontal scrollbar. Vertically, the list grows with its rows (natural
  // height) until kListMaxHeight, and only then scrolls.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(parts->scroller), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(parts->scroller), TRUE);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(parts->scroller), kListMaxHeight);
  parts->list = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_container_add(GTK_CONTAINER(parts->scroller), parts->list);
  gtk_box_pack_start(GTK_BOX(bar), parts->scroller, FALSE, FALSE, 0);

  // The window shows all it holds at once; the bar's lines show as they are
  // called for, and the bar itself with the first of them.
  for (GtkWidget* each : {parts->notice, parts->summary, parts->scroller}) {
    // show_all followed by hide marks every child visible but the line hidden, so later
    // set_visible on the line alone reveals all of it.
    gtk_widget_show_all(each);
    gtk_widget_hide(each);
  }
  gtk_widget_set_no_show_all(bar, TRUE);
  return bar;
}

GtkWidget* add_download_row(WebKitWebView* view, WebKitDownload* download) {
  // Returns null when there is no view or no bar beside it, and the download then has no row.
  GtkWidget* bar = view != nullptr ? bar_beside(GTK_WIDGET(view)) : nullptr;
  if (bar == nullptr) return nullptr;
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_widget_set_name(row, "vessa-download-row");
  // This is a plain pointer to the bar, with no reference, because the row lives inside the bar.
  g_object_set_data(G_OBJECT(row), kBarKey, bar);
  // Every row starts as running, so update_download_row recounts only when the state first moves
  // away from that.
  g_object_set_data(G_OBJECT(row), kStateKey, GINT_TO_POINTER(int(DownloadState::running)));
  g_object_set_data_full(G_OBJECT(row), kDownloadKey, g_object_ref(download), g_object_unref);

  GtkWidget* name = named(gtk_label_new(""), row, "vessa-download-name");
  gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_xalign(GTK_LABEL(name), 0);
  gtk_box_pack_start(GTK_BOX(row), name, TRUE, TRUE, 0);
  GtkWidget* progress = named(gtk_progress_bar_new(), row, "vessa-download-progress");
  gtk_widget_set_valign(progress, GTK_ALIGN_CENTER);
  // The progress bar has a fixed width of 120 pixels, so the name label takes the remaining width
  // and ellipsizes in the middle.
  gtk_widget_set_size_request(progress, 120, -1);
  gtk_box_pack_start(GTK_BOX(row), progress, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), named(gtk_label_new(""), row, "vessa-download-status"), FALSE,
                     FALSE, 0);
  button(row, "Cancel", "vessa-download-cancel", &on_cancel);
  button(row, "Open", "vessa-download-open", &on_open);
  button(row, "Show in Folder", "vessa-download-show", &on_show);
  GtkWidget* dismiss = button(row, "\u00d7", "vessa-download-dismiss", &on_dismiss);
  gtk_widget_set_tooltip_text(dismiss, "Remove from the list");

  // New rows go at the end of the list. refresh then counts them, which may fold the list once a
  // fourth arrives.
  gtk_box_pack_start(GTK_BOX(parts_of(bar).list), row, FALSE, FALSE, 0);
  // Every button shows at first, until the first update hides the ones that the state rules out.
  gtk_widget_show_all(row);
  refresh(bar);
  return row;
}

void update_download_row(GtkWidget* row, const DownloadStatus& status) {
  g_object_set_data_full(G_OBJECT(row), kPathKey, g_strdup(status.path.c_str()), g_free);
  gtk_label_set_text(GTK_LABEL(part(row, "vessa-download-name")), status.name.c_str());
  // An empty path passes null, which removes the tooltip rather than showing an empty one.
  gtk_widget_set_tooltip_text(part(row, "vessa-download-name"),
                              status.path.empty() ? nullptr : status.path.c_str());
  const bool running = status.state == DownloadState::running;
  const bool done = status.state == DownloadState::done;
  GtkWidget* progress = part(row, "vessa-download-progress");
  gtk_widget_set_visible(progress, running);
  // The fraction is set even while the progress bar is hidden, so it is current if the bar shows
  // again.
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
  // Progress alone changes no count; only a new state is worth a recount.
  if (state_of(row) != status.state) {
    // The new state is stored before refresh, because refresh counts running rows through
    // state_of.
    g_object_set_data(G_OBJECT(row), kStateKey, GINT_TO_POINTER(int(status.state)));
    refresh(part(row, kBarKey));
  }
}

// Empty text hides the notice, and refresh may then hide the whole bar when it has no rows either.
void show_download_notice(WebKitWebView* view, const std::string& text) {
  GtkWidget* bar = bar_beside(GTK_WIDGET(view));
  if (bar == nullptr) return;
  BarParts& parts = parts_of(bar);
  gtk_label_set_text(GTK_LABEL(parts.notice_text), text.c_str());
  gtk_widget_set_tooltip_text(parts.notice_text, text.empty() ? nullptr : text.c_str());
  gtk_widget_set_visible(parts.notice, !text.empty());
  refresh(bar);
}

}  // namespace vessa::gtk
