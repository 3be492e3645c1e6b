// Whole-file writes that readers never see half done.
#pragma once

#include <filesystem>
#include <string>

#include "vessa/result.h"

namespace vessa {

// Writes `text` to a temporary file beside `target` (creating the directory
// if needed), flushes it to the disk and renames it over `target`.
Result<void> replace_file(const std::filesystem::path& target, const std::string& text);

}  // namespace vessa
