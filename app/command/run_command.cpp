#include "command/run_command.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vessa/fd.h>
#include <vessa/os_error.h>
#include <vessa/utf8.h>

#include <array>
#include <atomic>
#include <utility>

#include "command/child_process.h"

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

// Reads both streams to their ends, whichever has data first, so a child
// that fills one pipe never waits on us while we wait on the other. Gives up
// early once `wake` (if open) becomes readable.
int drain(Fd& out, Fd& err, const Fd& wake, std::string& out_bytes, std::string& err_bytes) {
  std::array<char, 65536> buffer;
  while (out || err) {
    std::array<pollfd, 3> watched{};
    nfds_t count = 0;
    std::array<std::pair<Fd*, std::string*>, 2> targets{};
    for (auto [fd, bytes] : {std::pair{&out, &out_bytes}, std::pair{&err, &err_bytes}}) {
      if (!*fd) continue;
      watched[count] = pollfd{fd->get(), POLLIN, 0};
      targets[count] = {fd, bytes};
      ++count;
    }
    // Last, after the streams: `targets` lines up with the first entries.
    if (wake) watched[count++] = pollfd{wake.get(), POLLIN, 0};
    if (::poll(watched.data(), count, -1) < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (wake && watched[count - 1].revents != 0) return 0;
    if (wake) --count;
    for (nfds_t i = 0; i < count; ++i) {
      if (watched[i].revents == 0) continue;
      const ssize_t got = ::read(watched[i].fd, buffer.data(), buffer.size());
      if (got > 0) {
        targets[i].second->append(buffer.data(), static_cast<std::size_t>(got));
      } else if (got == 0) {
        targets[i].first->reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        return errno;
      }
    }
  }
  return 0;
}

// Waits for the child to end but leaves it unreaped, so that its pid cannot
// yet be taken by another process while something may still signal it.
int wait_without_reaping(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Runs on whichever thread requests the stop.
struct StopChild {
  pid_t pid;
  int wake;
  std::atomic<bool>* stopped;
  void operator()() const noexcept {
    stopped->store(true);
    ::kill(pid, SIGTERM);
    ::eventfd_write(wake, 1);
  }
};

}  // namespace

CommandOutcome run_command(const std::string& command_line, std::stop_token stop) {
  // A C argument ends at its first NUL; running only the part before it would
  // run a different command from the one the page sent.
  if (command_line.find('\0') != std::string::npos) {
    return {false, "cannot run sh: the command line contains a NUL byte"};
  }
  if (stop.stop_requested()) return {false, kCommandStopped};
  Pipe out;
  Pipe err;
  if (const int error = open_pipe(out); error != 0) return {false, os_error_text(error)};
  if (const int error = open_pipe(err); error != 0) return {false, os_error_text(error)};
  // A process the shell left in the background may hold the streams open
  // for long after a stop, so the stop has to wake the reading itself.
  Fd wake;
  if (stop.stop_possible()) {
    wake.reset(::eventfd(0, EFD_CLOEXEC));
    if (!wake) return {false, os_error_text(errno)};
  }

  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err.write.get(), STDERR_FILENO);

  char sh[] = "sh";
  char dash_c[] = "-c";
  std::string script = command_line;
  char* argv[] = {sh, dash_c, script.data(), nullptr};
  pid_t pid = 0;
  if (const int error = ::posix_spawnp(&pid, sh, &setup.actions, &setup.attributes, argv, environ);
      error != 0) {
    return {false, os_error_text(error)};
  }
  // Only the child may hold the write ends, or the streams never end.
  out.write.reset();
  err.write.reset();

  std::string out_bytes;
  std::string err_bytes;
  std::atomic<bool> stopped{false};
  int read_error = 0;
  int wait_error = 0;
  {
    // Unregistered (waiting out a call in flight) before the child is reaped.
    const std::stop_callback on_stop(stop, StopChild{pid, wake.get(), &stopped});
    read_error = drain(out.read, err.read, wake, out_bytes, err_bytes);
    // Whatever happened while reading, the child is reaped before answering.
    out.read.reset();
    err.read.reset();
    wait_error = wait_without_reaping(pid);
  }
  int status = 0;
  if (wait_error == 0) wait_error = wait_for_exit(pid, status);
  if (stopped.load()) return {false, kCommandStopped};
  if (read_error != 0) return {false, os_error_text(read_error)};
  if (wait_error != 0) return {false, os_error_text(wait_error)};

  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    return {true, vessa::decode_utf8_lossy(out_bytes)};
  }
  return {false, vessa::decode_utf8_lossy(err_bytes)};
}

}  // namespace morvane::command
