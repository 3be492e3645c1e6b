/*
 * Tests read_window_config, which parses JSON text into a WindowConfig or returns an error
 * message. Most tests are driven by a table of member cases, each pairing a JSON key with an
 * accessor and a non-default sample. Every member is set together, alone, to null, or to a wrong
 * type, and the result is compared field by field with a default-constructed WindowConfig. Further
 * tables pin the exact error text for out-of-range numbers, malformed input and settings the shell
 * refuses.
 */
#include "vessa/window_config.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Json = nlohmann::json;
using vessa::WindowConfig;

// Converts a field to JSON, so that fields of different C++ types can all be compared with the
// JSON samples through one std::function signature.
template <class T>
Json as_json(const T& value) {
  return Json(value);
}

// This overload wins for optional fields. It maps an unset value to JSON null, so an unset default
// compares unequal to any sample and equal to another unset value.
template <class T>
Json as_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// One known member: its JSON name, how to read it back from the parsed
// settings, and a value that differs from the shell's default so that a
// member that is silently dropped cannot pass.
struct MemberCase {
  // The exact JSON name looked up in the settings object; the miscased-member test relies on
  // matching being case-sensitive.
  std::string key;
  // Turns the parsed field back into JSON, for comparison either with the sample or with the same
  // field of a default config.
  std::function<Json(const WindowConfig&)> read;
  // Must differ from the field's default; the first test checks this for every row.
  Json sample;
};

// The field argument is pasted into the member access c.field, so it must name a real WindowConfig
// member or the table does not compile.
#define MEMBER(key, field, sample)                                            \
  MemberCase {                                                                \
    key, [](const WindowConfig& c) { return as_json(c.field); }, Json(sample) \
  }

// Built once, on first call, and held in a function-local static. Every test therefore walks the
// same objects, and one member can be told from another by its address.
const std::vector<MemberCase>& member_cases() {
  static const std::vector<MemberCase> cases{
      MEMBER("label", label, "settings"),
      MEMBER("title", title, "Morvane"),
      MEMBER("url", url, "https://app.example.com/download/web/index.html"),
      MEMBER("userAgent", user_agent, "Mozilla/5.0 (X11; Linux x86_64) Test/1.0"),
      MEMBER("x", x, 12.5),
      MEMBER("y", y, -40),
      MEMBER("width", width, 1024),
      MEMBER("height", height, 768.25),
      MEMBER("theme", theme, "Dark"),
      MEMBER("resizable", resizable, false),
      MEMBER("fullscreen", fullscreen, true),
      MEMBER("maximized", maximized, true),
      MEMBER("minWidth", min_width, 400),
      MEMBER("minHeight", min_height, 300),
      MEMBER("maxWidth", max_width, 1920),
      MEMBER("maxHeight", max_height, 1080),
      MEMBER("decorations", decorations, false),
      MEMBER("transparent", transparent, true),
      MEMBER("visible", visible, false),
      MEMBER("focus", focus, false),
      MEMBER("closable", closable, false),
      MEMBER("minimizable", minimizable, false),
      MEMBER("maximizable", maximizable, false),
      MEMBER("alwaysOnTop", always_on_top, true),
      MEMBER("alwaysOnBottom", always_on_bottom, true),
      MEMBER("center", center, true),
      MEMBER("skipTaskbar", skip_taskbar, true),
      MEMBER("parent", parent, "main"),
      MEMBER("hiddenTitle", hidden_title, true),
      MEMBER("incognito", incognito, true),
      MEMBER("backgroundColor", background_color, "#112233"),
      MEMBER("javascriptDisabled", javascript_disabled, true),
  };
  return cases;
}

#undef MEMBER

// A value of a JSON type the member does not accept; booleans get a number so
// that a reader converting 0/1 to false/true is caught.
Json wrong_type_for(const Json& sample) {
  // A string member gets a boolean, e.g. "title": true.
  if (sample.is_string()) return Json(true);
  // A number becomes its decimal text, e.g. width 1024 gives the string "1024.000000", so a reader
  // that parses numeric strings is caught.
  if (sample.is_number()) return Json(std::to_string(sample.get<double>()));
  // Only booleans are left, and they get 1.
  return Json(1);
}

