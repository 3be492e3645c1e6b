/*
 * Tests the single-instance guard. A launch either becomes the Primary that listens on a Unix
 * socket, hands its arguments and working directory to a running primary (HandedOver), or runs
 * Unguarded with a reason. Raw-socket helpers play the other side, and Inbox collects what a
 * primary's handler and log callback receive, so tests can wait on them. The tests cover path
 * derivation, the activation message format, file modes, stale or foreign files at the path, the
 * start-up lock, simultaneous launches in separate processes, removal, stop and misbehaving
 * clients.
 */
#include "vessa/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "support/temp_dir.h"
#include "vessa/fd.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using vessa::SingleInstanceGuard;
using Decision = SingleInstanceGuard::Decision;
namespace fs = std::filesystem;

// Only bounds waits that would otherwise hang when the guard is broken;
// nothing asserts on how long anything takes.
constexpr auto kPatience = 20s;

// Turns a decision into one comparable line. The simultaneous-launch test compares these lines as
// they come back from child processes.
std::string describe(const Decision& decision) {
  if (std::holds_alternative<SingleInstanceGuard::HandedOver>(decision)) return "HandedOver";
  if (std::holds_alternative<SingleInstanceGuard::Primary>(decision)) return "Primary";
  return "Unguarded: " + std::get<SingleInstanceGuard::Unguarded>(decision).reason;
}

// Returns an empty string for Primary and HandedOver, so comparing with an expected reason also
// checks that the launch ran Unguarded.
std::string reason_of(const Decision& decision) {
  const auto* unguarded = std::get_if<SingleInstanceGuard::Unguarded>(&decision);
  return unguarded == nullptr ? "" : unguarded->reason;
}

using testsupport::TempDir;

using vessa::Fd;

// Copies the path together with its terminating NUL into sun_path.
sockaddr_un address_of(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// A plain socket bound at path; listening unless asked not to.
Fd bind_raw(const std::string& path, bool listening = true) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_un address = address_of(path);
  // A socket that is bound but never listened on refuses connections, which is how a socket left
  // by a killed instance behaves.
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      (listening && ::listen(fd.get(), 16) != 0)) {
    throw std::runtime_error("cannot bind a test socket at " + path);
  }
  return fd;
}

Fd connect_raw(const std::string& path) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_un address = address_of(path);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot connect a test socket to " + path);
  }
  return fd;
}

// MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE. A
// short send also counts as failure.
void send_raw(const Fd& fd, const std::string& bytes) {
  if (::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("cannot send on a test socket");
  }
}

std::string read_to_end(const Fd& fd) {
  std::string all;
  char chunk[256];
  // Reads until end of stream or an error, so it returns only after the peer has closed its side.
  for (ssize_t n; (n = ::read(fd.get(), chunk, sizeof chunk)) > 0;) {
    all.append(chunk, static_cast<std::size_t>(n));
  }
  return all;
}

// Whether a connection waits in the backlog of a plain listening socket.
bool has_pending_connection(const Fd& listener) {
  // The zero timeout makes this an instant check. POLLIN on a listening socket means a connection
  // waits to be accepted, which would show that something connected.
  pollfd fds{listener.get(), POLLIN, 0};
  return ::poll(&fds, 1, 0) > 0;
}

// What a primary guard received, for tests to wait on.
class Inbox {
 public:
  // The callbacks capture this, so the Inbox must outlive every guard given them. Both callbacks
  // lock mutex_ and notify changed_, so a waiter wakes for an activation and for a log line alike.
  vessa::ActivationHandler handler() {
    return [this](std::vector<std::string> args, std::string cwd) {
      std::lock_guard lock(mutex_);
      received_.push_back({std::move(args), std::move(cwd)});
      changed_.notify_all();
    };
  }
  std::function<void(const std::string&)> logger() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      log_.push_back(line);
      changed_.notify_all();
    };
  }
  // Returns false when kPatience passes first. A wakeup for a log line just re-checks the count.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return received_.size() >= count; });
  }
  std::vector<vessa::Activation> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<vessa::Activation> received_;
  std::vector<std::string> log_;
};

// 300 ms and 64 bytes are the figures the misbehaving-client test expects in its log lines, and
// log lines go to the inbox.
vessa::SingleInstanceOptions quick_options(Inbox& inbox) {
  vessa::SingleInstanceOptions options;
  options.read_timeout = 300ms;
  options.max_message_bytes = 64;
  options.log = inbox.logger();
  return options;
}

