#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "browser_keys.h"
#include "vessa/zoom.h"

namespace vessa::gtk {

namespace {

enum class Action {
  find,
  close_find,
  zoom_in,
  zoom_out,
  zoom_reset,
  reload,
  reload_fresh,
  back,
  forward,
  print
};

struct Binding {
  guint key;
  GdkModifierType modifiers;
  Action action;
};

constexpr auto kCtrl = GDK_CONTROL_MASK;
constexpr auto kNone = GdkModifierType(0);

// Shift is not part of these bindings: on most layouts "+" itself needs
// Shift, and a browser treats Ctrl+Shift+Minus like Ctrl+Minus too. The one
// binding with Shift (Ctrl+Shift+R) is told apart in shortcut_for.
constexpr Binding kBindings[] = {
    {GDK_KEY_f, kCtrl, Action::find},
    {GDK_KEY_Escape, kNone, Action::close_find},
    {GDK_KEY_plus, kCtrl, Action::zoom_in},
    {GDK_KEY_equal, kCtrl, Action::zoom_in},
    {GDK_KEY_KP_Add, kCtrl, Action::zoom_in},
    {GDK_KEY_minus, kCtrl, Action::zoom_out},
    {GDK_KEY_underscore, kCtrl, Action::zoom_out},
    {GDK_KEY_KP_Subtract, kCtrl, Action::zoom_out},
    {GDK_KEY_0, kCtrl, Action::zoom_reset},
    {GDK_KEY_KP_0, kCtrl, Action::zoom_reset},
    {GDK_KEY_KP_Insert, kCtrl, Action::zoom_reset},
    {GDK_KEY_F5, kNone, Action::reload},
    {GDK_KEY_r, kCtrl, Action::reload},
    {GDK_KEY_F5, kCtrl, Action::reload_fresh},
    {GDK_KEY_Left, GDK_MOD1_MASK, Action::back},
    {GDK_KEY_Right, GDK_MOD1_MASK, Action::forward},
    {GDK_KEY_Back, kNone, Action::back},
    {GDK_KEY_Forward, kNone, Action::forward},
    {GDK_KEY_p, kCtrl, Action::print},
};

constexpr const char* kKeysData = "vessa-browser-keys";

struct BrowserKeys {
  WebKitWebView* view;
  GtkWidget* find_bar;
  std::shared_ptr<Store> zoom_levels;
  std::string label;
  double scrolled = 0;  // smooth-scroll distance not yet turned into a step
};

std::optional<Action> shortcut_for(const GdkEventKey* event) {
  const auto held = GdkModifierType(event->state & gtk_accelerator_get_default_mod_mask());
  const bool shift = (held & GDK_SHIFT_MASK) != 0;
  const auto modifiers = GdkModifierType(held & ~GDK_SHIFT_MASK);
  const guint key = gdk_keyval_to_lower(event->keyval);
  if (key == GDK_KEY_r && modifiers == kCtrl && shift) return Action::reload_fresh;
  for (const Binding& binding : kBindings) {
    if (binding.key == key && binding.modifiers == modifiers) {
      // Shift changes what Alt+arrows and the plain keys mean elsewhere
      // (selection, other bindings); only the Ctrl bindings ignore it.
      if (shift && modifiers != kCtrl) return std::nullopt;
      return binding.action;
    }
  }
  return std::nullopt;
}

void set_zoom(BrowserKeys& keys, double level) {
  webkit_web_view_set_zoom_level(keys.view, level);
  // The store writes on a thread of its own, a moment after the last change.
  if (keys.zoom_levels) keys.zoom_levels->set(keys.label, level);
}

void print(BrowserKeys& keys) {
  auto operation = adopt(webkit_print_operation_new(keys.view));
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(keys.view));
  // Runs the dialog's own loop until it is answered, as window.print() does.
  webkit_print_operation_run_dialog(operation.get(),
                                    GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr);
}

// False when the action has nothing to do here, so that the key goes on to
// whoever else binds it.
bool run(BrowserKeys& keys, Action action) {
  switch (action) {
    case Action::find:
      find_bar_open(keys.find_bar);
      return true;
    case Action::close_find:
      return find_bar_close(keys.find_bar);
    case Action::zoom_in:
      set_zoom(keys, zoom_in(webkit_web_view_get_zoom_level(keys.view)));
      return true;
    case Action::zoom_out:
      set_zoom(keys, zoom_out(webkit_web_view_get_zoom_level(keys.view)));
      return true;
    case Action::zoom_reset:
      set_zoom(keys, kDefaultZoom);
      return true;
    case Action::reload:
      webkit_web_view_reload(keys.view);
      return true;
    case Action::reload_fresh:
      webkit_web_view_reload_bypass_cache(keys.view);
      return true;
    case Action::back:
      if (!webkit_web_view_can_go_back(keys.view)) return false;
      webkit_web_view_go_back(keys.view);
      return true;
    case Action::forward:
      if (!webkit_web_view_can_go_forward(keys.view)) return false;
      webkit_web_view_go_forward(keys.view);
      return true;
    case Action::print:
      print(keys);
      return true;
  }
  return false;
}

// The page sees every key first, as in a browser: a web application that
// binds Ctrl+F or Ctrl+P to its own search or print calls preventDefault,
// and then the window does nothing. WebKit hands a key the page left alone
// back to the widget tree, and only then does this handler, connected after
// the view's own, get to run.
gboolean on_view_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  const auto action = shortcut_for(event);
  return action && run(*static_cast<BrowserKeys*>(data), *action);
}

