/*
 * Checks vessa::user_runtime_dir against a table of situations built in a fresh scratch directory.
 * Each case may create the session directory named by XDG_RUNTIME_DIR, or put something at the
 * fallback path, and the test then compares the returned path or error text. A sticky,
 * world-writable parent stands in for the shared fallback parent, and the fallback inside it is
 * named after the effective uid. Every accepted directory must end up with mode 0700. Cases that
 * give a file to another uid run only as root.
 */
#include "vessa/runtime_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ScopedEnv;
using testsupport::TempDir;

// The uid that files are handed to in the root-only cases; the expected error text quotes it as
// 65534.
constexpr uid_t kOther = 65534;

// lstat reports a link's own mode rather than its target's. A missing path yields 0, which never
// equals the 0700 expected below.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The chmod after creation sets the exact mode regardless of the umask. A directory that already
// exists is kept and only has its mode changed.
fs::path make_dir(const fs::path& path, mode_t mode) {
  fs::create_directory(path);
  ::chmod(path.c_str(), mode);
  return path;
}

struct Case {
  const char* name;
  // Prepares the scratch directory; returns the value of XDG_RUNTIME_DIR,
  // or nothing to leave it unset.
  std::function<std::optional<std::string>(const fs::path& scratch, const fs::path& fallback)>
      prepare;
  // What comes back: "xdg" (the variable's directory), "fallback", or the
  // start of the error text ("!" + text).
  std::string expected;
  bool needs_root = false;
};

TEST(UserRuntimeDir, TakesOnlyAPrivateDirectoryOfThisUser) {
  const Case cases[] = {
      {"the session's directory",
       [](const fs::path& s, const fs::path&) { return make_dir(s / "run", 0700).string(); },
       "xdg"},
      {"unset: created under the fallback parent",
       [](const fs::path&, const fs::path&) { return std::nullopt; }, "fallback"},
      {"relative", [](const fs::path&, const fs::path&) { return "run/user/1"; }, "fallback"},
      {"missing", [](const fs::path& s, const fs::path&) { return (s / "gone").string(); },
       "fallback"},
      {"open to others",
       [](const fs::path& s, const fs::path&) { return make_dir(s / "run", 0755).string(); },
       "fallback"},
      {"another user's",
       [](const fs::path& s, const fs::path&) {
         const fs::path dir = make_dir(s / "run", 0700);
         (void)!::chown(dir.c_str(), kOther, kOther);
         return dir.string();
       },
       "fallback", true},
      {"fallback of ours opened up by hand is closed again",
       [](const fs::path&, const fs::path& f) {
         make_dir(f, 0777);
         return std::nullopt;
       },
       "fallback"},
      {"fallback is a link, even to a private directory of ours",
       [](const fs::path& s, const fs::path& f) {
         fs::create_symlink(make_dir(s / "elsewhere", 0700), f);
         return std::nullopt;
       },
       "!the runtime directory @ is not a directory"},
      {"fallback is a file",
       [](const fs::path&, const fs::path& f) {
         std::ofstream(f) << "squatted";
         return std::nullopt;
       },
       "!the runtime directory @ is not a directory"},
      {"fallback belongs to another user",
       [](const fs::path&, const fs::path& f) {
         make_dir(f, 0700);
         (void)!::chown(f.c_str(), kOther, kOther);
         return std::nullopt;
       },
       "!the runtime directory @ belongs to uid 65534, not to this user (uid " +
           std::to_string(::geteuid()) + ")",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Such cases are skipped rather than failed, because an ordinary user cannot chown a file to
    // another uid.
    if (c.needs_root && ::geteuid() != 0) {
      std::cout << "skipped \"" << c.name << "\": giving a file away needs root\n";
      continue;
    }
    const TempDir scratch;
    // 01777 is world-writable with the sticky bit, the mode of a shared temporary directory.
    const fs::path parent = make_dir(scratch.path() / "tmp", 01777);
    const fs::path fallback = parent / ("vessa-" + std::to_string(::geteuid()));
    const std::optional<std::string> xdg = c.prepare(scratch.path(), fallback);
    const ScopedEnv env("XDG_RUNTIME_DIR", xdg);

    const auto dir = vessa::user_runtime_dir(parent);
    if (c.expected.starts_with('!')) {
      std::string expected = c.expected.substr(1);
      // Every error case holds exactly one '@', which is replaced by the fallback path, so the
      // expected text follows the effective uid.
      expected.replace(expected.find('@'), 1, fallback.string());
      ASSERT_FALSE(dir.ok()) << dir->string();
      EXPECT_EQ(dir.error(), expected);
      continue;
    }
    ASSERT_TRUE(dir.ok()) << dir.error();
    // For example, the "missing" case names scratch/gone, which does not exist, so the expected
    // result is parent/vessa-<euid> instead.
    EXPECT_EQ(*dir, c.expected == "xdg" ? fs::path(*xdg) : fallback);
    EXPECT_EQ(mode_of(*dir), 0700u);
  }
}

}  // namespace
