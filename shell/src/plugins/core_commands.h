#pragma once

#include "vessa/app_config.h"
#include "vessa/bridge.h"

namespace vessa::plugins {

// The shell's own plug-in commands (app, window, web view, event, path).
// They use only the shell's portable interface, so every backend shares them.
// Registering them needs no application, so that their argument reading can
// be run on its own (Bridge::read_plugin_arguments).
void register_core_commands(const AppConfig& config, Bridge& bridge);

}  // namespace vessa::plugins
