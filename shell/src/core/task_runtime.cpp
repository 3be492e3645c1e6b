#include "vessa/task_runtime.h"

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

namespace vessa {

struct TaskRuntime::State {
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t running = 0;
  std::stop_source stop;
};

TaskRuntime::TaskRuntime() : state_(std::make_shared<State>()) {}

TaskRuntime::~TaskRuntime() = default;

void TaskRuntime::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(state_->mutex);
    ++state_->running;
  }
  std::thread([state = state_, task = std::move(task)]() mutable {
    try {
      task();
    } catch (const std::exception& e) {
      // A failing task ends alone; the runtime and every other task go on.
      std::fprintf(stderr, "vessa: background task failed: %s\n", e.what());
    } catch (...) {
      // Anything else escaping the thread would end the whole process.
      std::fprintf(stderr, "vessa: background task failed\n");
    }
    // What the task holds goes before it counts as ended, so that a wait for
    // the end also waits for its captures.
    task = nullptr;
    std::lock_guard lock(state->mutex);
    if (--state->running == 0) state->idle.notify_all();
  }).detach();
}

std::size_t TaskRuntime::running() const {
  std::lock_guard lock(state_->mutex);
  return state_->running;
}

std::stop_token TaskRuntime::stop_token() const {
  return state_->stop.get_token();
}

bool TaskRuntime::stop(std::chrono::milliseconds patience) {
  state_->stop.request_stop();
  std::unique_lock lock(state_->mutex);
  return state_->idle.wait_for(lock, patience, [&] { return state_->running == 0; });
}

void TaskRuntime::wait_idle() {
  std::unique_lock lock(state_->mutex);
  state_->idle.wait(lock, [&] { return state_->running == 0; });
}

}  // namespace vessa
