#pragma once

#include <string_view>

#include "vessa/result.h"

namespace vessa {

class App;

// Plug-ins extend the shell; they are initialized in registration order once
// the event loop exists, and told about the exit before the process ends.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  virtual Result<void> initialize(App& app) = 0;
  virtual void on_exit(App&) {}
};

}  // namespace vessa
