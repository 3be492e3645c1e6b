// The GTK halves of a window and its web view.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <climits>
#include <functional>
#include <string>

#include "vessa/backend.h"

namespace vessa::gtk {

// Adapts a WebKitWebView to the platform-neutral NativeWebView interface the rest of the shell
// calls.
class GtkNativeWebView final : public NativeWebView {
 public:
  std::string url() const override;
  void load(const std::string& url, bool local_requester) override;
  void evaluate(const std::string& script,
                std::function<void(Result<nlohmann::json>)> done) override;
  bool has_user_activation() const override;
  bool consume_user_activation() override;

  WebKitWebView* view = nullptr;  // owned by its GTK container; null once destroyed
};

// The public pointers and fields here are read and written directly by the GTK backend code
// alongside the interface methods.
class GtkNativeWindow final : public NativeWindow {
 public:
  ~GtkNativeWindow() override;

  // Reports open only while the GTK window pointer is set, which lasts until the window is
  // destroyed.
  bool is_open() const override { return window != nullptr; }
  NativeWebView& webview() override { return web_view; }
  void show() override;
  void hide() override;
  void set_focus() override;
  Result<void> center() override;
  void close() override;
  void set_title(const std::string& title) override;
  std::string title() const override;
  void set_position(PhysicalPosition position) override;
  void set_size(PhysicalSize size) override;
  void set_fullscreen(bool fullscreen) override;
  void maximize() override;
  void unmaximize() override;
  void minimize() override;
  void unminimize() override;
  Result<void> start_dragging() override;
  PhysicalPosition outer_position() const override;
  PhysicalSize inner_size() const override;
  PhysicalSize outer_size() const override;
  double scale_factor() const override;
  bool is_maximized() const override;
  bool is_minimized() const override;
  bool is_fullscreen() const override;
  bool is_visible() const override;
  bool is_focused() const override;

  // An event raised before a listener is attached is dropped, not queued.
  void emit(const WindowEvent& event) {
    if (on_event) on_event(event);
  }

  std::string label;
  GtkWindow* window = nullptr;  // owned by GTK until destroyed; null afterwards
  GtkNativeWebView web_view;
  std::function<void(const WindowEvent&)> on_event;
  // A GdkWindowState bitmask; zero means no flags are set.
  GdkWindowState state = GdkWindowState(0);
  // Starts at INT32_MIN on both axes, which is unlikely to equal any real position, so the first
  // real position compares unequal.
  PhysicalPosition last_position{INT32_MIN, INT32_MIN};
  PhysicalSize last_size;
};

}  // namespace vessa::gtk
