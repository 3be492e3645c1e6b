#include "vessa/main_poster.h"

#include <mutex>
#include <vector>

#include "vessa/backend.h"

namespace vessa {

struct MainPoster::Target {
  // Held while posting, so that closing waits for a post in progress.
  std::mutex mutex;
  Backend* backend = nullptr;
};

namespace {

// Work posted too late. Reachable until the process exits, so leak checkers
// do not count it as lost.
void keep_until_exit(std::function<void()> work) {
  static auto* const mutex = new std::mutex;
  static auto* const kept = new std::vector<std::function<void()>>;
  std::lock_guard lock(*mutex);
  kept->push_back(std::move(work));
}

}  // namespace

std::shared_ptr<MainPoster::Target> MainPoster::open(Backend& backend) {
  auto target = std::make_shared<Target>();
  target->backend = &backend;
  return target;
}

void MainPoster::close(Target& target) {
  std::lock_guard lock(target.mutex);
  target.backend = nullptr;
}

void MainPoster::post(std::function<void()> work) const {
  {
    std::lock_guard lock(target_->mutex);
    if (target_->backend != nullptr) return target_->backend->post(std::move(work));
  }
  keep_until_exit(std::move(work));
}

}  // namespace vessa
