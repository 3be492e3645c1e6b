#include "vessa/paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/scoped_env.h"

namespace {

using testsupport::ScopedEnv;

constexpr const char* kIdentifier = "com.quorvex.tessel.desktop";

struct DirCase {
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;
  std::optional<std::string> expected;  // absent: no directory can be named
};

TEST(AppDataDir, FollowsXdgDataHomeThenHome) {
  const DirCase cases[] = {
      {"/srv/data", "/home/u", "/srv/data/com.quorvex.tessel.desktop"},
      {"/srv/data/", "/home/u", "/srv/data/com.quorvex.tessel.desktop"},
      {"/srv/data", std::nullopt, "/srv/data/com.quorvex.tessel.desktop"},
      {"/srv/data", "relative/home", "/srv/data/com.quorvex.tessel.desktop"},
      // A relative or empty XDG_DATA_HOME is invalid and ignored.
      {"relative/data", "/home/u", "/home/u/.local/share/com.quorvex.tessel.desktop"},
      {"./data", "/home/u", "/home/u/.local/share/com.quorvex.tessel.desktop"},
      {"", "/home/u", "/home/u/.local/share/com.quorvex.tessel.desktop"},
      {std::nullopt, "/home/u", "/home/u/.local/share/com.quorvex.tessel.desktop"},
      {std::nullopt, "/home/with space",
       "/home/with space/.local/share/com.quorvex.tessel.desktop"},
      {std::nullopt, std::nullopt, std::nullopt},
      {"relative/data", std::nullopt, std::nullopt},
      {std::nullopt, "", std::nullopt},
      {std::nullopt, "home/u", std::nullopt},
  };
  for (const DirCase& c : cases) {
    SCOPED_TRACE("XDG_DATA_HOME=" + c.xdg_data_home.value_or("(unset)") +
                 " HOME=" + c.home.value_or("(unset)"));
    const ScopedEnv xdg("XDG_DATA_HOME", c.xdg_data_home);
    const ScopedEnv home("HOME", c.home);
    const auto dir = vessa::app_data_dir(kIdentifier);
    if (c.expected) {
      ASSERT_TRUE(dir.ok()) << dir.error();
      EXPECT_EQ(dir->string(), *c.expected);
    } else {
      ASSERT_FALSE(dir.ok()) << dir->string();
      EXPECT_FALSE(dir.error().empty());
    }
  }
}

}  // namespace
