#pragma once

#include <vessa/description.h>
#include <vessa/window_config.h>

#include <functional>
#include <optional>

namespace morvane {

// Runs the application until it ends and returns the exit status for main;
// a failed start-up ends the process at once with status 101.
int run();

// What a test build may replace; the shipped program uses the defaults.
struct Launch {
  std::optional<vessa::WindowConfig> main_window;
  std::function<vessa::AppDescription()> describe;
};
int run_with(Launch launch);

}  // namespace morvane
