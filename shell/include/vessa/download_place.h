// Where a download that a page starts is saved: a new file of its own in
// the user's download directory, never one that exists already.
#pragma once

#include <filesystem>
#include <string_view>

#include "vessa/result.h"

namespace vessa {

// The user's download directory, created if it is missing. A download
// directory that is the home directory itself (as user-dirs.dirs says when
// the user has no such directory) is replaced by ~/Downloads, so that
// downloads never land among the user's dot files.
Result<std::filesystem::path> prepare_download_dir();

// Creates an empty file for a download suggested as `suggested` in `dir`,
// under the cleaned name, or that name with " (1)", " (2)" and so on when it
// is taken, and returns its path. The file is created exclusively, so two
// downloads never share a name and nothing is ever overwritten. The engine
// keeps the data in the file's name with `partial_suffix` appended until it
// is complete; a name is taken only while that one is free too, and both fit
// the file system's limit on names.
Result<std::filesystem::path> reserve_download_file(const std::filesystem::path& dir,
                                                    std::string_view suggested,
                                                    std::string_view partial_suffix);

}  // namespace vessa
