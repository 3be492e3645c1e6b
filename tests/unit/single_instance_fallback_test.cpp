// The shared socket path belongs to whoever binds it first; every other
// user's launches meet at their own fallback path instead. Giving a file to
// another user needs root, so most cases here are skipped without it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "support/temp_dir.h"
#include "vessa/fd.h"
#include "vessa/single_instance.h"

namespace {

using namespace std::chrono_literals;
using testsupport::TempDir;
using vessa::Fd;
using vessa::SingleInstanceGuard;
namespace fs = std::filesystem;

constexpr uid_t kOther = 65534;

std::string describe(const SingleInstanceGuard::Decision& decision) {
  if (std::holds_alternative<SingleInstanceGuard::HandedOver>(decision)) return "HandedOver";
  if (std::holds_alternative<SingleInstanceGuard::Primary>(decision)) return "Primary";
  return "Unguarded: " + std::get<SingleInstanceGuard::Unguarded>(decision).reason;
}

Fd bind_raw(const std::string& path, bool listening) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      (listening && ::listen(fd.get(), 16) != 0)) {
    throw std::runtime_error("cannot bind a test socket at " + path);
  }
  return fd;
}

bool has_pending_connection(const Fd& listener) {
  pollfd fds{listener.get(), POLLIN, 0};
  return ::poll(&fds, 1, 0) > 0;
}

struct stat status_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error(path + " is missing");
  return st;
}

// The arguments of every activation a primary received.
class Inbox {
 public:
  vessa::ActivationHandler handler() {
    return [this](std::vector<std::string> args, std::string) {
      std::lock_guard lock(mutex_);
      received_.push_back(std::move(args));
      changed_.notify_all();
    };
  }
  std::vector<std::vector<std::string>> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 20s, [&] { return received_.size() >= count; });
    return received_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<std::string>> received_;
};

// One user's directory and the shared one, as on a real machine.
struct Machine {
  TempDir tmp;
  TempDir runtime;
  vessa::SingleInstancePaths paths =
      vessa::single_instance_paths("org.example.app", runtime.path().string());

  Machine() { paths.socket = tmp.file("org_example_app_si.sock"); }

  SingleInstanceGuard::Decision launch(const std::string& arg) const {
    SingleInstanceGuard guard(paths, [](std::vector<std::string>, std::string) {});
    return guard.start({"app", arg}, "/");
  }
};

TEST(SingleInstancePaths, FallbackAndLockLieInTheUsersDirectory) {
  const auto paths = vessa::single_instance_paths("com.quorvex.tessel-desktop", "/run/user/1000");
  EXPECT_EQ(paths.socket, "/tmp/com_quorvex_tessel_desktop_si.sock");
  EXPECT_EQ(paths.fallback, "/run/user/1000/com_quorvex_tessel_desktop_si.sock");
  EXPECT_EQ(paths.lock, "/run/user/1000/com_quorvex_tessel_desktop_si.lock");
}

struct Found {
  const char* name;
  // Puts another user's file at the shared path; a socket stays open
  // (listening) in `keep` when it is a live one.
  std::function<void(const std::string& path, Fd& keep)> make;
};

