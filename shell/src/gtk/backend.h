// State the GTK/WebKitGTK backend keeps behind the shell's portable types.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gobject_ptr.h"
#include "vessa/app.h"
#include "vessa/bridge.h"
#include "vessa/events.h"
#include "vessa/task_runtime.h"

namespace vessa {

struct App::Impl {
  App* app = nullptr;
  gtk::GObjectPtr<WebKitWebContext> context;
  std::optional<Menu> menu;
  std::vector<std::unique_ptr<Plugin>> plugins;
  CommandHandler command_handler;
  std::unique_ptr<Bridge> bridge;
  EventHub events;
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows;
  TaskRuntime tasks;
  int exit_status = 0;
  bool loop_running = false;
  bool exit_requested = false;
};

struct WebView::Impl {
  std::string label;
  WebKitWebView* view = nullptr;  // owned by its GTK container
};

struct Window::Impl {
  App* app = nullptr;
  std::string label;
  GtkWindow* window = nullptr;  // owned by GTK until destroyed; null afterwards
  std::unique_ptr<WebView> webview;
  std::vector<std::function<void(const WindowEvent&)>> handlers;
  GdkWindowState state = GdkWindowState(0);
  PhysicalPosition last_position{INT32_MIN, INT32_MIN};
  PhysicalSize last_size;
  bool center_on_map = false;

  void emit(const WindowEvent& event);
};

namespace gtk {

// Builds one window's menu bar from the application menu model.
GtkWidget* build_menu_bar(const Menu& menu, GtkWindow* window);

// Sets up the shared web context: website data under the data directory,
// the shell's own schemes, and their security classes.
Result<GObjectPtr<WebKitWebContext>> create_web_context(App& app);

Result<std::shared_ptr<Window>> create_window(App& app, WindowBuilder window,
                                              WebViewBuilder webview, Requester by);

GdkPixbuf* pixbuf_from_icon(const Icon& icon);

// Keeps GTK's dark-theme preference in step with the desktop's, for windows
// that set no theme of their own.
void follow_system_color_scheme();

}  // namespace gtk
}  // namespace vessa
