#include "command/run_command.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vessa/fd.h>
#include <vessa/os_error.h>
#include <vessa/utf8.h>

#include <array>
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
// that fills one pipe never waits on us while we wait on the other.
int drain(Fd& out, Fd& err, std::string& out_bytes, std::string& err_bytes) {
  std::array<char, 65536> buffer;
  while (out || err) {
    std::array<pollfd, 2> watched{};
    nfds_t count = 0;
    std::array<std::pair<Fd*, std::string*>, 2> targets{};
    for (auto [fd, bytes] : {std::pair{&out, &out_bytes}, std::pair{&err, &err_bytes}}) {
      if (!*fd) continue;
      watched[count] = pollfd{fd->get(), POLLIN, 0};
      targets[count] = {fd, bytes};
      ++count;
    }
    if (::poll(watched.data(), count, -1) < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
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

}  // namespace

CommandOutcome run_command(const std::string& command_line) {
  // A C argument ends at its first NUL; running only the part before it would
  // run a different command from the one the page sent.
  if (command_line.find('\0') != std::string::npos) {
    return {false, "cannot run sh: the command line contains a NUL byte"};
  }
  Pipe out;
  Pipe err;
  if (const int error = open_pipe(out); error != 0) return {false, os_error_text(error)};
  if (const int error = open_pipe(err); error != 0) return {false, os_error_text(error)};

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
  const int read_error = drain(out.read, err.read, out_bytes, err_bytes);
  // Whatever happened while reading, the child is reaped before answering.
  out.read.reset();
  err.read.reset();
  int status = 0;
  const int wait_error = wait_for_exit(pid, status);
  if (read_error != 0) return {false, os_error_text(read_error)};
  if (wait_error != 0) return {false, os_error_text(wait_error)};

  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    return {true, vessa::decode_utf8_lossy(out_bytes)};
  }
  return {false, vessa::decode_utf8_lossy(err_bytes)};
}

}  // namespace morvane::command
