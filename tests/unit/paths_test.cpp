#include "vessa/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Sets or removes an environment variable for one scope and puts the
// previous state back afterwards, so the cases cannot leak into each other.
class EnvOverride {
 public:
  EnvOverride(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvOverride() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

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
    const EnvOverride xdg("XDG_DATA_HOME", c.xdg_data_home);
    const EnvOverride home("HOME", c.home);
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
