// Settings of one window and its web view: only what this shell carries out,
// so that a setting it could not honour cannot be written down at all.
// Members absent from a JSON window description, or null there, keep the
// shell's defaults.
#pragma once

#include <nlohmann/json.hpp>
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
  bool visible = true;
  bool focus = true;
  bool closable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool center = false;
  bool skip_taskbar = false;
  std::optional<std::string> parent;
  bool hidden_title = false;
  bool incognito = false;
  std::optional<std::string> background_color;
  bool javascript_disabled = false;

  bool operator==(const WindowConfig&) const = default;
};

// Reads a JSON object of window settings. Unknown members are ignored; a
// known member of the wrong type, or text that is not a JSON object, fails
// with a message naming the member.
//
// Descriptions written for other platforms also name settings this shell has
// no means to carry out (a proxy, content protection, title-bar styles, ...).
// Each is accepted only with the value that asks for nothing beyond an
// ordinary window, and refused with any other, naming the member and the
// value. "devtools" is the exception: it asks for a web inspector, which this
// shell never offers to a page, so either value gives a window without one.
Result<WindowConfig> read_window_config(std::string_view json_text);
// The same for a JSON value already parsed.
Result<WindowConfig> window_config_from_json(const nlohmann::json& root);

}  // namespace vessa
