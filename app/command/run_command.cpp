#include "command/run_command.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vessa/fd.h>
#include <vessa/os_error.h>
#include <vessa/utf8.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

#include "command/child_process.h"
#include "command/child_watch.h"
#include "command/lazy_worker.h"

extern char** environ;

namespace morvane::command {

namespace {

using vessa::Fd;
using vessa::os_error_text;

struct Pipe {
  Fd read;
  Fd write;
};

// A pipe end that landed on 0, 1 or 2 (because the application runs with one
// of them closed) would be clobbered by the child's own redirections, so both
// ends are moved above them. Close-on-exec from the start keeps other threads'
// children from inheriting the write end and holding our EOF hostage.
int open_pipe(Pipe& pipe) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
  Fd read_end(ends[0]);
  Fd write_end(ends[1]);
  for (Fd* end : {&read_end, &write_end}) {
    if (end->get() > STDERR_FILENO) continue;
    const int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return errno;
    end->reset(moved);
  }
  pipe.read = std::move(read_end);
  pipe.write = std::move(write_end);
  return 0;
}

CommandOutcome outcome_of(ChildEnd end) {
  if (end.stopped) return {false, kCommandStopped};
  if (end.error != 0) return {false, os_error_text(end.error)};
  if (WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) {
    return {true, vessa::decode_utf8_lossy(end.out)};
  }
  return {false, vessa::decode_utf8_lossy(end.err)};
}

// Starts the child now, on the calling thread.
void start_now(const std::string& command_line, CommandDone done, std::stop_token stop) {
  // A C argument ends at its first NUL; running only the part before it would
  // run a different command from the one the page sent.
  if (command_line.find('\0') != std::string::npos) {
    return done({false, "cannot run sh: the command line contains a NUL byte"});
  }
  if (stop.stop_requested()) return done({false, kCommandStopped});
  Pipe out;
  Pipe err;
  if (const int error = open_pipe(out); error != 0) return done({false, os_error_text(error)});
  if (const int error = open_pipe(err); error != 0) return done({false, os_error_text(error)});

  SpawnSetup setup;
  setup.own_session();
  posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err.write.get(), STDERR_FILENO);

  char sh[] = "sh";
  char dash_c[] = "-c";
  std::string script = command_line;
  char* argv[] = {sh, dash_c, script.data(), nullptr};
  pid_t pid = 0;
  if (const int error = ::posix_spawnp(&pid, sh, &setup.actions, &setup.attributes, argv, environ);
      error != 0) {
    return done({false, os_error_text(error)});
  }
  // Only the child may hold the write ends, or the streams never end.
  out.write.reset();
  err.write.reset();
  watch_child(pid, std::move(out.read), std::move(err.read), std::move(stop),
              [done = std::move(done)](ChildEnd end) { done(outcome_of(std::move(end))); });
}

// Children are started one after another by one thread. Started from as
// many threads as there are calls, a burst of a thousand would put a
// thousand shells on the run queue at once, and every other thread of the
// application, the main thread first, would wait its turn behind them.
class Starter {
 public:
  static Starter& shared() {
    // Never destroyed: a call may still be queued while the process exits.
    static Starter* const instance = new Starter();
    return *instance;
  }

  // False when no thread could be had for it.
  bool queue(std::function<void()> start) {
    if (!worker_.ensure_running()) return false;
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(start));
    ready_.notify_one();
    return true;
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return !queued_.empty(); });
      std::function<void()> start = std::move(queued_.front());
      queued_.pop_front();
      lock.unlock();
      start();
      start = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queued_;
  LazyWorker worker_{[this] { run(); }};
};

}  // namespace

void start_command(const std::string& command_line, CommandDone done, std::stop_token stop) {
  auto shared_done = std::make_shared<CommandDone>(std::move(done));
  const bool queued = Starter::shared().queue([command_line, shared_done, stop] {
    start_now(command_line, std::move(*shared_done), stop);
  });
  if (!queued) start_now(command_line, std::move(*shared_done), std::move(stop));
}

CommandOutcome run_command(const std::string& command_line, std::stop_token stop) {
  std::promise<CommandOutcome> outcome;
  std::future<CommandOutcome> ended = outcome.get_future();
  start_command(
      command_line, [&outcome](CommandOutcome result) { outcome.set_value(std::move(result)); },
      std::move(stop));
  return ended.get();
}

}  // namespace morvane::command
