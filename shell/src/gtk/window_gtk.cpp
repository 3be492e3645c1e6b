/*
 * Builds a GTK top-level window around a WebKit view and implements GtkNativeWindow on it.
 * create_window makes the view and starts its load first, then builds the window and packs menu
 * bar, view and download bar into a vertical box. It connects handlers that receive the raw
 * GtkNativeWindow pointer. Those handlers turn GTK's configure, state, focus, delete, scale and
 * destroy signals into window events, caching the last size, position and state. Sizes and
 * positions cross the API in physical pixels and are converted with GTK's integer scale factor to
 * and from the logical pixels GTK works in.
 */
#include <gdk/gdkx.h>

#include <cmath>
#include <limits>

#include "backend.h"
#include "browser_keys.h"
#include "document_events.h"
#include "downloads.h"
#include "error_pages.h"
#include "fullscreen_notice.h"
#include "native_window.h"
#include "navigation_guard.h"
#include "new_windows.h"
#include "permissions.h"
#include "sandbox.h"
#include "screens.h"
#include "user_activation.h"
#include "vessa/bridge_script.h"

namespace vessa::gtk {

namespace {

// GTK 3's scale factor is a whole number; returning it as double makes the conversions below
// divide without integer truncation.
double scale_of(GtkWindow* window) {
  return gtk_widget_get_scale_factor(GTK_WIDGET(window));
}

// Rounds to the nearest pixel: logical 101 at scale 2 gives 202. Going back in set_position,
// physical 203 / 2 = 101.5 rounds to 102.
std::int32_t to_physical(int logical, double scale) {
  return static_cast<std::int32_t>(std::lround(logical * scale));
}

// Before the widget has a GdkWindow there is no frame, so it falls back to the position GTK holds
// for the window. Afterwards it uses the frame extents, which include the window manager's
// decorations.
PhysicalPosition frame_position(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  const double scale = scale_of(window);
  if (gdk_window == nullptr) {
    int x = 0;
    int y = 0;
    gtk_window_get_position(window, &x, &y);
    return {to_physical(x, scale), to_physical(y, scale)};
  }
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk_window, &frame);
  return {to_physical(frame.x, scale), to_physical(frame.y, scale)};
}

// Each value is clamped at zero before the unsigned cast, so a negative result can never wrap
// round to a huge size.
PhysicalSize client_size(GtkWindow* window) {
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  const double scale = scale_of(window);
  return {static_cast<std::uint32_t>(std::max(0, to_physical(width, scale))),
          static_cast<std::uint32_t>(std::max(0, to_physical(height, scale)))};
}

// Runs on every configure event but emits Resized or Moved only when the value differs from the
// cached one. A move alone therefore sends no Resized, and a repeat of the same geometry sends
// nothing.
gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* impl = static_cast<GtkNativeWindow*>(data);
  GtkWindow* window = GTK_WINDOW(widget);
  const PhysicalSize size = client_size(window);
  if (size.width != impl->last_size.width || size.height != impl->last_size.height) {
    impl->last_size = size;
    impl->emit(window_event::Resized{size});
  }
  const PhysicalPosition position = frame_position(window);
  if (position.x != impl->last_position.x || position.y != impl->last_position.y) {
    impl->last_position = position;
    impl->emit(window_event::Moved{position});
  }
  return FALSE;
}

// Caches GDK's state flags so is_maximized, is_minimized and is_fullscreen read them locally; they
// reflect only the last state event received.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<GtkNativeWindow*>(data)->state = event->new_window_state;
  return FALSE;
}

// One handler serves both focus-in and focus-out; event->in tells them apart.
gboolean on_focus_change(GtkWidget*, GdkEventFocus* event, gpointer data) {
  static_cast<GtkNativeWindow*>(data)->emit(window_event::Focused{event->in != 0});
  return FALSE;
}

