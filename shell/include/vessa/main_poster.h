// Work handed to the application's main thread from any thread, through a
// handle that may outlive the application. A worker can finish after the
// application has ended (a child process exiting while the process winds
// down); it must then find a closed handle, not a destroyed application.
#pragma once

#include <functional>
#include <memory>

namespace vessa {

class Backend;

class MainPoster {
 public:
  // Queues work for the main thread; never runs it inline. Once the
  // application has ended the work is kept, never run, until the process
  // exits: what it holds belongs to the main thread and must not be
  // released on the calling one.
  void post(std::function<void()> work) const;

  // Where the work goes; opened and closed by the application only.
  struct Target;

 private:
  friend class App;
  explicit MainPoster(std::shared_ptr<Target> target) : target_(std::move(target)) {}
  static std::shared_ptr<Target> open(Backend& backend);
  static void close(Target& target);

  std::shared_ptr<Target> target_;
};

}  // namespace vessa
