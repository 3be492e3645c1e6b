#include "command/run_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using morvane::command::CommandOutcome;
using morvane::command::kCommandStopped;
using morvane::command::run_command;
using namespace std::chrono_literals;

// Only bounds waits that would otherwise hang on a broken implementation;
// nothing asserts on how long a command takes.
constexpr auto kPatience = 60s;

const std::string kReplacement = "\xEF\xBF\xBD";

using testsupport::TempDir;

// Runs the command line on a thread of its own, so that a hang shows up as
// a failed wait instead of a stuck test. The thread is detached: if the wait
// gives up, the test fails and the thread is left behind.
std::shared_future<CommandOutcome> start(const std::string& line, std::stop_token stop = {}) {
  auto promise = std::make_shared<std::promise<CommandOutcome>>();
  std::shared_future<CommandOutcome> future = promise->get_future().share();
  std::thread([promise, line, stop] { promise->set_value(run_command(line, stop)); }).detach();
  return future;
}

bool finished(const std::shared_future<CommandOutcome>& future) {
  return future.wait_for(0s) == std::future_status::ready;
}

std::optional<CommandOutcome> run_with_patience(const std::string& line) {
  auto future = start(line);
  if (future.wait_for(kPatience) != std::future_status::ready) return std::nullopt;
  return future.get();
}

// A named pipe that a command line reads one line from before it goes on,
// so the test decides when each child may finish.
class Gate {
 public:
  explicit Gate(fs::path path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  }
  ~Gate() { open(); }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  std::string wait_command() const { return "read line < '" + path_.string() + "'"; }

  // Waits for the reader to arrive, then lets it through. False when no
  // reader came within the patience bound.
  bool open() {
    if (opened_) return true;
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < give_up) {
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        const bool written = ::write(fd, "go\n", 3) == 3;
        ::close(fd);
        opened_ = written;
        return written;
      }
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

 private:
  fs::path path_;
  bool opened_ = false;
};

