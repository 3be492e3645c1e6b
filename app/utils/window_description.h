#pragma once

#include <vessa/window_config.h>

namespace morvane::utils {

// The main window and its web view: built hidden, shown once it is placed.
vessa::WindowConfig main_window_config();

}  // namespace morvane::utils
