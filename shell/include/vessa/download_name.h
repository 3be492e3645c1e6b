// Turning the file name a server suggests for a download into one that is
// safe to create in the download directory. The suggestion is chosen by
// whoever runs the server, so it may try to climb out of the directory,
// hide the file, spoof its type with control or direction characters, or
// exceed what the file system accepts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vessa {

// The name used when nothing usable is left of a suggestion.
inline constexpr std::string_view kFallbackDownloadName = "download";

// The last path component of `suggested` that names something, with
// ill-formed UTF-8, control characters and direction overrides replaced by
// '_', and leading dots and blanks removed. Never empty; never "." or "..".
std::string clean_download_name(std::string_view suggested);

// Where the extension of `name` starts (its last '.', or ".tar." before a
// compression suffix), or name.size() when it has none worth keeping.
std::size_t extension_start(std::string_view name);

// `name` cut to at most `max_bytes` bytes at a character boundary, with its
// extension kept whole when there is room for it and some of the stem. For
// `number` > 0 the name gets " (number)" before the extension, the stem
// shortened as far as needed to make room. `name` must be well-formed UTF-8
// (as clean_download_name returns); the result is empty only when
// `max_bytes` is smaller than its first character.
std::string numbered_file_name(std::string_view name, unsigned number, std::size_t max_bytes);

}  // namespace vessa