// Returns FALSE, so GTK's default handling still destroys the window and on_destroy follows; the
// emitted event only informs.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkNativeWindow*>(data)->emit(window_event::CloseRequested{});
  return FALSE;
}

// Bound to notify::scale-factor, so it runs whenever the widget's scale-factor property changes.
void on_scale_changed(GObject* object, GParamSpec*, gpointer data) {
  static_cast<GtkNativeWindow*>(data)->emit(
      window_event::ScaleFactorChanged{double(gtk_widget_get_scale_factor(GTK_WIDGET(object)))});
}

// Nulls both pointers so the destructor does not destroy the widget a second time, and url() and
// the activation checks return empty or false afterwards.
void on_destroy(GtkWidget*, gpointer data) {
  auto* impl = static_cast<GtkNativeWindow*>(data);
  impl->window = nullptr;
  impl->web_view.view = nullptr;
  impl->emit(window_event::Destroyed{});
}

// Sends only the hint kinds that have at least one limit set. A missing side gets 0 as its minimum
// or 32767, the largest short, as its maximum, so setting only max_width leaves the height
// practically unbounded.
void apply_geometry_hints(GtkWindow* window, const WindowConfig& config) {
  GdkGeometry geometry{};
  int hints = 0;
  if (config.min_width || config.min_height) {
    geometry.min_width = static_cast<int>(config.min_width.value_or(0));
    geometry.min_height = static_cast<int>(config.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_width || config.max_height) {
    constexpr double kUnbounded = std::numeric_limits<short>::max();
    geometry.max_width = static_cast<int>(config.max_width.value_or(kUnbounded));
    geometry.max_height = static_cast<int>(config.max_height.value_or(kUnbounded));
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints != 0) gtk_window_set_geometry_hints(window, nullptr, &geometry, GdkWindowHints(hints));
}

// Window-manager functions that GTK 3 has no setter for; they take effect
// through the Motif hints once the native window exists.
void on_realize(GtkWidget* widget, gpointer data) {
  // Leaves the window manager's defaults alone when all three functions are allowed. Otherwise it
  // grants move and resize plus each allowed function; clearing only maximizable gives MOVE,
  // RESIZE, MINIMIZE and CLOSE.
  const auto* config = static_cast<const WindowConfig*>(data);
  if (config->minimizable && config->maximizable && config->closable) return;
  int functions = GDK_FUNC_MOVE | GDK_FUNC_RESIZE;
  if (config->minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (config->maximizable) functions |= GDK_FUNC_MAXIMIZE;
  if (config->closable) functions |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gtk_widget_get_window(widget), GdkWMFunction(functions));
}

// Prepares the content manager, settings and background from the window config. The content
// manager and settings are passed as construction properties to g_object_new.
WebKitWebView* create_web_view(WebKitWebContext* context, const WebViewBuilder& builder) {
  const WindowConfig& config = builder.config;
  auto content = gtk::adopt(webkit_user_content_manager_new());
  // The bridge's page side goes first, into every frame, so that the
  // application's own scripts can rely on it.
  const UserScriptPtr bridge(webkit_user_script_new(
      std::string(bridge_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content.get(), bridge.get());
  // The application's scripts are injected only into the top frame, after the bridge, in the order
  // the builder lists them.
  for (const std::string& source : builder.main_frame_scripts) {
    const UserScriptPtr script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content.get(), script.get());
  }
  auto settings = gtk::adopt(webkit_settings_new());
  apply_engine_defaults(settings.get());
  // The shell ships no inspector, whatever the window asks for.
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_enable_javascript(settings.get(), !config.javascript_disabled);
  if (config.user_agent) webkit_settings_set_user_agent(settings.get(), config.user_agent->c_str());

  // is-ephemeral makes an incognito view keep its website data in memory instead of the context's
  // data directories.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content.get(),
      "settings", settings.get(), "is-ephemeral", gboolean(config.incognito), nullptr));
  gtk::guard_navigation(view);
  gtk::download_unshowable_responses(view);
  gtk::keep_new_windows_in_view(view);
  gtk::show_error_pages(view);
  gtk::track_user_activation(view);
  GdkRGBA background;
  // transparent takes precedence over background_color; a colour string gdk_rgba_parse rejects
  // leaves WebKit's default background.
  if (config.transparent) {
    background = {0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &background);
  } else if (config.background_color &&
             gdk_rgba_parse(&background, config.background_color->c_str())) {
    webkit_web_view_set_background_color(view, &background);
  }
  return view;
}

}  // namespace

