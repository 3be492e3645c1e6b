/*
 * Runs xdg-open with the URL as its only argument and its standard input, output and error on
 * /dev/null, then waits for it to exit. A spawn or wait failure, a nonzero exit code, a killing
 * signal or any other wait status each becomes a failure naming xdg-open; only exit code 0
 * succeeds.
 */
#include "command/open_url.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vessa/os_error.h>

#include "command/child_process.h"

extern char** environ;

namespace morvane::command {

vessa::Result<void> open_url(const std::string& url) {
  // The opener would otherwise see only the part before the NUL.
  if (url.find('\0') != std::string::npos) {
    return vessa::fail("cannot run xdg-open: the URL contains a NUL byte");
  }
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  char opener[] = "xdg-open";
  // argv needs writable char pointers, so the URL is copied into a local string whose buffer lives
  // until the spawn call returns.
  std::string argument = url;
  char* argv[] = {opener, argument.data(), nullptr};
  pid_t pid = 0;
  if (const int error =
          ::posix_spawnp(&pid, opener, &setup.actions, &setup.attributes, argv, environ);
      error != 0) {
    return vessa::fail("cannot run xdg-open: " + vessa::os_error_text(error));
  }

  int status = 0;
  if (const int error = wait_for_exit(pid, status); error != 0) {
    return vessa::fail("cannot wait for xdg-open: " + vessa::os_error_text(error));
  }
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return vessa::fail("xdg-open exited with status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    return vessa::fail("xdg-open was killed by signal " + std::to_string(WTERMSIG(status)));
  }
  // Reached only for a status that reports neither a normal exit nor a signal.
  return vessa::fail("xdg-open ended with wait status " + std::to_string(status));
}

}  // namespace morvane::command
