/*
 * Wraps the page content in an overlay with a label telling the user how to leave full screen,
 * shown for a few seconds each time the web view, and optionally the window, enters full screen.
 * The id of the running hide timer is stored on the notice widget, so every show first cancels any
 * earlier timer and starts the count again. Leaving full screen or destroying the notice cancels
 * the timer and hides the label. The web view carries a flag for the page's own full screen, which
 * the Escape handler reads so that it leaves only the window's full screen.
 */
#include "fullscreen_notice.h"
#include "gobject_ptr.h"

namespace vessa::gtk {

namespace {

// Long enough to read, short enough not to be in the way (browsers show
// theirs for about as long).
constexpr guint kNoticeSeconds = 4;
// Holds the GLib source id of the pending hide as a pointer; null means no timer is running.
constexpr const char* kTimerKey = "vessa-notice-timer";
// Set to 1 on the web view while the page is full screen and cleared when it leaves.
constexpr const char* kPageFullscreenKey = "vessa-page-fullscreen";

void stop_timer(GtkWidget* notice) {
  // A real timeout id is never 0, so 0 means there is nothing to remove.
  const guint timer = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(notice), kTimerKey));
  if (timer != 0) g_source_remove(timer);
  // Cleared so that a later call cannot remove an id that GLib has since handed to another source.
  g_object_set_data(G_OBJECT(notice), kTimerKey, nullptr);
}

gboolean hide_notice(gpointer data) {
  auto* notice = static_cast<GtkWidget*>(data);
  // Clears the stored id first, because returning G_SOURCE_REMOVE ends the source and a later
  // stop_timer must not remove it again.
  g_object_set_data(G_OBJECT(notice), kTimerKey, nullptr);
  gtk_widget_hide(notice);
  return G_SOURCE_REMOVE;
}

void show_notice(GtkWidget* notice) {
  stop_timer(notice);
  gtk_widget_show(notice);
  // The timer holds its own reference on the notice and drops it when the source goes, so
  // hide_notice always gets a live object.
  const guint timer = g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, kNoticeSeconds, &hide_notice,
                                                 g_object_ref(notice), g_object_unref);
  g_object_set_data(G_OBJECT(notice), kTimerKey, GUINT_TO_POINTER(timer));
}

gboolean on_page_enters_fullscreen(WebKitWebView* view, gpointer notice) {
  g_object_set_data(G_OBJECT(view), kPageFullscreenKey, GINT_TO_POINTER(1));
  show_notice(GTK_WIDGET(notice));
  // FALSE lets the web view carry on with its own full-screen handling.
  return FALSE;
}

gboolean on_page_leaves_fullscreen(WebKitWebView* view, gpointer notice) {
  g_object_set_data(G_OBJECT(view), kPageFullscreenKey, nullptr);
  stop_timer(GTK_WIDGET(notice));
  gtk_widget_hide(GTK_WIDGET(notice));
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer notice) {
  // Other state changes, such as maximize or focus, leave the notice alone.
  if ((event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) == 0) return FALSE;
  if ((event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0) {
    show_notice(GTK_WIDGET(notice));
  } else {
    stop_timer(GTK_WIDGET(notice));
    gtk_widget_hide(GTK_WIDGET(notice));
  }
  return FALSE;
}

// The page's own full screen is left by the web view, which handles Escape
// itself; only the window's is left here.
gboolean on_key(GtkWidget* widget, GdkEventKey* event, gpointer view) {
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  // While the page is full screen, Escape is left to the web view.
  if (g_object_get_data(G_OBJECT(view), kPageFullscreenKey) != nullptr) return FALSE;
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  // A window that is not realized, or not full screen, has nothing to leave.
  if (gdk_window == nullptr ||
      (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_FULLSCREEN) == 0) {
    return FALSE;
  }
  gtk_window_unfullscreen(GTK_WINDOW(widget));
  // TRUE consumes the key, so the page does not also receive this Escape.
  return TRUE;
}

}  // namespace

GtkWidget* add_fullscreen_notice(GtkWindow* window, WebKitWebView* view, GtkWidget* content,
                                 bool window_fullscreen_too) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), content);
  GtkWidget* notice = gtk_label_new("Press Esc to exit full screen");
  gtk_widget_set_name(notice, kFullscreenNoticeName);
  gtk_style_context_add_class(gtk_widget_get_style_context(notice), "osd");
  gtk_widget_set_halign(notice, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(notice, GTK_ALIGN_START);
  gtk_widget_set_margin_top(notice, 24);
  // Clicks go to the page under it: the notice informs, it asks nothing.
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), notice);
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), notice, TRUE);
  // Keeps gtk_widget_show_all on the window from revealing the notice; only show_notice shows it.
  gtk_widget_set_no_show_all(notice, TRUE);
  g_signal_connect(notice, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer) { stop_timer(w); }),
                   nullptr);
  // Handlers end with the notice, which may go before the window and view.
  g_signal_connect_object(view, "enter-fullscreen", G_CALLBACK(on_page_enters_fullscreen), notice,
                          GConnectFlags(0));
  g_signal_connect_object(view, "leave-fullscreen", G_CALLBACK(on_page_leaves_fullscreen), notice,
                          GConnectFlags(0));
  // Only then does the window's own full screen show the notice, and only then does Escape leave
  // it.
  if (window_fullscreen_too) {
    g_signal_connect_object(window, "window-state-event", G_CALLBACK(on_window_state), notice,
                            GConnectFlags(0));
    // This handler takes the view rather than the notice as its data, so the connection ends when
    // the view does.
    g_signal_connect_object(window, "key-press-event", G_CALLBACK(on_key), view, GConnectFlags(0));
  }
  return overlay;
}

}  // namespace vessa::gtk
