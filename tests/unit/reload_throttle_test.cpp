#include "vessa/reload_throttle.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Clock = vessa::ReloadThrottle::Clock;

TEST(ReloadThrottle, OnceThenNotAgainWithinTheWindow) {
  Clock::time_point now{};
  vessa::ReloadThrottle throttle(60s, [&] { return now; });
  struct Step {
    Clock::duration advance;
    bool allowed;
  };
  // A crash loop: the first crash reloads, the ones right after do not, and
  // the window counts from the reload, not from the refused crashes.
  const Step steps[] = {{0s, true}, {1s, false},  {30s, false}, {28s, false},
                        {1s, true}, {59s, false}, {1s, true},   {10min, true}};
  int i = 0;
  for (const Step& step : steps) {
    now += step.advance;
    EXPECT_EQ(throttle.allow(), step.allowed) << "step " << i++;
  }
}

TEST(ReloadThrottle, ThrottlesAreIndependent) {
  Clock::time_point now{};
  vessa::ReloadThrottle first(60s, [&] { return now; });
  vessa::ReloadThrottle second(60s, [&] { return now; });
  EXPECT_TRUE(first.allow());
  EXPECT_TRUE(second.allow());
  EXPECT_FALSE(first.allow());
}

}  // namespace
