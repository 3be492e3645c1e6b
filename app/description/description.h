#pragma once

#include <vessa/description.h>

namespace morvane::description {

// The complete application description. Throws when it cannot be built;
// it is built once, on a thread of its own, before the shell starts.
vessa::AppDescription build_description();

vessa::AppConfig build_config();

}  // namespace morvane::description
