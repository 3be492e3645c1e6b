#pragma once

#include <vessa/app.h>
#include <vessa/store.h>

#include <memory>
#include <optional>

namespace morvane::utils {

inline constexpr const char* kStateFile = "app_data.json";

// Saved state as read back: a malformed entry counts as absent.
struct SavedState {
  double width = 0;
  double height = 0;
  std::optional<std::pair<double, double>> position;
  bool fullscreen = false;
  bool maximized = false;
};
SavedState read_saved_state(const vessa::Store& store);

// Places the hidden main window where it was last seen, then attaches the
// recorder that keeps the store up to date on every move and resize.
vessa::Result<void> restore_window_state(vessa::App& app,
                                         const std::shared_ptr<vessa::Window>& window,
                                         const vessa::WindowConfig& config);

// Rounds halves away from zero and clamps into the target's range.
std::int32_t to_position(double value);
std::uint32_t to_size(double value);

}  // namespace morvane::utils
