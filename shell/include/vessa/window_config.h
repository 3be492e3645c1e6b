// Settings of one window and its web view, as read from a JSON window
// description. Members absent from the description, or null there, keep the
// shell's defaults.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vessa/result.h"

namespace vessa {

struct WindowConfig {
  std::string label = "main";
  std::string title = "vessa app";
  std::string url = "vessa://localhost/";
  std::optional<std::string> user_agent;
  std::optional<double> x;
  std::optional<double> y;
  double width = 800;
  double height = 600;
  std::optional<std::string> theme;  // "Light" or "Dark"; absent follows the system
  bool resizable = true;
  bool fullscreen = false;
  bool maximized = false;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  bool decorations = true;
  bool transparent = false;
  std::string title_bar_style = "Visible";
  bool visible = true;
  bool focus = true;
  bool closable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool center = false;
  bool shadow = true;
  bool skip_taskbar = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> parent;
  bool drag_drop_enabled = true;
  bool browser_extensions_enabled = false;
  bool devtools = false;
  bool content_protected = false;
  bool hidden_title = false;
  bool incognito = false;
  std::optional<std::string> proxy_url;
  bool use_https_scheme = false;
  bool zoom_hotkeys_enabled = false;
  bool accept_first_mouse = false;
  bool create = true;
  std::optional<std::string> background_color;
  std::optional<std::string> background_throttling;
  bool javascript_disabled = false;
};

// Reads a JSON object of window settings. Unknown members are ignored; a
// known member of the wrong type, or text that is not a JSON object, fails
// with a message naming the member.
Result<WindowConfig> read_window_config(std::string_view json_text);

}  // namespace vessa
