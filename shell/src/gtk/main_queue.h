// Work handed to the main thread from any thread, run in the order given.
#pragma once

#include <functional>
#include <memory>

namespace vessa::gtk {

class MainQueue {
 public:
  MainQueue();
  void push(std::function<void()> work);
  // Runs, on the main thread and in order, the work queued at this moment;
  // what that work queues in turn waits for the usual turn.
  void drain();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vessa::gtk
