#include "command/lazy_worker.h"

#include <system_error>
#include <thread>
#include <utility>

namespace morvane::command {

LazyWorker::LazyWorker(std::function<void()> body) : body_(std::move(body)) {}

bool LazyWorker::ensure_running() {
  std::lock_guard lock(mutex_);
  if (running_) return true;
  // Detached: the queues it serves outlive every caller and are never torn
  // down, so there is nothing to join at exit.
  try {
    std::thread(body_).detach();
  } catch (const std::system_error&) {
    return false;
  }
  running_ = true;
  return true;
}

}  // namespace morvane::command
