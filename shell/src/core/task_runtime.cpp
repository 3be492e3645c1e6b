#include "vessa/task_runtime.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace vessa {

namespace {

// A worker with nothing to do waits this long for another task before its
// thread ends; a burst of calls then reuses threads instead of making each.
constexpr auto kLinger = std::chrono::seconds(10);

}  // namespace

// spawn() is called on the main thread for every background call a page
// makes, so it only queues the task. Threads are made by a launcher thread
// of the runtime's own, as many as there are tasks waiting for one, and a
// thread that finished a task takes the next waiting one.
struct TaskRuntime::State {
  std::mutex mutex;
  std::condition_variable idle;    // running reached 0
  std::condition_variable work;    // a task waits for a free thread
  std::condition_variable launch;  // more tasks wait than threads are free
  std::deque<std::function<void()>> waiting;
  std::size_t running = 0;  // spawned and not yet ended, waiting ones included
  std::size_t free_workers = 0;
  std::size_t starting_workers = 0;
  bool launcher_started = false;
  bool closed = false;  // the runtime is gone; the launcher ends once nothing waits
  std::stop_source stop;
};

namespace {

void run_task(std::function<void()>& task) {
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
}

template <class State>
void serve(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  --state->starting_workers;
  for (;;) {
    if (state->waiting.empty()) {
      ++state->free_workers;
      const bool more =
          state->work.wait_for(lock, kLinger, [&] { return !state->waiting.empty(); });
      --state->free_workers;
      if (!more) return;
    }
    std::function<void()> task = std::move(state->waiting.front());
    state->waiting.pop_front();
    lock.unlock();
    run_task(task);
    lock.lock();
    if (--state->running == 0) state->idle.notify_all();
  }
}

template <class State>
void launch(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->launch.wait(lock, [&] {
      return state->waiting.size() > state->free_workers + state->starting_workers ||
             (state->closed && state->waiting.empty());
    });
    if (state->waiting.size() <= state->free_workers + state->starting_workers) return;
    ++state->starting_workers;
    lock.unlock();
    try {
      std::thread([state] { serve(state); }).detach();
      lock.lock();
    } catch (const std::system_error& e) {
      // Out of threads for now: the tasks wait for one that is running to
      // finish, and the launcher tries again when the next task comes.
      std::fprintf(stderr, "vessa: cannot start a task thread: %s\n", e.what());
      lock.lock();
      --state->starting_workers;
      state->launch.wait(lock);
    }
  }
}

}  // namespace

TaskRuntime::TaskRuntime() : state_(std::make_shared<State>()) {}

TaskRuntime::~TaskRuntime() {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  state_->launch.notify_all();
}

void TaskRuntime::spawn(std::function<void()> task) {
  bool start_launcher = false;
  {
    std::lock_guard lock(state_->mutex);
    ++state_->running;
    state_->waiting.push_back(std::move(task));
    if (state_->free_workers > 0) {
      state_->work.notify_one();
    } else {
      state_->launch.notify_one();
    }
    start_launcher = !std::exchange(state_->launcher_started, true);
  }
  // The one thread the caller makes, on the first task.
  if (start_launcher) std::thread([state = state_] { launch(state); }).detach();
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
