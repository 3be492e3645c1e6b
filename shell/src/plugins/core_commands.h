#pragma once

#include "vessa/app.h"
#include "vessa/bridge.h"

namespace vessa::plugins {

// The shell's own plug-in commands (app, window, web view, event, path).
// They use only the shell's portable interface, so every backend shares them.
void register_core_commands(App& app, Bridge& bridge);

}  // namespace vessa::plugins
