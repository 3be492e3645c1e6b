// Two users on one machine: each has one running copy of their own, and a
// launch of one never reaches the other's. Real launches of the program
// under two uids (setpriv), each with a home and runtime directory of its
// own; switching users needs root, so the test is skipped without it. The
// virtual display takes clients of any local user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "launch.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace {

// The launch helpers, and with them the chrono literals they take.
using namespace gui_launch;
namespace fs = std::filesystem;

// The name the socket has in a user's own runtime directory.
constexpr const char* kSocketName = "com_quorvex_tessel_desktop_si.sock";

std::optional<struct stat> status_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

bool in_front(unsigned long id) {
  return !gui_launch::is_iconic(id) && gui_launch::active_window() == id &&
         gui_launch::top_window() == id;
}

// A user with no account beyond its uid: a home, a runtime directory and
// data directories of its own, nobody else's to read.
struct User {
  uid_t uid;
  fs::path root;

  User(uid_t id, const fs::path& parent) : uid(id), root(parent / std::to_string(id)) {
    for (const fs::path& dir : {root, home(), runtime(), data(), root / "cache", root / "config"}) {
      fs::create_directory(dir);
      if (::chown(dir.c_str(), uid, uid) != 0 || ::chmod(dir.c_str(), 0700) != 0) {
        throw std::runtime_error("cannot give " + dir.string() + " to uid " + std::to_string(uid));
      }
    }
  }
  fs::path home() const { return root / "home"; }
  fs::path runtime() const { return root / "runtime"; }
  fs::path data() const { return root / "data"; }

  std::unique_ptr<Launch> launch(const std::string& url) const {
    const std::string id = std::to_string(uid);
    return std::make_unique<Launch>(
        "/usr/bin/setpriv", data(),
        std::vector<std::string>{"--reuid=" + id, "--regid=" + id, "--clear-groups", "--",
                                 MORVANE_TEST_APP, "--url", url},
        home(),
        std::vector<std::string>{"HOME=" + home().string(), "XDG_RUNTIME_DIR=" + runtime().string(),
                                 "XDG_CACHE_HOME=" + (root / "cache").string(),
                                 "XDG_CONFIG_HOME=" + (root / "config").string()});
  }
};

// Ten launches at once; the one left running, with its window, or null.
struct Instance {
  std::unique_ptr<Launch> launch;
  unsigned long window = 0;
};

Instance launch_ten(const User& user, const std::string& url) {
  std::vector<std::unique_ptr<Launch>> launches;
  for (int i = 0; i < 10; ++i) launches.push_back(user.launch(url));
  const auto running = [&] {
    int count = 0;
    for (auto& l : launches) count += l->running() ? 1 : 0;
    return count;
  };
  EXPECT_TRUE(wait_until([&] { return running() <= 1; }, 90s)) << running() << " still running";
  Instance primary;
  for (auto& l : launches) {
    if (l->running()) {
      EXPECT_EQ(primary.launch, nullptr) << "more than one instance of uid " << user.uid;
      primary.launch = std::move(l);
      continue;
    }
    EXPECT_EQ(l->wait_exit(0ms), 0) << l->error_output();
    EXPECT_EQ(l->error_output(), "") << "a launch of uid " << user.uid << " ran unguarded";
  }
  if (primary.launch) primary.window = primary.launch->wait_for_window();
  return primary;
}

TEST(SingleInstanceUsers, EachUserHasOneInstanceAndOnlyTheirOwnLaunchesReachIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "running the program as two other users needs root";
  std::error_code ignored;
  fs::remove_all(kSocketPath, ignored);
  const testsupport::TempDir scratch;
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  testsupport::HttpServer server;
  server.serve_html("/", "<title>site</title><p>the wrapped site</p>");
  const std::string url = server.url("/");

  // The first takes the shared path; the second is left with its own.
  const User first(61001, scratch.path());
  const User second(61002, scratch.path());
  Instance a = launch_ten(first, url);
  ASSERT_NE(a.launch, nullptr) << "no instance of uid " << first.uid;
  ASSERT_NE(a.window, 0u) << a.launch->error_output();
  Instance b = launch_ten(second, url);
  ASSERT_NE(b.launch, nullptr) << "no instance of uid " << second.uid;
  ASSERT_NE(b.window, 0u) << b.launch->error_output();

  const auto shared = status_of(kSocketPath);
  ASSERT_TRUE(shared && S_ISSOCK(shared->st_mode));
  EXPECT_EQ(shared->st_uid, first.uid);
  const auto own = status_of(second.runtime() / kSocketName);
  ASSERT_TRUE(own && S_ISSOCK(own->st_mode)) << "no socket in the second user's directory";
  EXPECT_EQ(own->st_uid, second.uid);
  EXPECT_FALSE(status_of(first.runtime() / kSocketName)) << "the first user fell back too";
  EXPECT_EQ(gui_launch::managed_windows_of(a.launch->pid()), 1);
  EXPECT_EQ(gui_launch::managed_windows_of(b.launch->pid()), 1);

  // A launch brings its own user's window forward and leaves the other's
  // minimized.
  struct Turn {
    const User& user;
    unsigned long own;
    unsigned long other;
  };
  for (const Turn& turn : {Turn{first, a.window, b.window}, Turn{second, b.window, a.window}}) {
    SCOPED_TRACE("a launch of uid " + std::to_string(turn.user.uid));
    for (const unsigned long id : {a.window, b.window}) {
      shell_output("xdotool windowminimize " + std::to_string(id));
      ASSERT_TRUE(wait_until([&] { return gui_launch::is_iconic(id); })) << "not minimized";
    }
    auto again = turn.user.launch(url);
    EXPECT_EQ(again->wait_exit(), 0) << again->error_output();
    EXPECT_TRUE(wait_until([&] { return in_front(turn.own); })) << "its window stayed back";
    EXPECT_TRUE(gui_launch::is_iconic(turn.other)) << "the other user's window came forward";
  }

  for (Instance* instance : {&a, &b}) {
    shell_output("wmctrl -i -c " + std::to_string(instance->window));
    EXPECT_EQ(instance->launch->wait_exit(), 0) << instance->launch->error_output();
  }
  EXPECT_FALSE(status_of(kSocketPath)) << "left after a normal exit";
  EXPECT_FALSE(status_of(second.runtime() / kSocketName)) << "left after a normal exit";
}

}  // namespace
