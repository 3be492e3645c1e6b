#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>

namespace vessa {

// Runs every task on a thread of its own at once: no limit, so a slow task
// never holds up another. spawn() only hands the task over; threads are
// made elsewhere and reused for the next task, and end by themselves after
// a while with nothing to do.
class TaskRuntime {
 public:
  TaskRuntime();
  // Does not wait: a task keeps what it needs alive until it ends. Call
  // stop() first for an orderly end.
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  void spawn(std::function<void()> task);
  std::size_t running() const;
  // Waits until no task runs (tests and orderly shutdown).
  void wait_idle();

  // Requested once the application is ending; long tasks watch it (or
  // register a std::stop_callback on it) and wind down.
  std::stop_token stop_token() const;
  // Asks every task to stop and waits up to `patience` for all of them to
  // end; false when some still run afterwards. Nothing of an ended task,
  // its captures included, is left running when this returns true.
  bool stop(std::chrono::milliseconds patience);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vessa