// Whatever another user has at the shared path, live or dead: it is theirs.
// This user may not remove it, must not send it this user's working
// directory and arguments, and a dead one is for its owner's next launch to
// replace. So this user's copy runs at the fallback, and stays the one copy
// even when the shared path is free again.
TEST(SingleInstanceFallback, AnotherUsersPathSendsThisUsersLaunchesToTheFallback) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving the shared path to another user needs root";
  const Found cases[] = {
      {"a live socket", [](const std::string& p, Fd& keep) { keep = bind_raw(p, true); }},
      {"a dead socket", [](const std::string& p, Fd&) { bind_raw(p, false); }},
      {"a regular file", [](const std::string& p, Fd&) { std::ofstream(p) << "theirs"; }},
  };
  for (const Found& c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine;
    Fd theirs;
    c.make(machine.paths.socket, theirs);
    ASSERT_EQ(::lchown(machine.paths.socket.c_str(), kOther, kOther), 0) << std::strerror(errno);
    const struct stat before = status_of(machine.paths.socket);

    Inbox inbox;
    SingleInstanceGuard primary(machine.paths, inbox.handler());
    const auto first = primary.start({"app", "first"}, "/");
    ASSERT_TRUE(std::holds_alternative<SingleInstanceGuard::Primary>(first)) << describe(first);
    EXPECT_EQ(primary.socket_path(), machine.paths.fallback);
    EXPECT_EQ(status_of(machine.paths.fallback).st_uid, ::geteuid());

    const auto second = machine.launch("second");
    ASSERT_TRUE(std::holds_alternative<SingleInstanceGuard::HandedOver>(second))
        << describe(second);
    // Gone from the shared path, it stays the one to hand over to.
    fs::remove(machine.paths.socket);
    const auto third = machine.launch("third");
    ASSERT_TRUE(std::holds_alternative<SingleInstanceGuard::HandedOver>(third)) << describe(third);
    EXPECT_FALSE(fs::exists(fs::symlink_status(machine.paths.socket)));

    const auto received = inbox.wait_for(2);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0][1], "second");
    EXPECT_EQ(received[1][1], "third");
    if (theirs) {
      EXPECT_FALSE(has_pending_connection(theirs)) << "the other user was contacted";
    }
    EXPECT_EQ(before.st_uid, kOther);
  }
}

TEST(SingleInstanceFallback, AnotherUsersPathLeftAsFound) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving the shared path to another user needs root";
  Machine machine;
  Fd theirs = bind_raw(machine.paths.socket, true);
  ASSERT_EQ(::lchown(machine.paths.socket.c_str(), kOther, kOther), 0);
  const struct stat before = status_of(machine.paths.socket);
  {
    SingleInstanceGuard primary(machine.paths, [](std::vector<std::string>, std::string) {});
    ASSERT_TRUE(std::holds_alternative<SingleInstanceGuard::Primary>(primary.start({"a"}, "/")));
    EXPECT_TRUE(primary.remove_socket().ok());
  }
  const struct stat after = status_of(machine.paths.socket);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, kOther);
  EXPECT_FALSE(fs::exists(fs::symlink_status(machine.paths.fallback)));
}

TEST(SingleInstanceFallback, SharedPathOfNoOneElseIsKept) {
  struct Case {
    const char* name;
    bool stale_socket_of_ours;
  };
  for (const Case c : {Case{"free", false}, Case{"a dead socket of ours", true}}) {
    SCOPED_TRACE(c.name);
    Machine machine;
    if (c.stale_socket_of_ours) bind_raw(machine.paths.socket, false);
    Inbox inbox;
    SingleInstanceGuard primary(machine.paths, inbox.handler());
    const auto first = primary.start({"app", "first"}, "/");
    ASSERT_TRUE(std::holds_alternative<SingleInstanceGuard::Primary>(first)) << describe(first);
    EXPECT_EQ(primary.socket_path(), machine.paths.socket);
    EXPECT_FALSE(fs::exists(fs::symlink_status(machine.paths.fallback)));
    const auto second = machine.launch("second");
    ASSERT_TRUE(std::holds_alternative<SingleInstanceGuard::HandedOver>(second))
        << describe(second);
    EXPECT_EQ(inbox.wait_for(1).size(), 1u);
  }
}

TEST(SingleInstanceFallback, UnusableFallbackRunsUnguardedNamingBoth) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving the shared path to another user needs root";
  Machine machine;
  std::ofstream(machine.paths.socket) << "theirs";
  ASSERT_EQ(::lchown(machine.paths.socket.c_str(), kOther, kOther), 0);
  fs::create_directory(machine.paths.fallback);

  const auto decision = machine.launch("x");
  const auto* unguarded = std::get_if<SingleInstanceGuard::Unguarded>(&decision);
  ASSERT_NE(unguarded, nullptr) << describe(decision);
  EXPECT_TRUE(unguarded->reason.starts_with(machine.paths.socket + " belongs to "))
      << unguarded->reason;
  EXPECT_TRUE(unguarded->reason.ends_with("; the activation is not sent to it, and " +
                                          machine.paths.fallback +
                                          " is a directory, not a socket; it is left untouched"))
      << unguarded->reason;
}

}  // namespace
