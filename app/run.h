#pragma once

#include <vessa/description.h>

#include <functional>
#include <string_view>

namespace morvane {

// Starts the application and never returns: the process ends with the
// event loop, or with status 101 when the start-up fails.
[[noreturn]] void run();

// What a test build may replace; the shipped program uses the defaults.
struct Launch {
  std::string_view window_description;
  std::function<vessa::AppDescription()> describe;
};
[[noreturn]] void run_with(Launch launch);

}  // namespace morvane
