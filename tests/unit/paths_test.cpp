/*
 * Tests how directories are found from the environment. xdg_base_dir takes an absolute XDG
 * variable, else a fixed place under an absolute HOME. app_data_dir appends the identifier to the
 * data directory. home_dir accepts only an absolute HOME. user_download_dir reads user-dirs.dirs
 * in the config directory. Each case sets or unsets variables through ScopedEnv objects that live
 * for one loop pass.
 */
#include "vessa/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using vessa::XdgBaseDir;

// Appended as the last component of the data directory.
constexpr const char* kIdentifier = "com.quorvex.tessel.desktop";

struct DirCase {
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;
  std::optional<std::string> expected;  // absent: no directory can be named
};

TEST(AppDataDir, FollowsXdgDataHomeThenHome) {
  // A trailing slash on XDG_DATA_HOME leaves no doubled slash, and an absolute XDG_DATA_HOME is
  // used even when HOME is unset or relative.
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
    // A nullopt value is the unset case, as the trace labels it.
    const ScopedEnv xdg("XDG_DATA_HOME", c.xdg_data_home);
    const ScopedEnv home("HOME", c.home);
    const auto dir = vessa::app_data_dir(kIdentifier);
    if (c.expected) {
      ASSERT_TRUE(dir.ok()) << dir.error();
      EXPECT_EQ(dir->string(), *c.expected);
    } else {
      ASSERT_FALSE(dir.ok()) << dir->string();
      // The same not-set message is expected when a variable is set but relative or empty, as with
      // relative/data and HOME unset.
      EXPECT_EQ(dir.error(),
                "cannot determine the data directory: neither XDG_DATA_HOME nor HOME is set");
    }
  }
}

struct BaseCase {
  XdgBaseDir which;
  std::optional<std::string> variable;  // the base directory's own variable
  std::optional<std::string> home;
  std::string expected;  // the path, or the whole error
};

TEST(XdgBaseDir, TakesAnAbsoluteVariableElseItsPlaceUnderHome) {
  const BaseCase cases[] = {
      {XdgBaseDir::data, "/srv/data", "/home/u", "/srv/data"},
      {XdgBaseDir::config, "/srv/config", "/home/u", "/srv/config"},
      {XdgBaseDir::cache, "/srv/cache", std::nullopt, "/srv/cache"},
      {XdgBaseDir::data, std::nullopt, "/home/u", "/home/u/.local/share"},
      {XdgBaseDir::config, "", "/home/u", "/home/u/.config"},
      {XdgBaseDir::cache, "relative/cache", "/home/u", "/home/u/.cache"},
      {XdgBaseDir::data, "relative", "relative/home",
       "cannot determine the data directory: neither XDG_DATA_HOME nor HOME is set"},
      {XdgBaseDir::config, std::nullopt, std::nullopt,
       "cannot determine the config directory: neither XDG_CONFIG_HOME nor HOME is set"},
      {XdgBaseDir::cache, std::nullopt, "",
       "cannot determine the cache directory: neither XDG_CACHE_HOME nor HOME is set"},
  };
  // Indexed by the enumerator's integer value, so this order must match XdgBaseDir: data, config,
  // cache.
  const char* const variables[] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"};
  for (const BaseCase& c : cases) {
    const char* variable = variables[static_cast<int>(c.which)];
    SCOPED_TRACE(std::string(variable) + "=" + c.variable.value_or("(unset)") +
                 " HOME=" + c.home.value_or("(unset)"));
    // The other two variables must not count: they point somewhere else.
    const ScopedEnv data("XDG_DATA_HOME", "/elsewhere/data");
    const ScopedEnv config("XDG_CONFIG_HOME", "/elsewhere/config");
    const ScopedEnv cache("XDG_CACHE_HOME", "/elsewhere/cache");
    // Declared after the three decoys, so its value, or its unsetting, replaces the decoy for the
    // variable under test.
    const ScopedEnv own(variable, c.variable);
    const ScopedEnv home("HOME", c.home);
    const auto dir = vessa::xdg_base_dir(c.which);
    // Under HOME the fallbacks are .local/share, .config and .cache, and a path and an error are
    // compared against the same expected string.
    EXPECT_EQ(dir ? dir->string() : dir.error(), c.expected);
  }
}

TEST(HomeDir, IsAnAbsoluteHomeOnly) {
  // HOME counts only when absolute; relative and empty values get the same not-set message as an
  // unset one, while / stays /.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"/home/u", "/home/u"},
      {"/", "/"},
      {"home/u", "cannot determine the home directory: HOME is not set"},
      {"", "cannot determine the home directory: HOME is not set"},
      {std::nullopt, "cannot determine the home directory: HOME is not set"},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE("HOME=" + value.value_or("(unset)"));
    const ScopedEnv home("HOME", value);
    const auto dir = vessa::home_dir();
    EXPECT_EQ(dir ? dir->string() : dir.error(), expected);
  }
}