// Keys typed outside the page (the find bar) never reach it; this handler
// runs before any widget of the window sees a key. Keys for a dialog that
// the view shows over the page (a script dialog, the sign-in dialog) are
// that dialog's.
//
// Alt+Left and Alt+Right are the exception to the page going first: WebKit
// takes them for moving the caret or scrolling and never hands them back,
// and no browser lets a page keep them, so they act before the page sees
// them, like the mouse's history buttons.
gboolean on_window_key(GtkWidget* widget, GdkEventKey* event, gpointer view) {
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(widget));
  const bool in_page = focus == view;
  if (!in_page && focus != nullptr && gtk_widget_is_ancestor(focus, GTK_WIDGET(view))) {
    return FALSE;
  }
  const auto action = shortcut_for(event);
  if (!action) return FALSE;
  if (in_page && *action != Action::back && *action != Action::forward) return FALSE;
  return run(*static_cast<BrowserKeys*>(g_object_get_data(G_OBJECT(view), kKeysData)), *action);
}

// Ctrl+wheel zooms before the page sees the wheel: the view would otherwise
// scroll the page, and a page cannot tell a zoom gesture from a scroll.
gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
  if ((event->state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK) return FALSE;
  auto& keys = *static_cast<BrowserKeys*>(data);
  int steps = 0;
  switch (event->direction) {
    case GDK_SCROLL_UP:
      steps = 1;
      break;
    case GDK_SCROLL_DOWN:
      steps = -1;
      break;
    case GDK_SCROLL_SMOOTH:
      // Touchpads send fractions of a wheel notch; one notch's worth is one
      // step.
      keys.scrolled -= event->delta_y;
      steps = static_cast<int>(std::trunc(keys.scrolled));
      keys.scrolled -= steps;
      break;
    default:
      return TRUE;
  }
  double level = webkit_web_view_get_zoom_level(keys.view);
  for (; steps > 0; --steps) level = zoom_in(level);
  for (; steps < 0; ++steps) level = zoom_out(level);
  if (level != webkit_web_view_get_zoom_level(keys.view)) set_zoom(keys, level);
  return TRUE;
}

// The mouse's back and forward buttons. The page gets no event for them, as
// a browser navigates on them before the page could object.
gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer data) {
  constexpr guint kBackButton = 8;
  constexpr guint kForwardButton = 9;
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  auto& keys = *static_cast<BrowserKeys*>(data);
  if (event->button == kBackButton) {
    (void)run(keys, Action::back);
  } else if (event->button == kForwardButton) {
    (void)run(keys, Action::forward);
  } else {
    return FALSE;
  }
  return TRUE;
}

}  // namespace

std::shared_ptr<Store> open_zoom_levels(App& app) {
  auto dir = app.data_dir();
  if (!dir) {
    std::fprintf(stderr, "vessa: zoom levels are not kept: %s\n", dir.error().c_str());
    return nullptr;
  }
  return Store::open(*dir / "zoom_levels.json");
}

void install_browser_keys(GtkWindow* window, GtkBox* box, WebKitWebView* view,
                          std::shared_ptr<Store> zoom_levels, const std::string& label) {
  GtkWidget* find_bar = find_bar_new(view);
  // Right above the page, below the menu bar if there is one.
  int view_position = 0;
  gtk_container_child_get(GTK_CONTAINER(box), GTK_WIDGET(view), "position", &view_position,
                          nullptr);
  gtk_box_pack_start(box, find_bar, FALSE, FALSE, 0);
  gtk_box_reorder_child(box, find_bar, view_position);
  gtk_widget_show(find_bar);

  if (zoom_levels) {
    if (const auto stored = zoom_levels->get(label)) {
      if (const auto level = stored_zoom(*stored)) webkit_web_view_set_zoom_level(view, *level);
    }
  }

  // The state lives as long as the view; the window's handler is tied to the
  // view too, so neither can run on state that is gone.
  auto* keys = new BrowserKeys{view, find_bar, std::move(zoom_levels), label};
  g_object_set_data_full(G_OBJECT(view), kKeysData, keys,
                         [](gpointer p) { delete static_cast<BrowserKeys*>(p); });
  g_signal_connect_after(view, "key-press-event", G_CALLBACK(on_view_key), keys);
  g_signal_connect_object(window, "key-press-event", G_CALLBACK(on_window_key), view,
                          GConnectFlags(0));
  connect(GTK_WIDGET(view), "scroll-event", &on_scroll, keys);
  connect(GTK_WIDGET(view), "button-press-event", &on_button, keys);
}

}  // namespace vessa::gtk
