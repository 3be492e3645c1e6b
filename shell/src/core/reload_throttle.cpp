/*
 * Allows at most one reload per window, timed by an injected clock.
 */
#include "vessa/reload_throttle.h"

#include <utility>

namespace vessa {

ReloadThrottle::ReloadThrottle(Clock::duration window, std::function<Clock::time_point()> now)
    : window_(window), now_(std::move(now)) {}

bool ReloadThrottle::allow() {
  const Clock::time_point now = now_();
  // The first call always passes; a refused call leaves last_ unchanged.
  if (last_ && now - *last_ < window_) return false;
  last_ = now;
  return true;
}

}  // namespace vessa
