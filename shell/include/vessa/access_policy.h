// Which page may call which command. Filled in with the bridge; for now the
// policy holds nothing, so every plug-in command is refused.
#pragma once

namespace vessa {

struct AccessPolicy {};

}  // namespace vessa
