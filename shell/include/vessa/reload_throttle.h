// Decides whether a page that lost its web process may be reloaded by
// itself: once, and not again until a quiet time has passed, so a page that
// crashes its process on every load cannot keep the machine busy forever.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace vessa {

class ReloadThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ReloadThrottle(Clock::duration window = std::chrono::seconds(60),
                          std::function<Clock::time_point()> now = &Clock::now);

  // True, and counted as a reload, when no automatic reload happened within
  // the window before now; false otherwise (the caller leaves the page as it
  // is and the user reloads).
  bool allow();

 private:
  Clock::duration window_;
  std::function<Clock::time_point()> now_;
  std::optional<Clock::time_point> last_;
};

}  // namespace vessa
