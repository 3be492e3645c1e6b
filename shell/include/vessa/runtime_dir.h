// A per-user directory for sockets and locks, out of other users' reach.
#pragma once

#include <filesystem>

#include "vessa/result.h"

namespace vessa {

// $XDG_RUNTIME_DIR when it names a directory that belongs to this user and
// that nobody else may enter. Otherwise `fallback_parent`/vessa-<uid>,
// created with mode 0700 when missing; it fails when what is found there is
// not such a directory, because another user who owns or can write into it
// could then take over what is kept in it.
Result<std::filesystem::path> user_runtime_dir(
    const std::filesystem::path& fallback_parent = "/tmp");

}  // namespace vessa
