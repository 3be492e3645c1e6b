#include "command/cmds.h"

namespace morvane::command {

bool handle(vessa::CommandCall&) {
  // No native command is offered to pages yet.
  return false;
}

}  // namespace morvane::command