// Returns the window still hidden; show() maps it. The raw pointer given to the handlers stays
// valid, because the destructor disconnects every handler bound to it before destroying the
// widget.
Result<std::unique_ptr<NativeWindow>> GtkBackend::create_window(
    App& app, const WebViewBuilder& webview_builder, const Menu* menu,
    std::function<void(const WindowEvent&)> on_event) {
  const WindowConfig& config = webview_builder.config;
  auto native = std::make_unique<GtkNativeWindow>();
  native->label = config.label;
  native->on_event = std::move(on_event);
  // The page goes first: its first load launches the web process, which
  // then starts up while the rest of the window is being built.
  WebKitWebView* view = create_web_view(context(), webview_builder);
  if (permissions_) permissions_->watch(view);
  // Registered before the load starts below, so the handler cannot miss that load's finish.
  report_first_page(view);
  if (webview_builder.start) {
    gtk::load(view, webview_builder.start->url, webview_builder.start->local_requester);
  }
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  native->window = window;
  gtk_window_set_title(window, config.hidden_title ? "" : config.title.c_str());
  // A default size, not a resize: it is the logical size the window maps with the first time.
  gtk_window_set_default_size(window, static_cast<int>(config.width),
                              static_cast<int>(config.height));
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_deletable(window, config.closable);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_keep_below(window, config.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  // skip_taskbar hides the window from both the taskbar and the pager.
  gtk_window_set_skip_pager_hint(window, config.skip_taskbar);
  gtk_window_set_focus_on_map(window, config.focus);
  apply_geometry_hints(window, config);
  // Sets the flag on the process-wide GtkSettings, so it affects every window; any theme other
  // than exactly "Dark" selects light.
  if (config.theme) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 gboolean(*config.theme == "Dark"), nullptr);
  } else {
    // The static's initialiser runs follow_system_color_scheme once per process, for the first
    // window without a theme; later windows skip it.
    static const bool following = (follow_system_color_scheme(), true);
    (void)following;
  }
  if (config.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
    // Without an RGBA visual the window keeps its default visual and painting.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
      gtk_widget_set_visual(GTK_WIDGET(window), visual);
      gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
    }
  }
  // A parent label that names no window, or one that is closed, is ignored rather than failing
  // creation.
  if (config.parent) {
    if (auto parent = app.window(*config.parent); parent && parent->is_open()) {
      gtk_window_set_transient_for(window, static_cast<GtkNativeWindow&>(parent->native()).window);
    }
  }

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  if (menu != nullptr) {
    gtk_box_pack_start(GTK_BOX(box), build_menu_bar(*menu, window), FALSE, FALSE, 0);
  }
  // Only the view expands, so the menu bar and download bar keep their natural heights.
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), create_download_bar(), FALSE, FALSE, 0);
  show_sandbox_notice(GTK_BOX(box), GTK_WIDGET(view));
  GtkWidget* root =
      add_fullscreen_notice(window, view, box, webview_builder.opener != Opener::program);
  gtk_container_add(GTK_CONTAINER(window), root);
  // Shows the contents but not the window itself, which stays hidden until show().
  gtk_widget_show_all(root);
  install_browser_keys(window, GTK_BOX(box), view, zoom_levels_, config.label);
  // The bridge names the calling web view by this label.
  g_object_set_data_full(G_OBJECT(view), "vessa-label", g_strdup(config.label.c_str()), g_free);
  gtk::forget_listeners_of_past_documents(view, app.shared_events(), config.label);
  // Set only after the view sits in the widget tree; on_destroy clears it again.
  native->web_view.view = view;

  // Taken before the unique_ptr moves into the result; the object itself does not move, so the
  // pointer stays good.
  GtkNativeWindow* raw = native.get();
  // A copy owned by the window's object data, because on_realize runs later than this call and the
  // builder's config is only borrowed; it is deleted with the window.
  auto* kept_config = new WindowConfig(config);
  g_object_set_data_full(G_OBJECT(window), "vessa-config", kept_config,
                         [](gpointer p) { delete static_cast<WindowConfig*>(p); });
  connect(GTK_WIDGET(window), "realize", &on_realize, kept_config);
  // Every handler from here down gets raw as its data, which is what the destructor disconnects
  // by; the realize handler uses the owned config instead.
  connect(GTK_WIDGET(window), "configure-event", &on_configure, raw);
  connect(GTK_WIDGET(window), "window-state-event", &on_window_state, raw);
  connect(GTK_WIDGET(window), "focus-in-event", &on_focus_change, raw);
  connect(GTK_WIDGET(window), "focus-out-event", &on_focus_change, raw);
  connect(GTK_WIDGET(window), "delete-event", &on_delete, raw);
  connect(GTK_WIDGET(window), "destroy", &on_destroy, raw);
  g_signal_connect(window, "notify::scale-factor", G_CALLBACK(on_scale_changed), raw);
  return std::unique_ptr<NativeWindow>(std::move(native));
}

