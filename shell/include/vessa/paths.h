#pragma once

#include <filesystem>
#include <string_view>

#include "vessa/result.h"

namespace vessa {

// $XDG_DATA_HOME, else ~/.local/share, then the application identifier.
Result<std::filesystem::path> app_data_dir(std::string_view identifier);

}  // namespace vessa
