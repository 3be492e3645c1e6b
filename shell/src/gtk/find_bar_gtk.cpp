#include <string>

#include "browser_keys.h"

namespace vessa::gtk {

namespace {

// More matches than this are counted as this many; counting walks the whole
// document, and a number past it tells the user nothing more.
constexpr guint kMaxMatches = 1000;

constexpr guint32 kFindOptions =
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

struct FindBar {
  WebKitWebView* view;
  GtkWidget* entry;
  GtkWidget* matches;
};

FindBar* state_of(GtkWidget* bar) {
  return static_cast<FindBar*>(g_object_get_data(G_OBJECT(bar), "vessa-find-bar"));
}

WebKitFindController* finder(const FindBar& bar) {
  return webkit_web_view_get_find_controller(bar.view);
}

void on_search_changed(GtkSearchEntry* entry, gpointer data) {
  const auto* bar = static_cast<FindBar*>(data);
  const std::string text = gtk_entry_get_text(GTK_ENTRY(entry));
  if (text.empty()) {
    webkit_find_controller_search_finish(finder(*bar));
    gtk_label_set_text(GTK_LABEL(bar->matches), "");
    return;
  }
  webkit_find_controller_count_matches(finder(*bar), text.c_str(), kFindOptions, kMaxMatches);
  webkit_find_controller_search(finder(*bar), text.c_str(), kFindOptions, kMaxMatches);
}

void on_next(GtkSearchEntry*, gpointer data) {
  webkit_find_controller_search_next(finder(*static_cast<FindBar*>(data)));
}

void on_previous(GtkSearchEntry*, gpointer data) {
  webkit_find_controller_search_previous(finder(*static_cast<FindBar*>(data)));
}

// Enter goes forward through the matches and Shift+Enter back, as in a
// browser's find bar; GtkSearchEntry binds only Ctrl+G and Ctrl+Shift+G.
gboolean on_entry_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  if (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter) return FALSE;
  WebKitFindController* controller = finder(*static_cast<FindBar*>(data));
  if ((event->state & GDK_SHIFT_MASK) != 0) {
    webkit_find_controller_search_previous(controller);
  } else {
    webkit_find_controller_search_next(controller);
  }
  return TRUE;
}

void on_counted(WebKitFindController*, guint count, gpointer label) {
  std::string text = count == 1 ? "1 match" : std::to_string(count) + " matches";
  if (count >= kMaxMatches) text = "more than " + std::to_string(kMaxMatches) + " matches";
  gtk_label_set_text(GTK_LABEL(label), text.c_str());
}

void on_not_found(WebKitFindController*, gpointer label) {
  gtk_label_set_text(GTK_LABEL(label), "No matches");
}

// However the bar closes (Escape in the entry, Escape in the page, the
// shortcut), the page's highlight goes with it and the page gets the keys.
void on_mode_changed(GObject* object, GParamSpec*, gpointer data) {
  if (gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(object))) return;
  const auto* bar = static_cast<FindBar*>(data);
  webkit_find_controller_search_finish(finder(*bar));
  gtk_widget_grab_focus(GTK_WIDGET(bar->view));
}

}  // namespace

GtkWidget* find_bar_new(WebKitWebView* view) {
  GtkWidget* bar = gtk_search_bar_new();
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  GtkWidget* entry = gtk_search_entry_new();
  gtk_entry_set_width_chars(GTK_ENTRY(entry), 30);
  GtkWidget* matches = gtk_label_new("");
  gtk_box_pack_start(GTK_BOX(row), entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), matches, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(bar), row);
  gtk_search_bar_connect_entry(GTK_SEARCH_BAR(bar), GTK_ENTRY(entry));
  gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(bar), TRUE);
  // The bar appears at once. Sliding in, the entry stays unmapped until the
  // first frame of the animation, and what the user types right after
  // Ctrl+F before that frame would be lost.
  if (GtkWidget* revealer = gtk_bin_get_child(GTK_BIN(bar)); GTK_IS_REVEALER(revealer)) {
    gtk_revealer_set_transition_type(GTK_REVEALER(revealer), GTK_REVEALER_TRANSITION_TYPE_NONE);
  }
  gtk_widget_show_all(row);

  auto* state = new FindBar{view, entry, matches};
  g_object_set_data_full(G_OBJECT(bar), "vessa-find-bar", state,
                         [](gpointer p) { delete static_cast<FindBar*>(p); });
  connect(GTK_SEARCH_ENTRY(entry), "search-changed", &on_search_changed, state);
  connect(GTK_SEARCH_ENTRY(entry), "next-match", &on_next, state);
  connect(GTK_SEARCH_ENTRY(entry), "previous-match", &on_previous, state);
  connect(entry, "key-press-event", &on_entry_key, state);
  g_signal_connect(bar, "notify::search-mode-enabled", G_CALLBACK(on_mode_changed), state);
  // The controller belongs to the view; tied to the label, the handlers go
  // when the bar does, whichever of the two is destroyed first.
  g_signal_connect_object(finder(*state), "counted-matches", G_CALLBACK(on_counted), matches,
                          GConnectFlags(0));
  g_signal_connect_object(finder(*state), "failed-to-find-text", G_CALLBACK(on_not_found), matches,
                          GConnectFlags(0));
  return bar;
}

void find_bar_open(GtkWidget* bar) {
  FindBar* state = state_of(bar);
  gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar), TRUE);
  gtk_widget_grab_focus(state->entry);
  // Opening again selects what was sought before, so typing replaces it;
  // the previous search is shown again meanwhile.
  gtk_editable_select_region(GTK_EDITABLE(state->entry), 0, -1);
  on_search_changed(GTK_SEARCH_ENTRY(state->entry), state);
}

bool find_bar_close(GtkWidget* bar) {
  if (!gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar))) return false;
  gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar), FALSE);
  return true;
}

}  // namespace vessa::gtk