struct DownloadCase {
  const char* name;
  std::optional<std::string> user_dirs;  // in the chosen config directory
  bool home_set;
  bool xdg_config_set;
  std::optional<std::string> expected;  // a leading {dir}: the case's directory; none: an error
};

TEST(UserDownloadDir, ReadsTheXdgEntryElseTheHomeDownloads) {
  // Traced rules: only a double-quoted value is taken, and $HOME is replaced only as a whole name,
  // so $HOMEWORK is refused. The last matching line wins, and a refused or missing entry falls
  // back to HOME/Downloads. An absolute entry needs no HOME, but a $HOME entry or the fallback
  // does.
  const DownloadCase cases[] = {
      {"no user-dirs file", std::nullopt, true, true, "{dir}/home/Downloads"},
      {"entry under $HOME", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", true, true,
       "{dir}/home/Fetched"},
      {"absolute entry", "XDG_DOWNLOAD_DIR=\"/srv/downloads\"\n", true, true, "/srv/downloads"},
      {"entry of $HOME itself", "XDG_DOWNLOAD_DIR=\"$HOME\"\n", true, true, "{dir}/home"},
      {"comments and other directories ignored",
       "# XDG_DOWNLOAD_DIR=\"/commented\"\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\n"
       "XDG_DOWNLOAD_DIR=\"$HOME/Real\"\n",
       true, true, "{dir}/home/Real"},
      {"the last entry wins", "XDG_DOWNLOAD_DIR=\"/first\"\nXDG_DOWNLOAD_DIR=\"/second\"\n", true,
       true, "/second"},
      {"blanks around =", "  XDG_DOWNLOAD_DIR =\t\"$HOME/Spaced\"\n", true, true,
       "{dir}/home/Spaced"},
      {"escaped quote", "XDG_DOWNLOAD_DIR=\"$HOME/say \\\"hi\\\"\"\n", true, true,
       "{dir}/home/say \"hi\""},
      {"unquoted value ignored", "XDG_DOWNLOAD_DIR=$HOME/Bare\n", true, true,
       "{dir}/home/Downloads"},
      {"relative value ignored", "XDG_DOWNLOAD_DIR=\"Relative\"\n", true, true,
       "{dir}/home/Downloads"},
      {"other variable ignored", "XDG_DOWNLOAD_DIR=\"$HOMEWORK/x\"\n", true, true,
       "{dir}/home/Downloads"},
      {"similar key ignored", "XDG_DOWNLOAD_DIRS=\"/nope\"\n", true, true, "{dir}/home/Downloads"},
      {"relative XDG_CONFIG_HOME: ~/.config instead", "XDG_DOWNLOAD_DIR=\"$HOME/Dotted\"\n", true,
       false, "{dir}/home/Dotted"},
      {"absolute entry without HOME", "XDG_DOWNLOAD_DIR=\"/srv/downloads\"\n", false, true,
       "/srv/downloads"},
      {"$HOME entry without HOME", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", false, true,
       std::nullopt},
      {"nothing to go on", std::nullopt, false, false, std::nullopt},
  };
  for (const DownloadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory per case keeps one case's user-dirs file away from the next.
    TempDir dir;
    const std::string root = dir.path().string();
    // When XDG_CONFIG_HOME must not count, the file goes under home/.config, and the variable is
    // set to a relative value that has to be ignored.
    const fs::path config = c.xdg_config_set ? dir.path() / "config" : dir.path() / "home/.config";
    fs::create_directories(config);
    // The temporary stream is destroyed at the end of this statement, so the file is complete
    // before user_download_dir reads it.
    if (c.user_dirs) std::ofstream(config / "user-dirs.dirs", std::ios::binary) << *c.user_dirs;
    ScopedEnv home("HOME", c.home_set ? std::optional(root + "/home") : std::nullopt);
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg_config_set ? std::optional(config.string())
                                                      : std::optional<std::string>("relative"));
    const vessa::Result<fs::path> found = vessa::user_download_dir();
    if (c.expected) {
      ASSERT_TRUE(found) << found.error();
      const std::string_view expected = *c.expected;
      // substr(5) drops the five characters of {dir}, so {dir}/home/Fetched becomes root followed
      // by /home/Fetched.
      EXPECT_EQ(found->string(), expected.starts_with("{dir}")
                                     ? root + std::string(expected.substr(5))
                                     : std::string(expected));
    } else {
      ASSERT_FALSE(found) << found->string();
      EXPECT_EQ(found.error(), "cannot determine the download directory: HOME is not set");
    }
  }
}

}  // namespace
