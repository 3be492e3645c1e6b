// One thread that watches every running child of run_command: its two
// output pipes and its exit, all through one epoll set. A child then costs
// three descriptors while it runs, not a thread.
#pragma once

#include <sys/types.h>
#include <vessa/fd.h>

#include <functional>
#include <stop_token>
#include <string>

namespace morvane::command {

// What the watch saw when the child had exited and both pipes had ended
// (or, once stopped, as soon as the child had exited).
struct ChildEnd {
  bool stopped = false;
  int status = 0;  // as waitpid reports it; meaningful when !error && !stopped
  int error = 0;   // an errno from reading or waiting, else 0
  std::string out;
  std::string err;
};

// Hands a started child to the watch, which reads both pipes to their end,
// reaps the child and then calls `done` on the watch's thread. Once `stop`
// is requested the child gets SIGTERM and is answered as soon as it has
// exited, whatever still holds its output. Never fails: a child that cannot
// be watched is waited for on a thread of its own instead.
void watch_child(pid_t pid, vessa::Fd out, vessa::Fd err, std::stop_token stop,
                 std::function<void(ChildEnd)> done);

}  // namespace morvane::command
