#pragma once

#include <filesystem>
#include <string_view>

#include "vessa/result.h"

namespace vessa {

// $XDG_DATA_HOME, else ~/.local/share, then the application identifier.
Result<std::filesystem::path> app_data_dir(std::string_view identifier);

// The user's download directory: XDG_DOWNLOAD_DIR from user-dirs.dirs (in
// $XDG_CONFIG_HOME, else ~/.config), else ~/Downloads. Nothing is created.
Result<std::filesystem::path> user_download_dir();

}  // namespace vessa
