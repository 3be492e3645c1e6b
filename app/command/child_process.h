// What every child process the commands start has in common.
#pragma once

#include <spawn.h>
#include <sys/types.h>

namespace morvane::command {

// Owns the posix_spawn settings of one start. The child always gets an
// ordinary signal set-up, whatever this process blocks or ignores: nothing
// blocked and SIGPIPE at its default, so `yes | head` ends the way it does
// in a terminal and a program the child starts inherits nothing odd.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;

  SpawnSetup();
  ~SpawnSetup();
  // Starts the child as the leader of a new session, away from the
  // application's terminal and scheduling group.
  void own_session();
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Reaps the child; 0, or the errno that waitpid failed with.
int wait_for_exit(pid_t pid, int& status);

}  // namespace morvane::command