class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    if (const char* old = ::getenv("PATH")) old_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() {
    if (old_) {
      ::setenv("PATH", old_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  std::optional<std::string> old_;
};

struct Case {
  std::string line;
  bool ok;
  std::string text;
};

void expect_outcomes(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto outcome = run_with_patience(c.line);
    ASSERT_TRUE(outcome) << "no answer";
    EXPECT_EQ(outcome->ok, c.ok);
    EXPECT_EQ(outcome->text, c.text);
  }
}

TEST(RunCommand, AnswersStdoutOnSuccessAndStderrOtherwise) {
  const std::vector<Case> cases = {
      {"echo hello", true, "hello\n"},
      {"echo out; exit 3", false, ""},
      {"echo err >&2; exit 0", true, ""},
      {"echo out; echo err >&2; exit 0", true, "out\n"},
      {"echo out; echo err >&2; exit 2", false, "err\n"},
      {"echo err >&2; false", false, "err\n"},
      {"echo out; echo dying >&2; kill -KILL $$", false, "dying\n"},
      {"printf '  both ends kept  \\n\\n'", true, "  both ends kept  \n\n"},
      {"", true, ""},
      {"printf '\\377\\376'", true, kReplacement + kReplacement},
      {"printf 'a\\342\\202b'", true, "a" + kReplacement + "b"},
      {"printf '\\355\\240\\200'", true, kReplacement + kReplacement + kReplacement},
      {"printf 'ok \\360\\237\\230\\200'", true, "ok \xF0\x9F\x98\x80"},
      {"printf 'bad \\300\\257' >&2; exit 1", false, "bad " + kReplacement + kReplacement},
      {std::string("echo cut\0; echo rest", 20), false,
       "cannot run sh: the command line contains a NUL byte"},
  };
  expect_outcomes(cases);
}

TEST(RunCommand, HandsTheWholeLineToTheShell) {
  TempDir dir;
  const std::string file = (dir.path() / "kept").string();
  const std::vector<Case> cases = {
      {"echo abc | tr a-z A-Z", true, "ABC\n"},
      {"echo one; echo two; echo three", true, "one\ntwo\nthree\n"},
      {"X=21; echo $((X * 2)) \"$X\"", true, "42 21\n"},
      {"echo hidden > /dev/null; echo shown", true, "shown\n"},
      {"echo quiet 2>/dev/null >&2; (echo merged >&2) 2>&1", true, "merged\n"},
      {"echo saved > '" + file + "' && cat < '" + file + "'", true, "saved\n"},
      {"false || echo fallback", true, "fallback\n"},
      {"printf '%s|' \"a  b\" 'c\"d' \\*", true, "a  b|c\"d|*|"},
      {"exit 7 | true", true, ""},
  };
  expect_outcomes(cases);
}

TEST(RunCommand, ReadsMegabytesOnBothStreamsWithoutStalling) {
  // 8 MiB is far beyond what a pipe buffers, so reading one stream to its
  // end before the other, or waiting for the exit first, blocks for good.
  constexpr std::size_t kSize = 8u << 20;
  const std::string fill = "head -c 8388608 /dev/zero | tr '\\0' ";
  const std::vector<Case> cases = {
      {"", true, std::string(kSize, 'o')},
      {"", false, std::string(kSize, 'e')},
      {"", true, std::string(kSize, 'o')},
  };
  const std::vector<std::string> lines = {
      fill + "e >&2; " + fill + "o",
      fill + "o; " + fill + "e >&2; exit 1",
      "(" + fill + "o) & (" + fill + "e >&2) & wait",
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const auto outcome = run_with_patience(lines[i]);
    ASSERT_TRUE(outcome) << "no answer";
    EXPECT_EQ(outcome->ok, cases[i].ok);
    EXPECT_EQ(outcome->text.size(), cases[i].text.size());
    EXPECT_TRUE(outcome->text == cases[i].text) << "the collected bytes differ";
  }
}

TEST(RunCommand, WaitsForABackgroundProcessThatKeepsTheOutputOpen) {
  TempDir dir;
  Gate gate(dir.path() / "gate");
  const fs::path pid_file = dir.path() / "shell.pid";
  const auto future = start("echo first; (" + gate.wait_command() + "; echo second) & echo $$ > '" +
                            pid_file.string() + "'");

  // Wait for the shell itself to be finished: gone, or a zombie that the
  // command has not reaped yet.
  std::string pid;
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  bool shell_ended = false;
  while (!shell_ended && std::chrono::steady_clock::now() < give_up) {
    std::ifstream(pid_file) >> pid;
    if (!pid.empty()) {
      std::string stat_line;
      std::getline(std::ifstream("/proc/" + pid + "/stat"), stat_line);
      const auto close_paren = stat_line.rfind(')');
      shell_ended = stat_line.empty() ||
                    (close_paren != std::string::npos && stat_line.size() > close_paren + 2 &&
                     stat_line[close_paren + 2] == 'Z');
    }
    if (!shell_ended) std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(shell_ended) << "the shell did not finish";

  // Its background child still holds stdout, so there is no answer yet. This
  // can only ever catch an early answer; a correct one is never ready here.
  EXPECT_NE(future.wait_for(200ms), std::future_status::ready);

  ASSERT_TRUE(gate.open()) << "the background process never reached its gate";
  ASSERT_EQ(future.wait_for(kPatience), std::future_status::ready);
  const CommandOutcome outcome = future.get();
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.text, "first\nsecond\n");
}

TEST(RunCommand, ConcurrentCallsFinishEachOnItsOwn) {
  constexpr int kCalls = 8;
  TempDir dir;
  std::vector<std::unique_ptr<Gate>> gates;
  std::vector<std::shared_future<CommandOutcome>> futures;
  for (int i = 0; i < kCalls; ++i) {
    gates.push_back(std::make_unique<Gate>(dir.path() / ("gate" + std::to_string(i))));
    const std::string id = std::to_string(i);
    // Odd calls fail, so each answer's kind and text are its own.
    const std::string finish =
        i % 2 == 0 ? "echo done-" + id : "echo failed-" + id + " >&2; exit 1";
    futures.push_back(
        start("echo start-" + id + "; " + gates.back()->wait_command() + "; " + finish));
  }

  // Released in reverse order of starting: no call may depend on a child of
  // another call (through an inherited pipe, say) to finish.
  for (int i = kCalls - 1; i >= 0; --i) {
    SCOPED_TRACE(i);
    for (int j = 0; j < i; ++j)
      EXPECT_FALSE(finished(futures[j])) << "call " << j << " ended early";
    ASSERT_TRUE(gates[i]->open()) << "call " << i << " never reached its gate";
    ASSERT_EQ(futures[i].wait_for(kPatience), std::future_status::ready);
    const CommandOutcome outcome = futures[i].get();
    const std::string id = std::to_string(i);
    if (i % 2 == 0) {
      EXPECT_TRUE(outcome.ok);
      EXPECT_EQ(outcome.text, "start-" + id + "\ndone-" + id + "\n");
    } else {
      EXPECT_FALSE(outcome.ok);
      EXPECT_EQ(outcome.text, "failed-" + id + "\n");
    }
  }
}

std::set<int> open_fds() {
  std::set<int> fds;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    fds.insert(std::stoi(entry.path().filename().string()));
  }
  return fds;
}

