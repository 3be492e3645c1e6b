// The "asset" scheme: local files addressed as asset://localhost/ followed
// by the percent-encoded absolute path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vessa/result.h"

namespace vessa {

// The file path an asset URL names, or the reason it names none.
Result<std::filesystem::path> local_file_path(std::string_view url);

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
  std::uint64_t length() const { return last - first + 1; }
};

// Reads a single-range "bytes=" header against a file of the given size.
// Nothing when the header is absent or malformed (serve the whole file);
// an error when the range cannot be satisfied (answer 416).
Result<std::optional<ByteRange>> parse_range_header(std::string_view header, std::uint64_t size);

}  // namespace vessa