std::vector<ScreenArea> GtkBackend::screens() const {
  return monitor_areas(gdk_display_get_default());
}

// After on_destroy, window is null and nothing is left to do. Otherwise the handlers are
// disconnected first, so the widget's destruction does not run on_destroy and emit into an object
// that is being destroyed.
GtkNativeWindow::~GtkNativeWindow() {
  if (window != nullptr) {
    g_signal_handlers_disconnect_by_data(window, this);
    gtk_widget_destroy(GTK_WIDGET(window));
  }
}

void GtkNativeWindow::show() {
  gtk_widget_show(GTK_WIDGET(window));
}

void GtkNativeWindow::hide() {
  gtk_widget_hide(GTK_WIDGET(window));
}

void GtkNativeWindow::set_focus() {
  // Window managers refuse focus requests with no or an old timestamp
  // (focus-stealing prevention); an activation from a second launch has no
  // input event of its own, so take the X server's current time.
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
    gtk_window_present_with_time(window, gdk_x11_get_server_time(gdk_window));
  } else {
    gtk_window_present(window);
  }
}

Result<void> GtkNativeWindow::center() {
  if (!gtk_widget_get_mapped(GTK_WIDGET(window))) {
    // Before the window is mapped its final size is not known yet; GTK centres
    // it when it maps, with the size it has then.
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    return {};
  }
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk_window);
  if (monitor == nullptr) return fail("window \"" + label + "\" is on no monitor");
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk_window, &frame);
  // Centres the frame, decorations included, in logical units. Example: a 1920x1080 monitor at x
  // 1920 with an 800x600 frame gives x = 1920 + 560 = 2480 and y = 0 + 240 = 240.
  gtk_window_move(window, area.x + (area.width - frame.width) / 2,
                  area.y + (area.height - frame.height) / 2);
  return {};
}

void GtkNativeWindow::close() {
  // GTK sends a close only to a window that has shown; one that never has
  // (a page's hidden window) would otherwise stay for good. It has nothing
  // on screen to ask the window manager about, so it goes at once.
  if (!gtk_widget_get_realized(GTK_WIDGET(window))) {
    // Emitted by hand since no delete-event will come. The destroy then reaches on_destroy, which
    // still emits Destroyed.
    emit(window_event::CloseRequested{});
    gtk_widget_destroy(GTK_WIDGET(window));
    return;
  }
  gtk_window_close(window);
}

