// Work handed to the main thread from any thread, run in the order given.
#pragma once

#include <functional>
#include <memory>

namespace vessa::gtk {

class MainQueue {
 public:
  MainQueue();
  void push(std::function<void()> work);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vessa::gtk
