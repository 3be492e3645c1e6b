#pragma once

#include <vessa/app.h>

#include <string_view>

namespace morvane::utils {

// The main window's settings; compact JSON built into the program.
std::string_view window_description();

// Builds the main window hidden, places it, then shows and focuses it.
// Any failure is fatal to the start-up.
vessa::Result<void> resolve_setup(vessa::App& app, std::string_view description);
inline vessa::Result<void> resolve_setup(vessa::App& app) {
  return resolve_setup(app, window_description());
}

// Brings the main window forward (unminimized, focused); safe from any
// thread. Before the main window is shown, the request waits for it.
void show_window(vessa::App& app);

}  // namespace morvane::utils
