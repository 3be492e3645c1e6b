/*
 * Turns a JSON window description into a WindowConfig. read_window_config parses the text and
 * passes the tree to window_config_from_json, which walks kMembers and stores each key that is
 * present through assign. It then checks each kDeclined setting with check_declined and finally
 * validates the stored theme. The first failure comes back as an error naming the key. A null
 * value acts like an absent key, and keys in neither table are ignored.
 */
#include "vessa/window_config.h"

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <variant>

namespace vessa {

namespace {

using Json = nlohmann::json;

using Field = std::variant<std::string WindowConfig::*, std::optional<std::string> WindowConfig::*,
                           double WindowConfig::*, std::optional<double> WindowConfig::*,
                           bool WindowConfig::*>;

// The member-pointer alternative held in `field` decides which JSON type assign demands for `key`.
struct Member {
  std::string_view key;
  Field field;
};

// Members are read in this order, so a type error in an earlier entry is reported before one in a
// later entry.
const std::array<Member, 32> kMembers{{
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
    {"visible", &WindowConfig::visible},
    {"focus", &WindowConfig::focus},
    {"closable", &WindowConfig::closable},
    {"minimizable", &WindowConfig::minimizable},
    {"maximizable", &WindowConfig::maximizable},
    {"alwaysOnTop", &WindowConfig::always_on_top},
    {"alwaysOnBottom", &WindowConfig::always_on_bottom},
    {"center", &WindowConfig::center},
    {"skipTaskbar", &WindowConfig::skip_taskbar},
    {"parent", &WindowConfig::parent},
    {"hiddenTitle", &WindowConfig::hidden_title},
    {"incognito", &WindowConfig::incognito},
    {"backgroundColor", &WindowConfig::background_color},
    {"javascriptDisabled", &WindowConfig::javascript_disabled},
}};

// A setting this shell has no means to carry out. `accepted` is the JSON text
// of the one value that asks for nothing it would have to do; empty accepts
// every value of the type.
struct Declined {
  // The JSON key to look for.
  std::string_view key;
  // The only JSON type accepted besides null.
  Json::value_t type;
  // Parsed with Json::parse on each check and compared as JSON, not as text.
  std::string_view accepted;
  // Appended to the error after "is not supported: ".
  std::string_view reason;
};

constexpr auto kString = Json::value_t::string;
constexpr auto kBoolean = Json::value_t::boolean;

// "devtools" has an empty `accepted`, so any boolean passes and no error text is needed.
const std::array<Declined, 13> kDeclined{{
    {"titleBarStyle", kString, R"("Visible")",
     R"(the window manager's own title bar ("Visible") is the only one)"},
    {"shadow", kBoolean, "true", "the window manager draws the frame and its shadow"},
    {"tabbingIdentifier", kString, "null", "windows are never grouped into tabs"},
    {"dragDropEnabled", kBoolean, "true", "files dropped on a web view always reach its page"},
    {"browserExtensionsEnabled", kBoolean, "false", "web views load no browser extensions"},
    // Pages must never reach an inspector; a description asking for one is
    // answered with a window that has none.
    {"devtools", kBoolean, "", ""},
    {"contentProtected", kBoolean, "false", "an X11 window cannot be kept from screen capture"},
    {"proxyUrl", kString, "null", "a web view cannot have a proxy of its own"},
    {"useHttpsScheme", kBoolean, "false",
     "the shell serves its own pages from vessa://localhost only"},
    {"zoomHotkeysEnabled", kBoolean, "false", "web views have no zoom shortcuts"},
    {"acceptFirstMouse", kBoolean, "false",
     "the window manager decides what a click on an inactive window does"},
    {"create", kBoolean, "false", "the shell creates no window on its own at start-up"},
    {"backgroundThrottling", kString, "null",
     "the web engine decides how a hidden page is throttled"},
}};

// A number is stored only when its magnitude is at most this.
constexpr double kMaxCoordinate = 1'000'000;

// For example, type_error("width", "a number") yields: window configuration: member "width" must
// be a number.
std::string type_error(std::string_view key, std::string_view expected) {
  return "window configuration: member \"" + std::string(key) + "\" must be " +
         std::string(expected);
}

// Stores one member; null keeps the shell's default of any field, as a member
// that is left out would.
Result<void> assign(WindowConfig& config, const Member& member, const Json& value) {
  // Returning before the visit leaves the field at its default.
  if (value.is_null()) return {};
  return std::visit(
      [&](auto field) -> Result<void> {
        using T = std::remove_reference_t<decltype(config.*field)>;
        if constexpr (std::is_same_v<T, std::string> ||
                      std::is_same_v<T, std::optional<std::string>>) {
          if (!value.is_string()) return fail(type_error(member.key, "a string"));
          // Assigning to an optional<std::string> engages it.
          config.*field = value.get<std::string>();
        } else if constexpr (std::is_same_v<T, double> ||
                             std::is_same_v<T, std::optional<double>>) {
          if (!value.is_number()) return fail(type_error(member.key, "a number"));
          // Every number here is a size or a position on screen; the platform
          // takes them as int, and far beyond any screen they mean nothing.
          const double number = value.get<double>();
          // Written as a negated <=, so a NaN fails as well. For example, 1000000 is stored and
          // 1000000.5 is rejected.
          if (!(std::fabs(number) <= kMaxCoordinate)) {
            return fail(type_error(member.key, "a number from -1000000 to 1000000"));
          }
          config.*field = number;
        } else {
          // Only bool fields reach this branch.
          if (!value.is_boolean()) return fail(type_error(member.key, "a boolean"));
          config.*field = value.get<bool>();
        }
        return {};
      },
      member.field);
}

Result<void> check_declined(const Declined& setting, const Json& value) {
  if (value.is_null()) return {};
  // The ternary is correct only because every entry in kDeclined is a string or a boolean. For
  // example, "shadow": 1 yields: must be a boolean.
  if (value.type() != setting.type) {
    return fail(type_error(setting.key, setting.type == kString ? "a string" : "a boolean"));
  }
  // For example, "shadow": false differs from true and fails with: "shadow": false is not
  // supported: the window manager draws the frame and its shadow.
  if (setting.accepted.empty() || value == Json::parse(setting.accepted)) return {};
  return fail("window configuration: \"" + std::string(setting.key) + "\": " + value.dump() +
              " is not supported: " + std::string(setting.reason));
}

// Any other name would be taken for the light theme without a word.
Result<void> check_theme(const std::optional<std::string>& theme) {
  // Runs on the stored value, after assign has confirmed the type. The comparison is
  // case-sensitive, so "dark" is rejected.
  if (!theme || *theme == "Light" || *theme == "Dark") return {};
  return fail(R"(window configuration: member "theme" must be "Light" or "Dark", not )" +
              Json(*theme).dump());
}

}  // namespace

Result<WindowConfig> read_window_config(std::string_view json_text) {
  // With exceptions off, malformed text yields a discarded value instead of throwing.
  const Json root = Json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) return fail("window configuration: not valid JSON");
  return window_config_from_json(root);
}

Result<WindowConfig> window_config_from_json(const Json& root) {
  // Arrays, strings, numbers and null are rejected here.
  if (!root.is_object()) return fail("window configuration: not a JSON object");
  // Any key that is absent keeps the default from WindowConfig.
  WindowConfig config;
  for (const Member& member : kMembers) {
    const auto it = root.find(member.key);
    if (it == root.end()) continue;
    // The first member that fails ends the read.
    if (auto assigned = assign(config, member, *it); !assigned) return fail(assigned.error());
  }
  // Declined settings are checked only after every member has been stored, so a member error takes
  // precedence.
  for (const Declined& setting : kDeclined) {
    const auto it = root.find(setting.key);
    if (it == root.end()) continue;
    if (auto accepted = check_declined(setting, *it); !accepted) return fail(accepted.error());
  }
  // Checked last, so the theme error is reported only when everything else is valid.
  if (auto theme = check_theme(config.theme); !theme) return fail(theme.error());
  return config;
}

}  // namespace vessa
