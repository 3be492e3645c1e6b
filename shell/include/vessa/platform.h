// The backend of the platform this build of the shell targets.
#pragma once

#include <memory>

#include "vessa/backend.h"

namespace vessa {

std::unique_ptr<Backend> platform_backend();

}  // namespace vessa
