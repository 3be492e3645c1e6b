// The seam between the shell's portable core and one platform. The core owns
// the application (its plug-ins, windows, bridge, events and exit); a backend
// only answers "run the loop", "post this to it", "make a window", "load
// this". A backend for another platform implements these three interfaces
// and nothing else.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vessa/description.h"
#include "vessa/menu.h"
#include "vessa/result.h"
#include "vessa/screen_fit.h"
#include "vessa/window_config.h"
#include "vessa/window_event.h"

namespace vessa {

class App;
struct WebViewBuilder;

// One web view. Calls come on the main thread only.
class NativeWebView {
 public:
  virtual ~NativeWebView() = default;
  virtual std::string url() const = 0;
  // `url` has passed the load rule; `local_requester` says whether a local
  // requester asked, which decides whether the view may enter a local page.
  virtual void load(const std::string& url, bool local_requester) = 0;
  virtual void evaluate(const std::string& script,
                        std::function<void(Result<nlohmann::json>)> done) = 0;
  // Whether the user has just pressed a button, a key or touched the view:
  // what lets its page open a pop-up, go full screen or start a download.
  virtual bool has_user_activation() const = 0;
  // Uses the activation up: one gesture grants one such act.
  virtual bool consume_user_activation() = 0;
};

// One top-level window with its web view. Calls come on the main thread
// only, and only while the window is open.
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual bool is_open() const = 0;
  virtual NativeWebView& webview() = 0;

  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void set_focus() = 0;
  virtual Result<void> center() = 0;
  virtual void close() = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual std::string title() const = 0;
  virtual void set_position(PhysicalPosition position) = 0;
  virtual void set_size(PhysicalSize size) = 0;
  virtual void set_fullscreen(bool fullscreen) = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  virtual void minimize() = 0;
  virtual void unminimize() = 0;
  virtual Result<void> start_dragging() = 0;
  virtual PhysicalPosition outer_position() const = 0;
  virtual PhysicalSize inner_size() const = 0;
  // The size with the frame the window manager draws around the window.
  virtual PhysicalSize outer_size() const = 0;
  virtual double scale_factor() const = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_fullscreen() const = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_focused() const = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Connects to the desktop and sets the application's identity there;
  // nothing else of the backend is used before this succeeds.
  virtual Result<void> open(const AppConfig& identity) = 0;
  // Runs the main-thread event loop until quit() is called.
  virtual void run() = 0;
  virtual void quit() = 0;
  // Queues work for the loop; safe from any thread, never runs inline.
  virtual void post(std::function<void()> work) = 0;
  // Calls `handler` on the loop when the process is asked to terminate
  // (logging out, a kill from the terminal).
  virtual void on_termination(std::function<void()> handler) = 0;

  virtual void set_default_icon(const Icon& icon) = 0;
  // The monitors' rectangles, which windows are fitted to; a backend that
  // knows of none leaves sizes and positions as they are asked for.
  virtual std::vector<ScreenArea> screens() const { return {}; }
  // The web engine's shared state: website data under the application's
  // data directory, and the shell's own URL schemes served from `app`.
  virtual Result<void> start_web_engine(App& app) = 0;

  // A window with its web view, built as the configuration says (hidden
  // for now, whatever it says about visibility). The view starts loading
  // `builder.start` as soon as it exists, before the rest of the window is
  // built: the web process is launched by that first load, and the sooner it
  // starts, the sooner the page arrives.
  // Every event of the window goes to `on_event`, the last being Destroyed.
  virtual Result<std::unique_ptr<NativeWindow>> create_window(
      App& app, const WebViewBuilder& builder, const Menu* menu,
      std::function<void(const WindowEvent&)> on_event) = 0;
};

}  // namespace vessa
