#include "vessa/window_config.h"

#include <array>
#include <nlohmann/json.hpp>
#include <variant>

namespace vessa {

namespace {

using Json = nlohmann::json;

using Field = std::variant<std::string WindowConfig::*, std::optional<std::string> WindowConfig::*,
                           double WindowConfig::*, std::optional<double> WindowConfig::*,
                           bool WindowConfig::*>;

struct Member {
  std::string_view key;
  Field field;
};

const std::array<Member, 45> kMembers{{
    {"label", &WindowConfig::label},
    {"title", &WindowConfig::title},
    {"url", &WindowConfig::url},
    {"userAgent", &WindowConfig::user_agent},
    {"x", &WindowConfig::x},
    {"y", &WindowConfig::y},
    {"width", &WindowConfig::width},
    {"height", &WindowConfig::height},
    {"theme", &WindowConfig::theme},
    {"resizable", &WindowConfig::resizable},
    {"fullscreen", &WindowConfig::fullscreen},
    {"maximized", &WindowConfig::maximized},
    {"minWidth", &WindowConfig::min_width},
    {"minHeight", &WindowConfig::min_height},
    {"maxWidth", &WindowConfig::max_width},
    {"maxHeight", &WindowConfig::max_height},
    {"decorations", &WindowConfig::decorations},
    {"transparent", &WindowConfig::transparent},
    {"titleBarStyle", &WindowConfig::title_bar_style},
    {"visible", &WindowConfig::visible},
    {"focus", &WindowConfig::focus},
    {"closable", &WindowConfig::closable},
    {"minimizable", &WindowConfig::minimizable},
    {"maximizable", &WindowConfig::maximizable},
    {"alwaysOnTop", &WindowConfig::always_on_top},
    {"alwaysOnBottom", &WindowConfig::always_on_bottom},
    {"center", &WindowConfig::center},
    {"shadow", &WindowConfig::shadow},
    {"skipTaskbar", &WindowConfig::skip_taskbar},
    {"tabbingIdentifier", &WindowConfig::tabbing_identifier},
    {"parent", &WindowConfig::parent},
    {"dragDropEnabled", &WindowConfig::drag_drop_enabled},
    {"browserExtensionsEnabled", &WindowConfig::browser_extensions_enabled},
    {"devtools", &WindowConfig::devtools},
    {"contentProtected", &WindowConfig::content_protected},
    {"hiddenTitle", &WindowConfig::hidden_title},
    {"incognito", &WindowConfig::incognito},
    {"proxyUrl", &WindowConfig::proxy_url},
    {"useHttpsScheme", &WindowConfig::use_https_scheme},
    {"zoomHotkeysEnabled", &WindowConfig::zoom_hotkeys_enabled},
    {"acceptFirstMouse", &WindowConfig::accept_first_mouse},
    {"create", &WindowConfig::create},
    {"backgroundColor", &WindowConfig::background_color},
    {"backgroundThrottling", &WindowConfig::background_throttling},
    {"javascriptDisabled", &WindowConfig::javascript_disabled},
}};

std::string type_error(std::string_view key, std::string_view expected) {
  return "window configuration: member \"" + std::string(key) + "\" must be " +
         std::string(expected);
}

// Stores one member; null keeps the shell's default of any field, as a member
// that is left out would.
Result<void> assign(WindowConfig& config, const Member& member, const Json& value) {
  if (value.is_null()) return {};
  return std::visit(
      [&](auto field) -> Result<void> {
        using T = std::remove_reference_t<decltype(config.*field)>;
        if constexpr (std::is_same_v<T, std::string> ||
                      std::is_same_v<T, std::optional<std::string>>) {
          if (!value.is_string()) return fail(type_error(member.key, "a string"));
          config.*field = value.get<std::string>();
        } else if constexpr (std::is_same_v<T, double> ||
                             std::is_same_v<T, std::optional<double>>) {
          if (!value.is_number()) return fail(type_error(member.key, "a number"));
          config.*field = value.get<double>();
        } else {
          if (!value.is_boolean()) return fail(type_error(member.key, "a boolean"));
          config.*field = value.get<bool>();
        }
        return {};
      },
      member.field);
}

}  // namespace

Result<WindowConfig> read_window_config(std::string_view json_text) {
  const Json root = Json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) return fail("window configuration: not valid JSON");
  if (!root.is_object()) return fail("window configuration: not a JSON object");
  WindowConfig config;
  for (const Member& member : kMembers) {
    const auto it = root.find(member.key);
    if (it == root.end()) continue;
    if (auto assigned = assign(config, member, *it); !assigned) return fail(assigned.error());
  }
  return config;
}

}  // namespace vessa
