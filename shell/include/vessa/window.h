// Windows and their web views. Every method must be called on the main
// thread; other threads reach them through App::post.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vessa/load_rule.h"
#include "vessa/result.h"
#include "vessa/window_config.h"

namespace vessa {

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

namespace window_event {
struct Resized {
  PhysicalSize size;
};
struct Moved {
  PhysicalPosition position;
};
struct CloseRequested {};
struct Destroyed {};
struct Focused {
  bool focused = false;
};
struct ScaleFactorChanged {
  double scale_factor = 1;
};
}  // namespace window_event

using WindowEvent =
    std::variant<window_event::Resized, window_event::Moved, window_event::CloseRequested,
                 window_event::Destroyed, window_event::Focused, window_event::ScaleFactorChanged>;

class WebView {
 public:
  struct Impl;
  explicit WebView(std::unique_ptr<Impl> impl);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  const std::string& label() const;
  std::string url() const;
  // Loads an address that `by` may load (see load_rule.h); the refusal
  // otherwise.
  Result<void> load_url(std::string_view url, Requester by);
  // Runs a script in the main frame; the callback gets the script's
  // completion value as JSON, or the exception's text.
  void evaluate(const std::string& script,
                std::function<void(Result<nlohmann::json>)> done = nullptr);
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

class Window {
 public:
  struct Impl;
  explicit Window(std::unique_ptr<Impl> impl);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const;
  // False once the native window is gone; every operation then fails.
  bool is_open() const;
  WebView& webview();

  Result<void> show();
  Result<void> hide();
  Result<void> set_focus();
  Result<void> center();
  Result<void> close();
  Result<void> set_title(const std::string& title);
  Result<std::string> title() const;
  Result<void> set_position(PhysicalPosition position);
  Result<void> set_size(PhysicalSize size);
  Result<void> set_fullscreen(bool fullscreen);
  Result<void> maximize();
  Result<void> unmaximize();
  Result<void> minimize();
  Result<void> unminimize();
  // Lets the user move the window with the pointer, as a title bar does.
  Result<void> start_dragging();
  Result<PhysicalPosition> outer_position() const;
  Result<PhysicalSize> inner_size() const;
  Result<double> scale_factor() const;
  Result<bool> is_maximized() const;
  Result<bool> is_minimized() const;
  Result<bool> is_fullscreen() const;
  Result<bool> is_visible() const;
  Result<bool> is_focused() const;

  // Handlers see every event of this window, in the order they happen.
  void on_event(std::function<void(const WindowEvent&)> handler);

  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// What a new web view carries beyond its window's settings.
struct WebViewBuilder {
  WindowConfig config;
  std::vector<std::string> main_frame_scripts;  // run at document start, top frame only

  explicit WebViewBuilder(WindowConfig c) : config(std::move(c)) {}
  WebViewBuilder& initialization_script(std::string script) {
    main_frame_scripts.push_back(std::move(script));
    return *this;
  }
};

struct WindowBuilder {
  WindowConfig config;
  explicit WindowBuilder(WindowConfig c) : config(std::move(c)) {}
};

}  // namespace vessa
