#include "vessa/window_config.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::json;
using vessa::WindowConfig;

template <class T>
Json as_json(const T& value) {
  return Json(value);
}

template <class T>
Json as_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// One known member: its JSON name, how to read it back from the parsed
// settings, and a value that differs from the shell's default so that a
// member that is silently dropped cannot pass.
struct MemberCase {
  std::string key;
  std::function<Json(const WindowConfig&)> read;
  Json sample;
};

#define MEMBER(key, field, sample)                                            \
  MemberCase {                                                                \
    key, [](const WindowConfig& c) { return as_json(c.field); }, Json(sample) \
  }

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
      MEMBER("titleBarStyle", title_bar_style, "Overlay"),
      MEMBER("visible", visible, false),
      MEMBER("focus", focus, false),
      MEMBER("closable", closable, false),
      MEMBER("minimizable", minimizable, false),
      MEMBER("maximizable", maximizable, false),
      MEMBER("alwaysOnTop", always_on_top, true),
      MEMBER("alwaysOnBottom", always_on_bottom, true),
      MEMBER("center", center, true),
      MEMBER("shadow", shadow, false),
      MEMBER("skipTaskbar", skip_taskbar, true),
      MEMBER("tabbingIdentifier", tabbing_identifier, "group-1"),
      MEMBER("parent", parent, "main"),
      MEMBER("dragDropEnabled", drag_drop_enabled, false),
      MEMBER("browserExtensionsEnabled", browser_extensions_enabled, true),
      MEMBER("devtools", devtools, true),
      MEMBER("contentProtected", content_protected, true),
      MEMBER("hiddenTitle", hidden_title, true),
      MEMBER("incognito", incognito, true),
      MEMBER("proxyUrl", proxy_url, "socks5://127.0.0.1:1080"),
      MEMBER("useHttpsScheme", use_https_scheme, true),
      MEMBER("zoomHotkeysEnabled", zoom_hotkeys_enabled, true),
      MEMBER("acceptFirstMouse", accept_first_mouse, true),
      MEMBER("create", create, false),
      MEMBER("backgroundColor", background_color, "#112233"),
      MEMBER("backgroundThrottling", background_throttling, "suspend"),
      MEMBER("javascriptDisabled", javascript_disabled, true),
  };
  return cases;
}

#undef MEMBER

// A value of a JSON type the member does not accept; booleans get a number so
// that a reader converting 0/1 to false/true is caught.
Json wrong_type_for(const Json& sample) {
  if (sample.is_string()) return Json(true);
  if (sample.is_number()) return Json(std::to_string(sample.get<double>()));
  return Json(1);
}

TEST(ReadWindowConfig, HonoursEveryMemberTogether) {
  const WindowConfig defaults;
  Json object = Json::object();
  for (const MemberCase& member : member_cases()) object[member.key] = member.sample;
  const auto config = vessa::read_window_config(object.dump());
  ASSERT_TRUE(config.ok()) << config.error();
  for (const MemberCase& member : member_cases()) {
    SCOPED_TRACE(member.key);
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
      EXPECT_EQ(other.read(*config), &other == &member ? member.sample : other.read(defaults));
    }
  }
}

TEST(ReadWindowConfig, EmptyObjectGivesTheDefaults) {
  const WindowConfig defaults;
  const auto config = vessa::read_window_config("{}");
  ASSERT_TRUE(config.ok()) << config.error();
  for (const MemberCase& member : member_cases()) {
    SCOPED_TRACE(member.key);
    EXPECT_EQ(member.read(*config), member.read(defaults));
  }
}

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
    EXPECT_NE(config.error().find('"' + member.key + '"'), std::string::npos) << config.error();
  }
}

TEST(ReadWindowConfig, ContainersAreWrongTypeForEveryMember) {
  for (const Json& wrong : {Json::array({1}), Json::object({{"a", 1}})}) {
    for (const MemberCase& member : member_cases()) {
      SCOPED_TRACE(member.key + " = " + wrong.dump());
      const auto config = vessa::read_window_config(Json{{member.key, wrong}}.dump());
      ASSERT_FALSE(config.ok());
      EXPECT_NE(config.error().find('"' + member.key + '"'), std::string::npos) << config.error();
    }
  }
}

TEST(ReadWindowConfig, UnknownAndMiscasedMembersAreIgnored) {
  const auto config = vessa::read_window_config(
      R"({"Title":"wrong case","WIDTH":"x","fileDropEnabled":7,"title":"kept","extra":{"a":[1]}})");
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->title, "kept");
  EXPECT_EQ(config->width, WindowConfig{}.width);
}

TEST(ReadWindowConfig, TextThatIsNotAJsonObjectFails) {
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

}  // namespace