// Sets every member at once, so a member whose value ends up in another field shows up here.
TEST(ReadWindowConfig, HonoursEveryMemberTogether) {
  const WindowConfig defaults;
  Json object = Json::object();
  for (const MemberCase& member : member_cases()) object[member.key] = member.sample;
  const auto config = vessa::read_window_config(object.dump());
  ASSERT_TRUE(config.ok()) << config.error();
  for (const MemberCase& member : member_cases()) {
    SCOPED_TRACE(member.key);
    // Fails if a sample equals its default, since such a row would let a dropped member pass
    // unnoticed.
    EXPECT_NE(member.read(defaults), member.sample) << "sample would not show the member is read";
    EXPECT_EQ(member.read(*config), member.sample);
  }
}

TEST(ReadWindowConfig, HonoursEachMemberAloneAndLeavesTheOthersAtTheirDefaults) {
  const WindowConfig defaults;
  for (const MemberCase& member : member_cases()) {
    SCOPED_TRACE(member.key);
    const auto config = vessa::read_window_config(Json{{member.key, member.sample}}.dump());
    ASSERT_TRUE(config.ok()) << config.error();
    for (const MemberCase& other : member_cases()) {
      SCOPED_TRACE(other.key);
      // The chosen member must read back as its sample, and every other member must still equal
      // its default, so reading one key cannot spill into another field. Which row is the chosen
      // member is decided by address within the shared static vector.
      EXPECT_EQ(other.read(*config), &other == &member ? member.sample : other.read(defaults));
    }
  }
}

// An empty object is valid and leaves every member at its default.
TEST(ReadWindowConfig, EmptyObjectGivesTheDefaults) {
  const WindowConfig defaults;
  const auto config = vessa::read_window_config("{}");
  ASSERT_TRUE(config.ok()) << config.error();
  for (const MemberCase& member : member_cases()) {
    SCOPED_TRACE(member.key);
    EXPECT_EQ(member.read(*config), member.read(defaults));
  }
}

// For every member, null means unset and is never a type error.
TEST(ReadWindowConfig, NullKeepsTheDefaultOfEveryMember) {
  const WindowConfig defaults;
  Json object = Json::object();
  for (const MemberCase& member : member_cases()) object[member.key] = nullptr;
  const auto config = vessa::read_window_config(object.dump());
  ASSERT_TRUE(config.ok()) << config.error();
  for (const MemberCase& member : member_cases()) {
    SCOPED_TRACE(member.key);
    EXPECT_EQ(member.read(*config), member.read(defaults));
  }
}

TEST(ReadWindowConfig, WrongTypeFailsNamingTheMember) {
  for (const MemberCase& member : member_cases()) {
    const Json wrong = wrong_type_for(member.sample);
    SCOPED_TRACE(member.key + " = " + wrong.dump());
    const auto config = vessa::read_window_config(Json{{member.key, wrong}}.dump());
    ASSERT_FALSE(config.ok());
    // The message must contain the key in double quotes, e.g. "width" with its quotes, so the user
    // can tell which member was wrong.
    EXPECT_NE(config.error().find('"' + member.key + '"'), std::string::npos) << config.error();
  }
}

TEST(ReadWindowConfig, ContainersAreWrongTypeForEveryMember) {
  // An array and an object are refused for every member, whatever type that member takes.
  for (const Json& wrong : {Json::array({1}), Json::object({{"a", 1}})}) {
    for (const MemberCase& member : member_cases()) {
      SCOPED_TRACE(member.key + " = " + wrong.dump());
      const auto config = vessa::read_window_config(Json{{member.key, wrong}}.dump());
      ASSERT_FALSE(config.ok());
      EXPECT_NE(config.error().find('"' + member.key + '"'), std::string::npos) << config.error();
    }
  }
}