// The guard lives only for this call and has a handler that drops activations. The defaults make
// it a plain launch of "app" from "/".
Decision launch(const std::string& path, const std::vector<std::string>& args = {"app"},
                const std::string& cwd = "/") {
  SingleInstanceGuard guard(path, [](std::vector<std::string>, std::string) {});
  return guard.start(args, cwd);
}

// Only '.' and '-' become '_'. Other bytes, including '+', spaces and UTF-8, pass through, and an
// empty identifier still gets the /tmp prefix and the _si.sock suffix.
TEST(SingleInstanceSocketPath, ReplacesOnlyDotsAndHyphens) {
  const std::pair<std::string, std::string> cases[] = {
      {"com.quorvex.tessel.desktop", "/tmp/com_quorvex_tessel_desktop_si.sock"},
      {"a-b.c--d", "/tmp/a_b_c__d_si.sock"},
      {"Mixed_Case+plus \xC3\xA9", "/tmp/Mixed_Case+plus \xC3\xA9_si.sock"},
      {"", "/tmp/_si.sock"},
  };
  for (const auto& [identifier, expected] : cases) {
    EXPECT_EQ(vessa::single_instance_socket_path(identifier), expected) << identifier;
  }
}

// The expected layout is the working directory, then a NUL pair, then the arguments separated by
// single NULs. For example, args {"app", "x"} with cwd /home/a give /home/a\0\0app\0x. An empty
// argument shows as two adjacent NULs after the pair.
TEST(ActivationMessage, EncodesCwdThenNulPairThenNulSeparatedArgs) {
  struct Case {
    std::vector<std::string> args;
    std::string cwd;
    std::string expected;
  };
  // An invalid working directory is dropped whole, while each invalid byte of an argument becomes
  // its own U+FFFD (EF BF BD). So the cut-off sequence E2 82 yields two replacements, and the
  // surrogate ED A0 80 yields three.
  const Case cases[] = {
      {{"app", "x"}, "/home/a", "/home/a\0\0app\0x"s},
      {{"app"}, "", "\0\0app"s},
      {{}, "/d", "/d\0\0"s},
      {{"app", "", "two words"}, "/d", "/d\0\0app\0\0two words"s},
      {{"\xE2\x82\xAC"}, "/\xC3\xA9t\xC3\xA9", "/\xC3\xA9t\xC3\xA9\0\0\xE2\x82\xAC"s},
      // A working directory that breaks UTF-8 is sent empty.
      {{"app"}, "/bad\xFF", "\0\0app"s},
      {{"app"}, "/over\xC0\xAFlong", "\0\0app"s},
      // Bytes that break UTF-8 in an argument become U+FFFD one by one.
      {{"a\xFF\xFE", "\xED\xA0\x80"},
       "/d",
       "/d\0\0a\xEF\xBF\xBD\xEF\xBF\xBD\0"s
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"s},
      {{"cut\xE2\x82"}, "/d", "/d\0\0cut\xEF\xBF\xBD\xEF\xBF\xBD"s},
  };
  for (const Case& c : cases) {
    const std::string message = vessa::encode_activation({c.args, c.cwd});
    EXPECT_EQ(message, c.expected) << "cwd " << c.cwd;
    // Whatever the input, the encoded message must decode, since encoding leaves only valid UTF-8.
    EXPECT_TRUE(vessa::decode_activation(message).ok()) << "cwd " << c.cwd;
  }
}

TEST(ActivationMessage, DecodesAtTheFirstNulPair) {
  struct Case {
    std::string message;
    std::string cwd;
    std::vector<std::string> args;
  };
  // Only the first NUL pair separates the cwd from the arguments. Without a pair, the cwd is empty
  // and the arguments are one empty string. An empty argument list also decodes as {""}, so the
  // encoder's empty list does not round-trip.
  const Case cases[] = {
      {"/home/a\0\0app\0x"s, "/home/a", {"app", "x"}},
      {"no pair at all", "", {""}},
      {"one\0nul"s, "", {""}},
      {"", "", {""}},
      {"/d\0\0app"s, "/d", {"app"}},
      {"/d\0\0"s, "/d", {""}},
      {"\0\0"s, "", {""}},
      {"/d\0\0a\0\0b"s, "/d", {"a", "", "b"}},
      {"/d\0\0\0x"s, "/d", {"", "x"}},
      {"/d\0\0a\0"s, "/d", {"a", ""}},
      {"/\xC3\xA9\0\0\xF0\x9F\x98\x80"s, "/\xC3\xA9", {"\xF0\x9F\x98\x80"}},
  };
  for (const Case& c : cases) {
    const auto decoded = vessa::decode_activation(c.message);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->cwd, c.cwd) << c.message;
    EXPECT_EQ(decoded->args, c.args) << c.message;
  }
}

