// Windows and their web views. Every method must be called on the main
// thread; other threads reach them through App::post.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "vessa/load_rule.h"
#include "vessa/result.h"
#include "vessa/window_config.h"
#include "vessa/window_event.h"

namespace vessa {

class NativeWebView;
class NativeWindow;

// Who asked for a window. The program's own windows keep it running; windows
// pages opened go when the last of those closes.
enum class Opener { program, local_page, remote_page };

// Longer titles are cut to this many characters, as browsers cut a
// document's title: nobody reads that far, and the window system refuses a
// title that does not fit in one request.
inline constexpr std::size_t kMaxWindowTitleChars = 4096;
// Labels name windows in commands, policies and answers; a longer one is
// refused, since a label cut short would name another window.
inline constexpr std::size_t kMaxWindowLabelBytes = 128;

// The title a window shows for `title`: at most kMaxWindowTitleChars.
std::string window_title(std::string_view title);

class WebView {
 public:
  WebView(std::string label, NativeWebView& native) : label_(std::move(label)), native_(native) {}
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  const std::string& label() const { return label_; }
  std::string url() const;
  // Loads an address that `by` may load (see load_rule.h); the refusal
  // otherwise.
  Result<void> load_url(std::string_view url, Requester by);
  // Runs a script in the main frame; the callback gets the script's
  // completion value as JSON, or the exception's text.
  void evaluate(const std::string& script,
                std::function<void(Result<nlohmann::json>)> done = nullptr);
  // The user's transient activation of the page (see NativeWebView).
  bool has_user_activation() const;
  bool consume_user_activation();

  NativeWebView& native() { return native_; }

 private:
  friend class Window;
  std::string label_;
  NativeWebView& native_;
  bool open_ = true;
};

class Window {
 public:
  Window(std::string label, std::unique_ptr<NativeWindow> native, Opener opener = Opener::program);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
  Opener opener() const { return opener_; }
  // False once the native window is gone; every operation then fails.
  bool is_open() const;
  WebView& webview() { return *webview_; }

  Result<void> show();
  Result<void> hide();
  Result<void> set_focus();
  Result<void> center();
  Result<void> close();
  // Every title set from now on starts with `prefix`; shows window_title(prefix + title).
  void keep_title_prefix(std::string prefix) { title_prefix_ = std::move(prefix); }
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
  Result<PhysicalSize> outer_size() const;
  Result<double> scale_factor() const;
  Result<bool> is_maximized() const;
  Result<bool> is_minimized() const;
  Result<bool> is_fullscreen() const;
  Result<bool> is_visible() const;
  Result<bool> is_focused() const;

  // Handlers see every event of this window, in the order they happen.
  void on_event(std::function<void(const WindowEvent&)> handler);
  // Called by the application with what the backend reports.
  void emit(const WindowEvent& event);

  NativeWindow& native() { return *native_; }

 private:
  std::string label_;
  Opener opener_;
  std::string title_prefix_;
  std::unique_ptr<NativeWindow> native_;
  std::unique_ptr<WebView> webview_;
  std::vector<std::function<void(const WindowEvent&)>> handlers_;
};

// What a new web view carries beyond its window's settings.
struct WebViewBuilder {
  WindowConfig config;
  std::vector<std::string> main_frame_scripts;  // run at document start, top frame only
  // Filled in by App::create_window once the load rule has passed the
  // configured URL; whatever a caller puts here is replaced.
  struct StartPage {
    std::string url;
    bool local_requester = false;
  };
  std::optional<StartPage> start;
  Opener opener = Opener::program;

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