// The platform takes sizes and positions as int: numbers beyond any screen
// are refused instead of overflowing there.
TEST(ReadWindowConfig, SizesAndPositionsStayWithinAMillion) {
  // Each row is complete JSON text with the exact message it must produce. 1e300 and 3e9 lie far
  // beyond int, and -1000001 is one past the lower bound.
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"width":1e300})",
       R"(window configuration: member "width" must be a number from -1000000 to 1000000)"},
      {R"({"x":-1000001})",
       R"(window configuration: member "x" must be a number from -1000000 to 1000000)"},
      {R"({"maxHeight":3e9})",
       R"(window configuration: member "maxHeight" must be a number from -1000000 to 1000000)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto config = vessa::read_window_config(c.json);
    ASSERT_FALSE(config.ok());
    EXPECT_EQ(config.error(), c.error);
  }
  // Both bounds are themselves accepted: 1000000 for width and -1000000 for y, which is read
  // through its optional.
  const auto edge = vessa::read_window_config(R"({"width":1000000,"y":-1000000})");
  ASSERT_TRUE(edge.ok()) << edge.error();
  EXPECT_EQ(edge->width, 1000000);
  EXPECT_EQ(*edge->y, -1000000);
}

TEST(ReadWindowConfig, UnknownAndMiscasedMembersAreIgnored) {
  // "WIDTH" carries a string and would fail if it were matched to width, and "Title" must not
  // override "title". Unknown keys are skipped whatever their value, nested containers included.
  const auto config = vessa::read_window_config(
      R"({"Title":"wrong case","WIDTH":"x","fileDropEnabled":7,"title":"kept","extra":{"a":[1]}})");
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->title, "kept");
  EXPECT_EQ(config->width, WindowConfig{}.width);
}

TEST(ReadWindowConfig, TextThatIsNotAJsonObjectFails) {
  // Covers empty and blank text, truncated objects and ones with a trailing comma, two objects in
  // a row, comments, single quotes, top-level values that are not objects, and a stray 0xFF byte.
  // Only a non-empty message is required here.
  const char* const cases[] = {
      "",        "   ",    "{",    "{\"title\":}", "{\"title\":\"a\",}", "{} {}", "/* c */{}",
      "{'a':1}", "[]",     "[{}]", "42",           "\"text\"",           "null",  "true",
      "nul",     "\xff{}",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(std::string("input: ") + text);
    const auto config = vessa::read_window_config(text);
    ASSERT_FALSE(config.ok());
    EXPECT_FALSE(config.error().empty());
  }
}

