#pragma once

#include <vessa/app.h>

namespace morvane::utils {

// Places the hidden main window where it was last seen.
vessa::Result<void> restore_window_state(vessa::App& app, vessa::Window& window,
                                         const vessa::WindowConfig& config);

}  // namespace morvane::utils