// Positions count bytes from the start of the whole message. For example, in /d\0\0app\xC3 the
// cut-off lead byte sits at offset 7. Overlong forms, surrogates and values past U+10FFFF are
// rejected at their first byte.
TEST(ActivationMessage, RejectsInvalidUtf8WithThePosition) {
  const std::pair<std::string, std::string> cases[] = {
      {"\xFF\0\0app"s, "the message is not valid UTF-8 (at byte 0)"},
      {"/d\0\0app\xC3"s, "the message is not valid UTF-8 (at byte 7)"},
      {"/\xC0\xAF\0\0"s, "the message is not valid UTF-8 (at byte 1)"},          // overlong
      {"/\xED\xA0\x80\0\0"s, "the message is not valid UTF-8 (at byte 1)"},      // surrogate
      {"/\xF4\x90\x80\x80\0\0"s, "the message is not valid UTF-8 (at byte 1)"},  // > U+10FFFF
      {"no pair \x80"s, "the message is not valid UTF-8 (at byte 8)"},
  };
  for (const auto& [message, error] : cases) {
    const auto decoded = vessa::decode_activation(message);
    ASSERT_FALSE(decoded.ok()) << message;
    EXPECT_EQ(decoded.error(), error);
  }
}

// A raw listener plays the primary. Reading to the end returns only once the launching side has
// closed its connection, so the whole message is compared byte for byte.
TEST(SingleInstanceGuard, SecondLaunchSendsTheExactMessageBytes) {
  const TempDir dir;
  const std::string path = dir.file("app.sock");
  const Fd listener = bind_raw(path);

  const Decision decision = launch(path, {"app", "x"}, "/home/a");
  ASSERT_TRUE(std::holds_alternative<SingleInstanceGuard::HandedOver>(decision))
      << describe(decision);
  const Fd connection(::accept(listener.get(), nullptr, nullptr));
  EXPECT_EQ(read_to_end(connection), "/home/a\0\0app\0x"s);
}

TEST(SingleInstanceGuard, PrimaryReceivesEachLaunchDecoded) {
  const TempDir dir;
  const std::string path = dir.file("app.sock");
  Inbox inbox;
  SingleInstanceGuard primary(path, inbox.handler(), quick_options(inbox));
  const Decision first = primary.start({"app"}, "/first");
  ASSERT_TRUE(std::holds_alternative<SingleInstanceGuard::Primary>(first)) << describe(first);

  struct Case {
    std::vector<std::string> args;
    std::string cwd;
    vessa::Activation expected;
  };
  // The expected values are in decoded form: an empty argument list arrives as {""}, an invalid
  // cwd arrives empty, and an invalid argument byte arrives as U+FFFD.
  const std::vector<Case> cases = {
      {{"app", "x"}, "/home/a", {{"app", "x"}, "/home/a"}},
      {{}, "/", {{""}, "/"}},
      {{"app", "", "two words"}, "", {{"app", "", "two words"}, ""}},
      {{"app"}, "/bad\xFF", {{"app"}, ""}},
      {{"app", "\xFF"}, "/d", {{"app", "\xEF\xBF\xBD"}, "/d"}},
  };
  for (const Case& c : cases) {
    const Decision decision = launch(path, c.args, c.cwd);
    ASSERT_TRUE(std::holds_alternative<SingleInstanceGuard::HandedOver>(decision))
        << describe(decision);
  }
  // HandedOver does not say the handler has run, so the test waits for every activation before
  // comparing them in order.
  ASSERT_TRUE(inbox.wait_for(cases.size()));
  const auto received = inbox.received();
  ASSERT_EQ(received.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(received[i].args, cases[i].expected.args) << "launch " << i;
    EXPECT_EQ(received[i].cwd, cases[i].expected.cwd) << "launch " << i;
  }
  // No log line means no activation was rejected and the handler never failed.
  EXPECT_TRUE(inbox.log().empty());
}

