#pragma once

#include <string_view>

namespace vessa {

// The media type served for a file, by its extension (case-insensitive);
// "application/octet-stream" when the extension is unknown.
std::string_view media_type_for_path(std::string_view path);

}  // namespace vessa
