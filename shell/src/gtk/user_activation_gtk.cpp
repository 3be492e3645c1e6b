/*
 * Keeps, for each web view, the monotonic time of its last qualifying press as object data. GTK
 * button presses, key presses other than Escape, and touch starts update it. A check succeeds
 * while that press is at most five seconds old. track_user_activation attaches the handlers, and
 * consume_user_activation clears the time, so one press answers yes only once.
 */
#include <gdk/gdkkeysyms.h>

#include "user_activation.h"

namespace vessa::gtk {

namespace {

// The span browsers give a gesture before it expires.
constexpr gint64 kActivationSpanUs = 5 * G_USEC_PER_SEC;

GQuark activation_quark() {
  static const GQuark quark = g_quark_from_static_string("vessa-user-activation");
  return quark;
}

struct Activation {
  gint64 at = 0;  // monotonic microseconds of the last press; 0 for none
};

// Creates the record on first use and hands it to the view's qdata with a destroy notify, so it is
// deleted when the view is finalised; later calls find the same record.
Activation& activation_of(WebKitWebView* view) {
  auto* activation =
      static_cast<Activation*>(g_object_get_qdata(G_OBJECT(view), activation_quark()));
  if (activation == nullptr) {
    activation = new Activation;
    g_object_set_qdata_full(G_OBJECT(view), activation_quark(), activation,
                            [](gpointer data) { delete static_cast<Activation*>(data); });
  }
  return *activation;
}

void note_press(WebKitWebView* view) {
  activation_of(view).at = g_get_monotonic_time();
}

gboolean on_button_press(GtkWidget* widget, GdkEventButton*, gpointer) {
  note_press(WEBKIT_WEB_VIEW(widget));
  // Returning FALSE lets the press carry on to WebKit and the page; noting it never swallows
  // input.
  return FALSE;
}

// Escape is how a user backs out, never a grant.
gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
  if (event->keyval != GDK_KEY_Escape) note_press(WEBKIT_WEB_VIEW(widget));
  return FALSE;
}

gboolean on_touch(GtkWidget* widget, GdkEvent* event, gpointer) {
  if (event->type == GDK_TOUCH_BEGIN) note_press(WEBKIT_WEB_VIEW(widget));
  return FALSE;
}

}  // namespace

void track_user_activation(WebKitWebView* view) {
  activation_of(view);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), nullptr);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), nullptr);
  g_signal_connect(view, "touch-event", G_CALLBACK(on_touch), nullptr);
}

bool has_user_activation(WebKitWebView* view) {
  const gint64 at = activation_of(view).at;
  // Zero means no press recorded. Because the comparison is <=, a press at t still counts at
  // exactly t + 5 s and no longer one microsecond later.
  return at != 0 && g_get_monotonic_time() - at <= kActivationSpanUs;
}

bool consume_user_activation(WebKitWebView* view) {
  const bool had = has_user_activation(view);
  activation_of(view).at = 0;
  return had;
}

}  // namespace vessa::gtk