TEST(SingleInstanceGuard, ListeningSocketAndLockFileAreForTheOwnerOnly) {
  const TempDir dir;
  const std::string path = dir.file("app.sock");
  // The widest umask shows that the mode does not depend on the caller's.
  const mode_t saved = ::umask(0);
  SingleInstanceGuard guard(path, [](std::vector<std::string>, std::string) {});
  const Decision decision = guard.start({"app"}, "/");
  ::umask(saved);
  // The umask is restored before any assertion can end the test early, so later tests run with the
  // original one.
  ASSERT_TRUE(std::holds_alternative<SingleInstanceGuard::Primary>(decision)) << describe(decision);

  struct stat socket_stat {};
  ASSERT_EQ(::lstat(path.c_str(), &socket_stat), 0);
  EXPECT_TRUE(S_ISSOCK(socket_stat.st_mode));
  EXPECT_EQ(socket_stat.st_mode & 07777, 0600u);
  struct stat lock_stat {};
  ASSERT_EQ(::lstat(guard.lock_path().c_str(), &lock_stat), 0);
  EXPECT_TRUE(S_ISREG(lock_stat.st_mode));
  EXPECT_EQ(lock_stat.st_mode & 07777, 0600u);
}

TEST(SingleInstanceGuard, StaleSocketIsReplacedAndTheNewPrimaryReceives) {
  const TempDir dir;
  const std::string path = dir.file("app.sock");
  // Bound and closed without removal, as a killed instance leaves it.
  bind_raw(path, false);
  // lstat confirms the leftover is a socket file, so the guard faces a real stale socket rather
  // than a free path.
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  ASSERT_TRUE(S_ISSOCK(st.st_mode));

  Inbox inbox;
  SingleInstanceGuard primary(path, inbox.handler(), quick_options(inbox));
  const Decision decision = primary.start({"app"}, "/");
  ASSERT_TRUE(std::holds_alternative<SingleInstanceGuard::Primary>(decision)) << describe(decision);

  // The handover must reach the new primary, which shows the dead socket was replaced by a
  // listening one.
  const Decision second = launch(path, {"app", "again"}, "/d");
  ASSERT_TRUE(std::holds_alternative<SingleInstanceGuard::HandedOver>(second)) << describe(second);
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.received()[0].args, (std::vector<std::string>{"app", "again"}));
}

TEST(SingleInstanceGuard, NonSocketAtThePathIsLeftAloneAndNothingIsSent) {
  struct Case {
    std::string name;
    std::function<void(const std::string& path, const std::string& live_socket)> make;
    std::string kind;
  };
  // The symbolic link points at a live socket of this user, so the expected refusal shows the
  // guard does not follow a link at the path.
  const Case cases[] = {
      {"regular file",
       [](const std::string& path, const std::string&) { std::ofstream(path) << "keep me"; },
       "a regular file"},
      {"directory", [](const std::string& path, const std::string&) { fs::create_directory(path); },
       "a directory"},
      // Followed, the link would reach a live socket of this very user.
      {"symbolic link",
       [](const std::string& path, const std::string& live) { fs::create_symlink(live, path); },
       "a symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const std::string path = dir.file("app.sock");
    const std::string live = dir.file("live.sock");
    const Fd listener = bind_raw(live);
    c.make(path, live);
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);

    const Decision decision = launch(path);
    // The reason names the kind of file found, for example "<path> is a directory, not a socket;
    // it is left untouched".
    EXPECT_EQ(reason_of(decision), path + " is " + c.kind + ", not a socket; it is left untouched");
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    // The same inode and mode show the entry was neither replaced nor changed. No pending
    // connection on the live listener shows nothing was sent through the link.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_FALSE(has_pending_connection(listener));
    if (c.name == "regular file") {
      std::ifstream in(path);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
    }
  }
}

