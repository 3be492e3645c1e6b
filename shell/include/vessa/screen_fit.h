// Keeps the sizes and positions a window is given to what the screens can
// show. A size far beyond every monitor only costs memory (the platform
// allocates surfaces for it) and a position off every monitor hides the
// window from the user.
#pragma once

#include <cstdint>
#include <span>

#include "vessa/window_config.h"

namespace vessa {

// One monitor's rectangle in the desktop's coordinates (logical pixels).
struct ScreenArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  bool operator==(const ScreenArea&) const = default;
};

struct Extent {
  double width = 0;
  double height = 0;

  bool operator==(const Extent&) const = default;
};

// A window's size, no larger on either side than the largest monitor's.
// With no monitor known the size is kept.
Extent fit_size(Extent size, std::span<const ScreenArea> screens);

// The configuration's size, its minimum and maximum sizes fitted as
// fit_size does, and its position (when both x and y are given) moved so
// that the window lies on the monitor its corner is on, or the nearest one.
void fit_to_screens(WindowConfig& config, std::span<const ScreenArea> screens);

}  // namespace vessa
