// Reading bytes that should be UTF-8, as child processes and the
// environment hand them over.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvane::command {

// One step through bytes that should be UTF-8: a whole well-formed sequence,
// or the longest start of one that cannot be completed (at least one byte).
struct Utf8Step {
  std::size_t length;
  bool valid;
  char32_t code_point;  // meaningful only when valid
};

// `bytes` must not be empty.
Utf8Step next_utf8_step(std::string_view bytes);

// Replaces each ill-formed piece found by next_utf8_step with U+FFFD, so one
// broken sequence costs one replacement character, never more.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace morvane::command