TEST(SingleInstanceGuard, FilesOfAnotherUserAreNeitherUsedNorTouched) {
  constexpr uid_t kOther = 65534;
  struct Case {
    std::string name;
    std::string given_away;  // "socket" or "lock"
    std::string reason_start;
    std::string reason_end;
  };
  const Case cases[] = {
      {"socket", "socket", " belongs to ", "; the activation is not sent to it"},
      // Its owner could hold the lock and stall every launch.
      {"lock file", "lock", "the lock file ", ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const std::string path = dir.file("app.sock");
    // The test expects the lock file at the socket path plus ".lock".
    const std::string given = c.given_away == "socket" ? path : path + ".lock";
    const Fd listener = bind_raw(path);
    // A lock file must exist before it can be given away. The socket file already exists after
    // bind_raw.
    if (c.given_away == "lock") std::ofstream(given).flush();
    // Only a privileged run can give a file away; a file mode alone does not
    // stop root from connecting.
    if (::geteuid() == kOther || ::lchown(given.c_str(), kOther, kOther) != 0) {
      GTEST_SKIP() << "cannot hand a file to uid 65534 (run as root to test this)";
    }

    // The secret argument and private directory stand for what must not reach the other user's
    // socket.
    const Decision decision = launch(path, {"app", "secret"}, "/home/private");
    const std::string reason = reason_of(decision);
    // Socket reasons start with the path, and lock reasons with "the lock file ". Both must quote
    // uid 65534 and the current user's uid.
    const std::string expected_start =
        c.given_away == "socket" ? path + c.reason_start : c.reason_start + given + " belongs to ";
    EXPECT_TRUE(reason.starts_with(expected_start)) << describe(decision);
    EXPECT_NE(reason.find("(uid 65534), not to this user ("), std::string::npos) << reason;
    EXPECT_TRUE(reason.ends_with(c.reason_end)) << reason;
    // No connection waits on the listener, so nothing was sent, and the file still belongs to the
    // other uid.
    EXPECT_FALSE(has_pending_connection(listener));
    struct stat st {};
    ASSERT_EQ(::lstat(given.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOther);
  }
}

TEST(SingleInstanceGuard, WaitsForTheStartUpLockAndGivesUpWithoutBinding) {
  const TempDir dir;
  const std::string path = dir.file("app.sock");
  Inbox inbox;
  vessa::SingleInstanceOptions options = quick_options(inbox);
  options.lock_timeout = 100ms;
  SingleInstanceGuard guard(path, inbox.handler(), options);
  // Another launch in the middle of its decision holds the lock.
  const Fd held(::open(guard.lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  // A flock lock belongs to an open file description, so this lock blocks any other open of the
  // file, even within this process.
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);

  const Decision decision = guard.start({"app"}, "/");
  // The reason quotes the 100 ms lock_timeout, and no socket may have been bound at path.
  EXPECT_EQ(reason_of(decision),
            "another launch has held " + guard.lock_path() + " for more than 100 ms");
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
}

// Starts count processes that each run a guard at path at the same moment;
// every one reports its decision as a line, the primary after it has heard
// from all the others (or given up waiting).
std::vector<std::string> launch_simultaneously(const std::string& path, int count) {
  // go releases all children at once: each child blocks reading it until the parent closes the
  // last write end. results carries one line per child back to the parent.
  int go[2];
  int results[2];
  if (::pipe(go) != 0 || ::pipe(results) != 0) throw std::runtime_error("pipe failed");
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      // The test runs no other thread, so the child may use the library
      // freely; it must only never return into the test framework.
      ::close(go[1]);
      ::close(results[0]);
      char ignored;
      (void)!::read(go[0], &ignored, 1);  // end of file once the parent lets go
      Inbox inbox;
      vessa::SingleInstanceOptions options;
      options.log = inbox.logger();
      SingleInstanceGuard guard(path, inbox.handler(), options);
      const Decision decision = guard.start({"app", std::to_string(i)}, "/");
      // Truncation to 200 bytes keeps even a long Unguarded reason plus its suffix within one
      // atomic pipe write.
      std::string line = describe(decision).substr(0, 200);
      if (std::holds_alternative<SingleInstanceGuard::Primary>(decision)) {
        // The primary reports only after hearing from the other count-1 launches, or after
        // kPatience runs out, so its line carries how many arrived.
        inbox.wait_for(static_cast<std::size_t>(count - 1));
        line += ", received " + std::to_string(inbox.received().size());
      }
      line += '\n';
      (void)!::write(results[1], line.data(), line.size());  // one write below PIPE_BUF
      // Stopped explicitly because _exit runs no destructors. _exit also keeps the forked copy of
      // the test framework from running its exit handlers.
      guard.stop();
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(go[0]);
  ::close(results[1]);
  ::close(go[1]);
  // The parent has closed its copies of go, which releases the children, and its copy of the
  // results write end. So the read below sees end of stream once every child has exited.
  for (const pid_t pid : children) {
    int status = 0;
    // A crash or a nonzero exit in any child fails the round with an exception.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      throw std::runtime_error("a launch process did not end normally");
    }
  }
  const Fd results_read(results[0]);
  const std::string all = read_to_end(results_read);
  std::vector<std::string> lines;
  // Splits the collected output at newlines; every child's line ends in one.
  for (std::size_t begin = 0; begin < all.size();) {
    const std::size_t end = all.find('\n', begin);
    lines.push_back(all.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

TEST(SingleInstanceGuard, TenSimultaneousLaunchesLeaveExactlyOnePrimary) {
  constexpr int kLaunches = 10;
  // A lost race is rare in any one round; several rounds make a missing
  // serialization show.
  for (int round = 0; round < 10 && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const TempDir dir;
    const std::vector<std::string> lines = launch_simultaneously(dir.file("app.sock"), kLaunches);
    // The primary's line must read "Primary, received 9", meaning it heard from all nine other
    // launches.
    const std::string primary = "Primary, received " + std::to_string(kLaunches - 1);
    std::string all;
    int primaries = 0;
    int handed_over = 0;
    for (const std::string& line : lines) {
      all += line + "\n";
      primaries += line == primary ? 1 : 0;
      handed_over += line == "HandedOver" ? 1 : 0;
    }
    // Counting every line also catches a duplicate or a missing child, and the joined output is
    // printed on failure.
    EXPECT_EQ(lines.size(), std::size_t{kLaunches}) << all;
    EXPECT_EQ(primaries, 1) << all;
    EXPECT_EQ(handed_over, kLaunches - 1) << all;
  }
}

TEST(SingleInstanceGuard, RemoveSocketLeavesNoFile) {
  const TempDir dir;
  const std::string path = dir.file("app.sock");
  SingleInstanceGuard guard(path, [](std::vector<std::string>, std::string) {});
  const Decision decision = guard.start({"app"}, "/");
  ASSERT_TRUE(std::holds_alternative<SingleInstanceGuard::Primary>(decision)) << describe(decision);
  ASSERT_TRUE(fs::exists(fs::symlink_status(path)));

  // remove_socket is called before stop, and afterwards no file may be left at path.
  const auto removed = guard.remove_socket();
  EXPECT_TRUE(removed.ok()) << removed.error();
  guard.stop();
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  // After removal there is nobody to hand over to.
  EXPECT_TRUE(std::holds_alternative<SingleInstanceGuard::Primary>(launch(path)));
}

TEST(SingleInstanceGuard, RemoveSocketSparesTheSocketOfANewerPrimary) {
  const TempDir dir;
  const std::string path = dir.file("app.sock");
  SingleInstanceGuard old_primary(path, [](std::vector<std::string>, std::string) {});
  ASSERT_TRUE(std::holds_alternative<SingleInstanceGuard::Primary>(old_primary.start({"a"}, "/")));
  // Stopped without removal, the old socket is stale and a new launch takes over.
  old_primary.stop();
  Inbox inbox;
  SingleInstanceGuard new_primary(path, inbox.handler(), quick_options(inbox));
  const Decision decision = new_primary.start({"b"}, "/");
  ASSERT_TRUE(std::holds_alternative<SingleInstanceGuard::Primary>(decision)) << describe(decision);

  // The old guard's removal must leave the new primary's socket in place: the next launch still
  // hands over, and the new primary receives it.
  const auto removed = old_primary.remove_socket();
  EXPECT_TRUE(removed.ok()) << removed.error();
  EXPECT_TRUE(std::holds_alternative<SingleInstanceGuard::HandedOver>(launch(path)));
  EXPECT_TRUE(inbox.wait_for(1));
}

TEST(SingleInstanceGuard, MisbehavingClientDelaysTheNextActivationAtMostByTheTimeout) {
  struct Case {
    std::string name;
    std::string bytes;
    bool close_after_sending;
    std::string logged;
  };
  // The 64-byte case sits exactly at max_message_bytes, so it is not too long and fails by timeout
  // instead. The UTF-8 case closes the stream, so its message is complete and reaches decoding.
  const Case cases[] = {
      {"silent", "", false, "activation ignored: no complete message within 300 ms"},
      // Kept open: only the size limit, not the end of the stream, ends the read.
      {"too long", std::string(65, 'x'), false,
       "activation ignored: the message is longer than 64 bytes"},
      {"exactly at the limit, then silent", std::string(64, 'x'), false,
       "activation ignored: no complete message within 300 ms"},
      {"not UTF-8", "/\xFF\0\0app"s, true,
       "activation ignored: the message is not valid UTF-8 (at byte 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const std::string path = dir.file("app.sock");
    Inbox inbox;
    SingleInstanceGuard primary(path, inbox.handler(), quick_options(inbox));
    ASSERT_TRUE(std::holds_alternative<SingleInstanceGuard::Primary>(primary.start({"a"}, "/")));

    Fd client = connect_raw(path);
    // The client stays connected, unless its case closes it, while the later launch arrives, so
    // the listener must end the bad read before serving that launch.
    if (!c.bytes.empty()) send_raw(client, c.bytes);
    if (c.close_after_sending) client.reset();

    const Decision decision = launch(path, {"app", "later"}, "/d");
    ASSERT_TRUE(std::holds_alternative<SingleInstanceGuard::HandedOver>(decision))
        << describe(decision);
    ASSERT_TRUE(inbox.wait_for(1)) << "the later activation never arrived";
    const auto received = inbox.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].args, (std::vector<std::string>{"app", "later"}));
    // Exactly one log line is expected: the bad connection is reported once, and the later
    // activation is not logged.
    EXPECT_EQ(inbox.log(), std::vector<std::string>{c.logged});
  }
}

TEST(SingleInstanceGuard, ListenerSurvivesAThrowingHandler) {
  const TempDir dir;
  const std::string path = dir.file("app.sock");
  Inbox inbox;
  auto record = inbox.handler();
  int calls = 0;
  SingleInstanceGuard primary(
      path,
      [&](std::vector<std::string> args, std::string cwd) {
        // The first activation throws. The guard logs the failure and still serves the second
        // activation, which is the only one recorded.
        if (++calls == 1) throw std::runtime_error("window gone");
        record(std::move(args), std::move(cwd));
      },
      quick_options(inbox));
  ASSERT_TRUE(std::holds_alternative<SingleInstanceGuard::Primary>(primary.start({"a"}, "/")));

  ASSERT_TRUE(std::holds_alternative<SingleInstanceGuard::HandedOver>(launch(path, {"first"})));
  ASSERT_TRUE(std::holds_alternative<SingleInstanceGuard::HandedOver>(launch(path, {"second"})));
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.received()[0].args, std::vector<std::string>{"second"});
  EXPECT_EQ(inbox.log(), std::vector<std::string>{"the activation handler failed: window gone"});
}

TEST(SingleInstanceGuard, StopEndsTheListenerWhileAClientHoldsAConnection) {
  const TempDir dir;
  const std::string path = dir.file("app.sock");
  Inbox inbox;
  vessa::SingleInstanceOptions options = quick_options(inbox);
  // Far beyond the test's time limit: only a prompt stop lets the test end.
  options.read_timeout = 10min;
  SingleInstanceGuard primary(path, inbox.handler(), options);
  ASSERT_TRUE(std::holds_alternative<SingleInstanceGuard::Primary>(primary.start({"a"}, "/")));
  const Fd client = connect_raw(path);
  // The client sends part of a message and keeps the connection open, so the primary's read could
  // wait up to the ten-minute timeout.
  send_raw(client, "/d\0\0"s);

  primary.stop();
  // Stopping in the middle of a read delivers nothing and logs nothing.
  EXPECT_TRUE(inbox.received().empty());
  EXPECT_TRUE(inbox.log().empty());
  // Nobody accepts any more: the next launch takes over.
  EXPECT_TRUE(std::holds_alternative<SingleInstanceGuard::Primary>(launch(path)));
}

TEST(SingleInstanceGuard, OverlongSocketPathRunsUnguarded) {
  const TempDir dir;
  // 120 'n' characters plus ".sock", after the temporary directory's own path, put the address
  // past the 107 bytes that sun_path holds besides its terminating NUL.
  const std::string path = dir.file(std::string(120, 'n') + ".sock");
  const Decision decision = launch(path);
  EXPECT_EQ(reason_of(decision), "the socket path " + path + " is " + std::to_string(path.size()) +
                                     " bytes long; a Unix socket address holds at most 107");
}

}  // namespace
