#include "command/child_process.h"

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>

namespace morvane::command {

SpawnSetup::SpawnSetup() {
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigaddset(&signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// Where the scheduler shares the processor out by session first (Linux's
// autogroups, in force wherever the desktop does not give each application a
// control group of its own), a child in the application's session takes
// from the application's share. A burst of a thousand commands then leaves
// the main thread, which answers every page, waiting its turn behind the
// shells for tens or hundreds of milliseconds; in sessions of their own the
// children compete with the application instead of inside it. Without a
// controlling terminal, a command that would prompt on the terminal the
// application was started from fails at once instead of waiting there unseen.
void SpawnSetup::own_session() {
  short flags = 0;
  posix_spawnattr_getflags(&attributes, &flags);
  posix_spawnattr_setflags(&attributes, static_cast<short>(flags | POSIX_SPAWN_SETSID));
}

SpawnSetup::~SpawnSetup() {
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
}

int wait_for_exit(pid_t pid, int& status) {
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace morvane::command
