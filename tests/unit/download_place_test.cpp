/*
 * Exercises file reservation and download-directory selection in real temporary directories.
 * reserve_download_file picks the next free numbered name and creates it empty. It skips any name
 * taken by a file, by a dangling symlink, or by that name with the partial-download suffix.
 * prepare_download_dir reads XDG_DOWNLOAD_DIR from user-dirs.dirs under XDG_CONFIG_HOME and
 * creates that directory. ScopedEnv points HOME and XDG_CONFIG_HOME at fresh TempDir roots for
 * each case.
 */
#include "vessa/download_place.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ScopedEnv;
using testsupport::TempDir;

// This suffix is passed to reserve_download_file, so a name counts as free only if both the name
// and the name plus this suffix are unused.
constexpr std::string_view kPartial = ".wkdownload";

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ReserveDownloadFile, TakesTheNextFreeNumberAndNeverOverwrites) {
  const TempDir dir;
  write_file(dir.path() / "report.pdf", "mine");
  write_file(dir.path() / "report (1).pdf", "mine too");
  // A stranger's file under the engine's partial name keeps (2) from use.
  write_file(dir.path() / ("report (2).pdf" + std::string(kPartial)), "not the engine's");
  // A dangling symlink still occupies its name, so (3) is skipped as well and the link is left as
  // it was.
  fs::create_symlink("/nonexistent/target", dir.path() / "report (3).pdf");

  const std::vector<std::string> expected = {"report (4).pdf", "report (5).pdf"};
  for (const auto& name : expected) {
    // The "../" prefix is cleaned away, so the file lands in dir. Each call takes the next number
    // because the empty file from the previous call now exists.
    const auto path = vessa::reserve_download_file(dir.path(), "../report.pdf", kPartial);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, dir.path() / name);
    // symlink_status does not follow links, so this shows that a regular file was created rather
    // than a link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(*path)));
    EXPECT_EQ(fs::file_size(*path), 0u);
  }
  EXPECT_EQ(read_file(dir.path() / "report.pdf"), "mine");
  EXPECT_EQ(read_file(dir.path() / "report (1).pdf"), "mine too");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.path() / "report (3).pdf")));
}

TEST(ReserveDownloadFile, FitsTheNameAndItsPartialFormInTheLimit) {
  const TempDir dir;
  const std::string stem(400, 'n');
  const auto path = vessa::reserve_download_file(dir.path(), stem + ".zip", kPartial);
  ASSERT_TRUE(path) << path.error();
  const std::string name = path->filename().string();
  // The reserved name plus the suffix exactly fills NAME_MAX for this directory. The ending
  // "n.zip" shows that the stem was cut and the extension kept.
  EXPECT_EQ(name.size() + kPartial.size(), std::size_t(pathconf(dir.path().c_str(), _PC_NAME_MAX)));
  EXPECT_TRUE(name.ends_with("n.zip")) << name;
}

TEST(ReserveDownloadFile, SaysWhyItCannotCreateTheFile) {
  const TempDir dir;
  const auto path = vessa::reserve_download_file(dir.path() / "missing", "a.txt", kPartial);
  ASSERT_FALSE(path);
  // The message quotes the full attempted path, followed by the OS error text and its number.
  EXPECT_EQ(path.error(), "cannot create \"" + (dir.path() / "missing" / "a.txt").string() +
                              "\": No such file or directory (os error 2)");
}

struct DirCase {
  std::optional<std::string> user_dirs_line;  // absent: no user-dirs.dirs
  std::string expected;                       // relative to HOME
};

TEST(PrepareDownloadDir, CreatesTheXdgDirectoryButNeverUsesHomeItself) {
  // An entry that names HOME itself, whether written with a trailing "/" or "/." or without
  // either, falls back to HOME/Downloads. An entry relative to $HOME at any depth is created as
  // given.
  const DirCase cases[] = {
      {std::nullopt, "Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"", "Fetched"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/deep/er/dir\"", "deep/er/dir"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"", "Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"", "Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/.\"", "Downloads"},
  };
  for (const auto& c : cases) {
    const TempDir home;
    const TempDir config;
    const ScopedEnv home_env("HOME", home.path().string());
    const ScopedEnv config_env("XDG_CONFIG_HOME", config.path().string());
    if (c.user_dirs_line) write_file(config.path() / "user-dirs.dirs", *c.user_dirs_line + "\n");
    const auto dir = vessa::prepare_download_dir();
    ASSERT_TRUE(dir) << dir.error();
    // weakly_canonical folds "." and trailing separators, so different spellings of the same
    // directory compare equal.
    EXPECT_EQ(fs::weakly_canonical(*dir), fs::weakly_canonical(home.path() / c.expected))
        << c.user_dirs_line.value_or("(none)");
    EXPECT_TRUE(fs::is_directory(*dir));
  }
}

TEST(PrepareDownloadDir, SaysWhenTheDirectoryCannotBeMade) {
  const TempDir home;
  const TempDir config;
  // A regular file where a path component must be a directory makes the creation fail.
  write_file(home.path() / "blocker", "a file where a directory should be");
  const ScopedEnv home_env("HOME", home.path().string());
  const ScopedEnv config_env("XDG_CONFIG_HOME", config.path().string());
  write_file(config.path() / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/blocker/dl\"\n");
  const auto dir = vessa::prepare_download_dir();
  ASSERT_FALSE(dir);
  // Unlike the reservation error, this message carries no OS error number.
  EXPECT_EQ(dir.error(), "cannot create the download directory \"" +
                             (home.path() / "blocker/dl").string() + "\": Not a directory");
}

}  // namespace
