/*
 * Tests how window sizes, size limits and positions are fitted to a set of monitor areas. All
 * tests share one layout: a smaller panel starting at y 200, and a 2560x1440 monitor to its right
 * starting at y 0. fit_size caps each side at the largest monitor's side and raises negatives to
 * 0. fit_to_screens applies the same caps to the size fields and moves a positioned window onto
 * the nearest monitor. With no monitors, both leave their input unchanged.
 */
#include "vessa/screen_fit.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using vessa::Extent;
using vessa::ScreenArea;
using vessa::WindowConfig;

// A laptop panel at the origin and a larger monitor to its right, whose top
// edge is higher: the corners between them are on neither.
const std::vector<ScreenArea> kTwoMonitors{{0, 200, 1366, 768}, {1366, 0, 2560, 1440}};

TEST(FitSize, NoSideExceedsTheLargestMonitor) {
  struct Case {
    Extent asked;
    Extent fitted;
  };
  const Case cases[] = {
      {{800, 600}, {800, 600}},
      {{2560, 1440}, {2560, 1440}},
      {{1'000'000, 1'000'000}, {2560, 1440}},
      {{3000, 100}, {2560, 100}},
      {{-5, 20}, {0, 20}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vessa::fit_size(c.asked, kTwoMonitors), c.fitted)
        << c.asked.width << "x" << c.asked.height;
  }
}

TEST(FitSize, WithoutMonitorsTheSizeIsKept) {
  EXPECT_EQ(vessa::fit_size({1'000'000, 7}, {}), (Extent{1'000'000, 7}));
}

TEST(FitToScreens, SizesAndLimitsKeepToTheLargestMonitor) {
  WindowConfig config;
  config.width = 1'000'000;
  config.height = 500;
  config.min_width = 1'000'000;
  config.min_height = 1'000'000;
  config.max_width = 900;
  config.max_height = 1'000'000;
  vessa::fit_to_screens(config, kTwoMonitors);
  EXPECT_EQ(config.width, 2560);
  EXPECT_EQ(config.height, 500);
  EXPECT_EQ(config.min_width, 2560);
  EXPECT_EQ(config.min_height, 1440);
  // max_width 900 is already within bounds and is kept, while the oversized values drop to 2560
  // and 1440. A window without a position keeps x and y unset.
  EXPECT_EQ(config.max_width, 900);
  EXPECT_EQ(config.max_height, 1440);
  EXPECT_FALSE(config.x);
  EXPECT_FALSE(config.y);
}

TEST(FitToScreens, APositionPutsTheWindowOnTheNearestMonitor) {
  struct Case {
    std::string what;
    double x, y, width, height;
    double fitted_x, fitted_y;
  };
  // Worked numbers: the large monitor spans x 1366 to 3926 and y 0 to 1440. A far-off 800x600
  // window therefore ends at 3926-800=3126 and 1440-600=840. A window reaching past the panel's
  // right edge at 1366 is pulled back to 1366-800=566.
  const Case cases[] = {
      {"on the panel", 100, 300, 800, 600, 100, 300},
      {"reaching past the panel onto the other", 1000, 300, 800, 600, 566, 300},
      {"on the large monitor", 2000, 100, 800, 600, 2000, 100},
      {"far off to the bottom right", 1'000'000, 1'000'000, 800, 600, 3126, 840},
      {"far off to the top left", -1'000'000, -1'000'000, 800, 600, 0, 200},
      {"above the panel, left of the large monitor", 500, 0, 800, 600, 500, 200},
      {"as large as the large monitor", 5000, 5000, 2560, 1440, 1366, 0},
  };
  for (const Case& c : cases) {
    WindowConfig config;
    config.x = c.x;
    config.y = c.y;
    config.width = c.width;
    config.height = c.height;
    vessa::fit_to_screens(config, kTwoMonitors);
    EXPECT_EQ(config.x, c.fitted_x) << c.what;
    EXPECT_EQ(config.y, c.fitted_y) << c.what;
  }
}

TEST(FitToScreens, WithoutMonitorsNothingChanges) {
  WindowConfig config;
  config.x = -1'000'000;
  config.y = 1'000'000;
  config.min_width = 1'000'000;
  const WindowConfig asked = config;
  vessa::fit_to_screens(config, {});
  EXPECT_EQ(config, asked);
}

}  // namespace
