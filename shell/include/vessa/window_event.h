// What happens to a window, as its handlers see it.
#pragma once

#include <cstdint>
#include <variant>

namespace vessa {

// Signed coordinates, so a window may sit at a negative position.
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

namespace window_event {
struct Resized {
  PhysicalSize size;
};
struct Moved {
  PhysicalPosition position;
};
struct CloseRequested {};
// The application passes this to the window's handlers first, then forgets the window, which may
// end the application.
struct Destroyed {};
struct Focused {
  bool focused = false;
};
// Defaults to 1, meaning no scaling.
struct ScaleFactorChanged {
  double scale_factor = 1;
};
}  // namespace window_event

using WindowEvent =
    std::variant<window_event::Resized, window_event::Moved, window_event::CloseRequested,
                 window_event::Destroyed, window_event::Focused, window_event::ScaleFactorChanged>;

}  // namespace vessa
