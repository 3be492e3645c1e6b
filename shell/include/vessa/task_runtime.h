#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace vessa {

// Runs every task on a thread of its own at once: no queue and no limit, so
// a slow task never holds up another. Threads that finish end by themselves.
class TaskRuntime {
 public:
  TaskRuntime();
  // Does not wait: a task keeps what it needs alive until it ends.
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  void spawn(std::function<void()> task);
  std::size_t running() const;
  // Waits until no task runs (tests and orderly shutdown).
  void wait_idle();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vessa
