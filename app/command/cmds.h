#pragma once

#include <vessa/command.h>

namespace morvane::command {

// Dispatches a page's call to one of the application's native commands.
// False when the name matches none, so the shell answers "not found".
bool handle(vessa::CommandCall& call);

}  // namespace morvane::command
