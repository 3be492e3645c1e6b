// A thread that serves a queue for the rest of the process, started when the
// first piece of work arrives rather than when the queue is made: a session
// that never runs a command never pays for the thread.
#pragma once

#include <functional>
#include <mutex>

namespace morvane::command {

class LazyWorker {
 public:
  // `body` runs on the thread and is expected never to return while the
  // queue it serves may still get work.
  explicit LazyWorker(std::function<void()> body);

  // Starts the thread unless it already runs. False when no thread could be
  // had; the next call tries again.
  bool ensure_running();

 private:
  std::mutex mutex_;
  std::function<void()> body_;
  bool running_ = false;
};

}  // namespace morvane::command
