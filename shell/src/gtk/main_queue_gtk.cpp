// One idle source drains every piece of posted work, instead of one source
// per piece: a burst of answers from worker threads then costs a queue push
// each, not a source to attach, sort in and wake the loop for.
//
// The source runs at G_PRIORITY_HIGH_IDLE, the priority at which WebKit
// dispatches its own IPC and reads scheme responses. At G_PRIORITY_DEFAULT a
// steady stream of posted work would outrank both, so answers already
// finished would wait to be read and the page's next calls would wait to be
// received, for as long as the stream lasts. Input and timers still come
// first; GTK's resize and redraw (priority 110 and 120) come after.
#include <glib.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <utility>

#include "main_queue.h"

namespace vessa::gtk {

namespace {

// Work queued faster than this is run in more than one turn of the loop, so
// that WebKit's sources of the same priority get theirs in between.
constexpr auto kTurn = std::chrono::milliseconds(2);

}  // namespace

struct MainQueue::State {
  std::mutex mutex;
  std::deque<std::function<void()>> work;
  bool scheduled = false;
};

MainQueue::MainQueue() : state_(std::make_shared<State>()) {}

void MainQueue::push(std::function<void()> work) {
  bool schedule = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->work.push_back(std::move(work));
    schedule = !std::exchange(state_->scheduled, true);
  }
  if (!schedule) return;
  // The source holds the state, so work still queued when the backend goes
  // away is destroyed with the source rather than run on a dead object.
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer data) -> gboolean {
        State& state = **static_cast<std::shared_ptr<State>*>(data);
        const auto end = std::chrono::steady_clock::now() + kTurn;
        do {
          std::function<void()> next;
          {
            std::lock_guard lock(state.mutex);
            if (state.work.empty()) {
              state.scheduled = false;
              return G_SOURCE_REMOVE;
            }
            next = std::move(state.work.front());
            state.work.pop_front();
          }
          next();
        } while (std::chrono::steady_clock::now() < end);
        return G_SOURCE_CONTINUE;
      },
      new std::shared_ptr<State>(state_),
      [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
}

void MainQueue::drain() {
  std::deque<std::function<void()>> now;
  {
    std::lock_guard lock(state_->mutex);
    now.swap(state_->work);
  }
  // The idle source stays scheduled and finds the rest, if any.
  for (auto& work : now) work();
}

}  // namespace vessa::gtk