// Settings the shell cannot carry out, and values the shell would misread,
// each with the exact refusal.
TEST(ReadWindowConfig, RefusesWhatTheShellWouldNotCarryOut) {
  // A JSON object, dumped as the input, and the full error text it must produce.
  struct RefusedCase {
    Json object;
    std::string message;
  };
  // Any non-null value other than the plain one is refused with its reason, even an empty proxyUrl
  // string. Values are compared case-sensitively, so "visible" is refused just like "Overlay", and
  // theme "dark" fails.
  const RefusedCase cases[] = {
      {{{"titleBarStyle", "Overlay"}},
       R"(window configuration: "titleBarStyle": "Overlay" is not supported: the window manager's own title bar ("Visible") is the only one)"},
      {{{"titleBarStyle", "visible"}},
       R"(window configuration: "titleBarStyle": "visible" is not supported: the window manager's own title bar ("Visible") is the only one)"},
      {{{"shadow", false}},
       R"(window configuration: "shadow": false is not supported: the window manager draws the frame and its shadow)"},
      {{{"tabbingIdentifier", "group-1"}},
       R"(window configuration: "tabbingIdentifier": "group-1" is not supported: windows are never grouped into tabs)"},
      {{{"dragDropEnabled", false}},
       R"(window configuration: "dragDropEnabled": false is not supported: files dropped on a web view always reach its page)"},
      {{{"browserExtensionsEnabled", true}},
       R"(window configuration: "browserExtensionsEnabled": true is not supported: web views load no browser extensions)"},
      {{{"contentProtected", true}},
       R"(window configuration: "contentProtected": true is not supported: an X11 window cannot be kept from screen capture)"},
      {{{"proxyUrl", "socks5://127.0.0.1:1080"}},
       R"(window configuration: "proxyUrl": "socks5://127.0.0.1:1080" is not supported: a web view cannot have a proxy of its own)"},
      {{{"useHttpsScheme", true}},
       R"(window configuration: "useHttpsScheme": true is not supported: the shell serves its own pages from vessa://localhost only)"},
      {{{"zoomHotkeysEnabled", true}},
       R"(window configuration: "zoomHotkeysEnabled": true is not supported: web views have no zoom shortcuts)"},
      {{{"acceptFirstMouse", true}},
       R"(window configuration: "acceptFirstMouse": true is not supported: the window manager decides what a click on an inactive window does)"},
      {{{"create", true}},
       R"(window configuration: "create": true is not supported: the shell creates no window on its own at start-up)"},
      {{{"backgroundThrottling", "suspend"}},
       R"(window configuration: "backgroundThrottling": "suspend" is not supported: the web engine decides how a hidden page is throttled)"},
      // Among settings that are fine, the refused one still decides.
      {{{"title", "Morvane"}, {"proxyUrl", ""}, {"width", 640}},
       R"(window configuration: "proxyUrl": "" is not supported: a web view cannot have a proxy of its own)"},
      // Wrong types are named before any value is judged.
      {{{"shadow", "false"}}, R"(window configuration: member "shadow" must be a boolean)"},
      {{{"devtools", 1}}, R"(window configuration: member "devtools" must be a boolean)"},
      {{{"proxyUrl", 8080}}, R"(window configuration: member "proxyUrl" must be a string)"},
      {{{"titleBarStyle", Json::array()}},
       R"(window configuration: member "titleBarStyle" must be a string)"},
      {{{"theme", "dark"}},
       R"(window configuration: member "theme" must be "Light" or "Dark", not "dark")"},
      {{{"theme", ""}},
       R"(window configuration: member "theme" must be "Light" or "Dark", not "")"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.object.dump());
    const auto config = vessa::read_window_config(c.object.dump());
    ASSERT_FALSE(config.ok());
    // Errors must match exactly, including the "window configuration:" prefix.
    EXPECT_EQ(config.error(), c.message);
  }
}

// The value that asks for nothing the shell cannot do, or null, is accepted
// and changes no setting; "devtools" is declined either way.
TEST(ReadWindowConfig, AcceptsSettingsTheShellCannotCarryOutOnlyAtTheirPlainValue) {
  // Each key is tried with its plain value and with null. The whole config must then equal a
  // default one, so a plain value may not alter any setting. devtools is accepted as either
  // boolean.
  const std::pair<const char*, Json> plain[] = {
      {"titleBarStyle", "Visible"},
      {"shadow", true},
      {"tabbingIdentifier", nullptr},
      {"dragDropEnabled", true},
      {"browserExtensionsEnabled", false},
      {"devtools", false},
      {"devtools", true},
      {"contentProtected", false},
      {"proxyUrl", nullptr},
      {"useHttpsScheme", false},
      {"zoomHotkeysEnabled", false},
      {"acceptFirstMouse", false},
      {"create", false},
      {"backgroundThrottling", nullptr},
  };
  for (const auto& [key, value] : plain) {
    for (const Json& given : {value, Json(nullptr)}) {
      const Json object{{key, given}};
      SCOPED_TRACE(object.dump());
      const auto config = vessa::read_window_config(object.dump());
      ASSERT_TRUE(config.ok()) << config.error();
      // Compared as a whole through WindowConfig's equality rather than member by member.
      EXPECT_TRUE(*config == WindowConfig{});
    }
  }
  // Theme accepts exactly these two spellings and stores the string as given.
  for (const char* theme : {"Light", "Dark"}) {
    const auto config = vessa::read_window_config(Json{{"theme", theme}}.dump());
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_EQ(config->theme, theme);
  }
}

}  // namespace
