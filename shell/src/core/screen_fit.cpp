/*
 * Keeps window sizes and positions within the available monitors. Sizes are clamped per axis to
 * the largest width and the largest height among all monitors, which may come from different ones.
 * A position given in full is moved onto the monitor nearest its top-left corner. Both entry
 * points leave their input as it is when no monitors are given.
 */
#include "vessa/screen_fit.h"

#include <algorithm>
#include <limits>

namespace vessa {

namespace {

Extent largest(std::span<const ScreenArea> screens) {
  Extent most;
  for (const ScreenArea& screen : screens) {
    most.width = std::max(most.width, double(screen.width));
    most.height = std::max(most.height, double(screen.height));
  }
  return most;
}

// A negative size becomes 0.
double clamp_side(double side, double most) {
  return std::clamp(side, 0.0, most);
}

// How far a point is from a monitor, squared; zero on it.
double distance_squared(double x, double y, const ScreenArea& screen) {
  // Example: a screen spanning x 0 to 1920 and a point at x 2000 gives dx 80; a point inside gives
  // 0.
  const double dx = std::max({double(screen.x) - x, 0.0, x - (double(screen.x) + screen.width)});
  const double dy = std::max({double(screen.y) - y, 0.0, y - (double(screen.y) + screen.height)});
  return dx * dx + dy * dy;
}

const ScreenArea& nearest(double x, double y, std::span<const ScreenArea> screens) {
  const ScreenArea* best = &screens.front();
  // Ties keep the earlier monitor. front() needs a non-empty span, which the callers ensure.
  double best_distance = std::numeric_limits<double>::infinity();
  for (const ScreenArea& screen : screens) {
    const double d = distance_squared(x, y, screen);
    if (d < best_distance) {
      best = &screen;
      best_distance = d;
    }
  }
  return *best;
}

// The window's corner such that as much of the window as fits lies on
// [start, start + length).
double clamp_corner(double corner, double side, std::int32_t start, std::int32_t length) {
  // Example: start 0, length 1920, side 800 limits the corner to 0..1120; a side of 2500 gives
  // last 0, pinning the corner to the start.
  const double last = double(start) + std::max(0.0, double(length) - side);
  return std::clamp(corner, double(start), last);
}

}  // namespace

Extent fit_size(Extent size, std::span<const ScreenArea> screens) {
  if (screens.empty()) return size;
  const Extent most = largest(screens);
  return {clamp_side(size.width, most.width), clamp_side(size.height, most.height)};
}

void fit_to_screens(WindowConfig& config, std::span<const ScreenArea> screens) {
  if (screens.empty()) return;
  const Extent most = largest(screens);
  const auto fit = [](double& side, double limit) { side = clamp_side(side, limit); };
  const auto fit_optional = [](std::optional<double>& side, double limit) {
    if (side) *side = clamp_side(*side, limit);
  };
  fit(config.width, most.width);
  fit(config.height, most.height);
  fit_optional(config.min_width, most.width);
  fit_optional(config.min_height, most.height);
  fit_optional(config.max_width, most.width);
  fit_optional(config.max_height, most.height);
  // Runs after the sizes are clamped, so the fitted width and height decide how far the corner may
  // go.
  if (config.x && config.y) {
    const ScreenArea& screen = nearest(*config.x, *config.y, screens);
    config.x = clamp_corner(*config.x, config.width, screen.x, screen.width);
    config.y = clamp_corner(*config.y, config.height, screen.y, screen.height);
  }
}

}  // namespace vessa
