#pragma once

#include <vessa/app.h>

namespace morvane::utils {

// Builds the main window hidden from `main_window` (the program's own
// settings, or a test's), places it, then shows and focuses it. Any failure
// is fatal to the start-up.
vessa::Result<void> resolve_setup(vessa::App& app, const vessa::WindowConfig& main_window);

// Brings the main window forward (unminimized, focused); safe from any
// thread. Before the main window is shown, the request waits for it.
void show_window(vessa::App& app);

}  // namespace morvane::utils
