// Where the user's files go on this desktop: the home directory, the XDG
// base directories and the download directory. Nothing here creates a
// directory.
#pragma once

#include <filesystem>
#include <string_view>

#include "vessa/result.h"

namespace vessa {

// $HOME. A relative or empty value anchors nothing and counts as unset.
Result<std::filesystem::path> home_dir();

enum class XdgBaseDir { data, config, cache };

// $XDG_DATA_HOME, $XDG_CONFIG_HOME or $XDG_CACHE_HOME, else ~/.local/share,
// ~/.config or ~/.cache. A relative value is invalid and ignored.
Result<std::filesystem::path> xdg_base_dir(XdgBaseDir which);

// The data directory, then the application identifier.
Result<std::filesystem::path> app_data_dir(std::string_view identifier);

// The user's download directory: XDG_DOWNLOAD_DIR from user-dirs.dirs (in
// the config directory), else ~/Downloads.
Result<std::filesystem::path> user_download_dir();

}  // namespace vessa
