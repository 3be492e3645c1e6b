// Reading bytes that should be UTF-8 (RFC 3629): what pages, child
// processes, the environment and other launches hand over.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vessa {

// One step through bytes that should be UTF-8: a whole well-formed sequence,
// or the longest start of one that cannot be completed (at least one byte).
// Overlong forms, surrogates and values above U+10FFFF are never well formed.
struct Utf8Step {
  std::size_t length;
  bool valid;
  char32_t code_point;  // meaningful only when valid
};

// `bytes` must not be empty.
Utf8Step next_utf8_step(std::string_view bytes);

// Where the first ill-formed sequence starts, or npos when there is none.
std::size_t first_invalid_utf8(std::string_view bytes);

bool is_utf8(std::string_view bytes);

// Replaces each ill-formed piece found by next_utf8_step with U+FFFD, so one
// broken sequence costs one replacement character, never more.
std::string decode_utf8_lossy(std::string_view bytes);

// The longest start of `bytes` that holds at most `max_chars` of the steps
// next_utf8_step takes, so a cut never splits a character.
std::string_view utf8_prefix(std::string_view bytes, std::size_t max_chars);

}  // namespace vessa
