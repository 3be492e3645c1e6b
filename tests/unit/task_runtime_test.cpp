#include "vessa/task_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Only bounds a wait that would otherwise hang when the runtime is broken;
// nothing asserts on how long anything takes.
constexpr auto kPatience = 30s;

// A gate tasks pass through: each reports that it arrived, then waits until
// the test opens the gate. Shared ownership keeps it valid for tasks that
// are still blocked if the test gives up on them.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  int left = 0;
  bool open = false;

  void pass() {
    std::unique_lock lock(mutex);
    ++arrived;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
    ++left;
  }

  bool wait_for_arrivals(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kPatience, [&] { return arrived >= count; });
  }

  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

TEST(TaskRuntime, RunsEveryTaskAtOnceWithoutALimit) {
  constexpr int kTasks = 50;
  vessa::TaskRuntime runtime;
  auto gate = std::make_shared<Gate>();
  for (int i = 0; i < kTasks; ++i) runtime.spawn([gate] { gate->pass(); });

  // Every task is inside its body at the same time: a queue or a pool of
  // fewer threads would leave some waiting behind the blocked ones.
  const bool all_arrived = gate->wait_for_arrivals(kTasks);
  if (!all_arrived) gate->release();
  ASSERT_TRUE(all_arrived) << "only " << gate->arrived << " of " << kTasks << " tasks started";
  EXPECT_EQ(runtime.running(), static_cast<std::size_t>(kTasks));

  gate->release();
  runtime.wait_idle();
  EXPECT_EQ(runtime.running(), 0u);
  std::lock_guard lock(gate->mutex);
  EXPECT_EQ(gate->left, kTasks);
}

TEST(TaskRuntime, WaitIdleReturnsAtOnceWithNothingToWaitFor) {
  vessa::TaskRuntime runtime;
  runtime.wait_idle();
  EXPECT_EQ(runtime.running(), 0u);
}

TEST(TaskRuntime, WaitIdleWaitsForEveryTaskAndCanBeRepeated) {
  vessa::TaskRuntime runtime;
  std::atomic<int> done = 0;
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int i = 0; i < 20; ++i) {
      runtime.spawn([&done] {
        std::this_thread::yield();
        ++done;
      });
    }
    runtime.wait_idle();
    EXPECT_EQ(done.load(), round * 20);
    EXPECT_EQ(runtime.running(), 0u);
  }
}

TEST(TaskRuntime, WaitIdleCoversTasksSpawnedByTasks) {
  // Each task starts the next before it ends, so the runtime is never idle
  // in between; wait_idle must not return before the last of the chain.
  constexpr int kDepth = 30;
  vessa::TaskRuntime runtime;
  std::atomic<int> ran = 0;
  std::function<void(int)> step = [&](int remaining) {
    ++ran;
    if (remaining > 1) runtime.spawn([&step, remaining] { step(remaining - 1); });
  };
  runtime.spawn([&step] { step(kDepth); });
  runtime.wait_idle();
  EXPECT_EQ(ran.load(), kDepth);
}

TEST(TaskRuntime, AThrowingTaskDoesNotStopTheOthers) {
  constexpr int kTasks = 30;
  vessa::TaskRuntime runtime;
  std::atomic<int> completed = 0;
  for (int i = 0; i < kTasks; ++i) {
    runtime.spawn([&completed, i] {
      // Exceptions of several kinds, std and not, interleaved with normal tasks.
      switch (i % 5) {
        case 1:
          throw std::runtime_error("task " + std::to_string(i) + " failed");
        case 2:
          throw std::logic_error("bad state");
        case 3:
          throw 42;
        default:
          ++completed;
      }
    });
  }
  runtime.wait_idle();
  EXPECT_EQ(runtime.running(), 0u);
  EXPECT_EQ(completed.load(), kTasks - 3 * kTasks / 5);

  // The runtime still takes work after its tasks failed.
  runtime.spawn([&completed] { ++completed; });
  runtime.wait_idle();
  EXPECT_EQ(completed.load(), kTasks - 3 * kTasks / 5 + 1);
}

TEST(TaskRuntime, TaskOutlivesTheRuntime) {
  auto gate = std::make_shared<Gate>();
  auto finished = std::make_shared<Gate>();
  {
    vessa::TaskRuntime runtime;
    runtime.spawn([gate, finished] {
      gate->pass();
      finished->pass();
    });
    ASSERT_TRUE(gate->wait_for_arrivals(1));
  }  // destroyed while its task is blocked: the destructor must not wait
  gate->release();
  const bool ended = finished->wait_for_arrivals(1);
  finished->release();
  EXPECT_TRUE(ended);
}

}  // namespace