TEST(RunCommand, ChildrenDoNotInheritThePipesOfOtherCalls) {
  TempDir dir;
  Gate gate(dir.path() / "gate");
  const fs::path started = dir.path() / "started";
  // The first call sets up what watches every child, once per process.
  ASSERT_TRUE(run_with_patience("true"));
  const std::set<int> before = open_fds();
  const auto pending = start("echo ready; : > '" + started.string() + "'; " + gate.wait_command());

  // Once the pending call's child is running and the call has let go of the
  // write ends, the test process holds three more descriptors: the read ends
  // and the handle on the child's exit.
  std::set<int> gained;
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < give_up) {
    gained.clear();
    if (fs::exists(started)) {
      for (int fd : open_fds()) {
        if (!before.contains(fd)) gained.insert(fd);
      }
      if (gained.size() == 3) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(gained.size(), 3u) << "the pending call did not settle";

  std::string probe = "for n in";
  for (int fd : gained) probe += " " + std::to_string(fd);
  probe += "; do [ -e /proc/$$/fd/$n ] && echo inherited $n; done; true";
  const auto outcome = run_with_patience(probe);
  EXPECT_TRUE(gate.open());
  ASSERT_TRUE(outcome) << "no answer";
  EXPECT_TRUE(outcome->ok);
  EXPECT_EQ(outcome->text, "");
  ASSERT_EQ(pending.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(pending.get().text, "ready\n");
}

TEST(RunCommand, LeavesStandardInputAsTheApplicationsOwn) {
  TempDir dir;
  const fs::path input = dir.path() / "input";
  std::ofstream(input) << "from the application's input\n";

  const int saved = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  const int replacement = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(replacement, 0);
  ASSERT_EQ(::dup2(replacement, STDIN_FILENO), STDIN_FILENO);
  ::close(replacement);
  const auto outcome = run_with_patience("cat");
  if (saved >= 0) {
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
  } else {
    ::close(STDIN_FILENO);
  }

  ASSERT_TRUE(outcome) << "no answer";
  EXPECT_TRUE(outcome->ok);
  EXPECT_EQ(outcome->text, "from the application's input\n");
}

// The shell reports its pid, process group and session as the kernel has
// them; a leader of its own session has all three equal.
TEST(RunCommand, StartsEachCommandInASessionOfItsOwn) {
  const auto outcome = run_with_patience(
      "read -r pid name state parent group session rest < /proc/$$/stat; "
      "echo \"$$ $pid $group $session\"");
  ASSERT_TRUE(outcome) << "no answer";
  ASSERT_TRUE(outcome->ok) << outcome->text;
  std::istringstream fields(outcome->text);
  long shell = 0, pid = 0, group = 0, session = 0;
  ASSERT_TRUE(fields >> shell >> pid >> group >> session) << outcome->text;
  EXPECT_EQ(pid, shell);
  EXPECT_EQ(group, shell);
  EXPECT_EQ(session, shell);
  EXPECT_NE(session, static_cast<long>(::getsid(0)));
}

TEST(RunCommand, EndsWithAnErrorOnceStopped) {
  TempDir dir;
  Gate gate(dir.path() / "gate");
  struct StopCase {
    const char* name;
    std::string line;  // creates the file {started} once it runs
    bool stop_first;
  };
  const StopCase cases[] = {
      {"a long foreground command", ": > {started}; sleep 30", false},
      {"a background process holding the output",
       "(: > {started}; " + gate.wait_command() + "; echo late) & wait", false},
      {"stopped before it started", ": > {started}; sleep 30", true},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path started = dir.path() / (std::string(c.name) + ".started");
    std::stop_source source;
    if (c.stop_first) source.request_stop();
    std::string line = "echo early; " + c.line;
    line.replace(line.find("{started}"), 9, "'" + started.string() + "'");
    const auto future = start(line, source.get_token());
    if (!c.stop_first) {
      const auto give_up = std::chrono::steady_clock::now() + kPatience;
      while (!fs::exists(started) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(1ms);
      }
      ASSERT_TRUE(fs::exists(started)) << "the command never started";
    }
    source.request_stop();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready) << "the command did not stop";
    EXPECT_FALSE(future.get().ok);
    EXPECT_EQ(future.get().text, kCommandStopped);
    EXPECT_EQ(fs::exists(started), !c.stop_first);
  }
}

TEST(RunCommand, AnswersTheSystemsErrorWhenTheShellCannotStart) {
  TempDir dir;
  const fs::path empty = dir.path() / "empty";
  const fs::path unusable = dir.path() / "unusable";
  fs::create_directory(empty);
  fs::create_directory(unusable);
  std::ofstream(unusable / "sh") << "#!/bin/sh\necho should not run\n";
  fs::permissions(unusable / "sh", fs::perms::owner_read | fs::perms::owner_write);

  const std::vector<std::pair<fs::path, std::string>> cases = {
      {empty, "No such file or directory (os error 2)"},
      {unusable, "Permission denied (os error 13)"},
  };
  for (const auto& [path, error] : cases) {
    SCOPED_TRACE(path);
    ScopedPath scoped(path.string());
    const CommandOutcome outcome = run_command("echo should not run");
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.text, error);
  }
}

}  // namespace