void GtkNativeWindow::set_title(const std::string& title) {
  gtk_window_set_title(window, title.c_str());
}

std::string GtkNativeWindow::title() const {
  const char* title = gtk_window_get_title(window);
  return title == nullptr ? std::string() : std::string(title);
}

// Converts to logical pixels and drops any pending centre request, which would otherwise replace
// this position when the window maps.
void GtkNativeWindow::set_position(PhysicalPosition position) {
  const double scale = scale_of(window);
  gtk_window_set_position(window, GTK_WIN_POS_NONE);
  gtk_window_move(window, static_cast<int>(std::lround(position.x / scale)),
                  static_cast<int>(std::lround(position.y / scale)));
}

// Converts to a logical size, lets fit_size adjust it against the current monitors, then rounds
// with a floor of one pixel. For example, 3000x2000 physical at scale 2 asks fit_size for
// 1500x1000.
void GtkNativeWindow::set_size(PhysicalSize size) {
  const double scale = scale_of(window);
  const Extent fitted = fit_size({size.width / scale, size.height / scale},
                                 monitor_areas(gtk_widget_get_display(GTK_WIDGET(window))));
  const int width = std::max(1, static_cast<int>(std::lround(fitted.width)));
  const int height = std::max(1, static_cast<int>(std::lround(fitted.height)));
  // A realized window is resized at once. Before that, the default size decides the size it first
  // maps with, so set_size before show() still takes effect.
  if (gtk_widget_get_realized(GTK_WIDGET(window))) {
    gtk_window_resize(window, width, height);
  } else {
    gtk_window_set_default_size(window, width, height);
  }
}

void GtkNativeWindow::set_fullscreen(bool fullscreen) {
  if (fullscreen) {
    gtk_window_fullscreen(window);
  } else {
    gtk_window_unfullscreen(window);
  }
}

void GtkNativeWindow::maximize() {
  gtk_window_maximize(window);
}

void GtkNativeWindow::unmaximize() {
  gtk_window_unmaximize(window);
}

void GtkNativeWindow::minimize() {
  gtk_window_iconify(window);
}

void GtkNativeWindow::unminimize() {
  gtk_window_deiconify(window);
}

// With no input event at hand, it starts the window-manager move with button 1 from the pointer's
// current screen position and the current time.
Result<void> GtkNativeWindow::start_dragging() {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return fail("no pointer to drag the window with");
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
  return {};
}

PhysicalPosition GtkNativeWindow::outer_position() const {
  return frame_position(window);
}

PhysicalSize GtkNativeWindow::inner_size() const {
  return client_size(window);
}

PhysicalSize GtkNativeWindow::outer_size() const {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  // Before the window manager has framed the window there is no frame yet.
  if (gdk_window == nullptr) return client_size(window);
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk_window, &frame);
  const double scale = scale_of(window);
  return {static_cast<std::uint32_t>(std::max(0, to_physical(frame.width, scale))),
          static_cast<std::uint32_t>(std::max(0, to_physical(frame.height, scale)))};
}

double GtkNativeWindow::scale_factor() const {
  return scale_of(window);
}

// These read the flags cached from the last window-state event, not a fresh query, so they change
// only once the window manager reports a change.
bool GtkNativeWindow::is_maximized() const {
  return (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
}

bool GtkNativeWindow::is_minimized() const {
  return (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

bool GtkNativeWindow::is_fullscreen() const {
  return (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

// This is GTK's visible flag, which show() sets and hide() clears; minimizing does not clear it.
bool GtkNativeWindow::is_visible() const {
  return bool(gtk_widget_get_visible(GTK_WIDGET(window)));
}

bool GtkNativeWindow::is_focused() const {
  return bool(gtk_window_is_active(window));
}

}  // namespace vessa::gtk
