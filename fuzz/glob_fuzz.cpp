// Window and web-view label patterns of access grants. Input: up to four
// newline-separated fields, pattern and label, then a second pattern and
// label that are also tried joined onto the first.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "vessa/glob.h"

namespace {

std::array<std::string_view, 4> fields_of(std::string_view input) {
  std::array<std::string_view, 4> fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::size_t end = i + 1 < fields.size() ? input.find('\n') : std::string_view::npos;
    fields[i] = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
  }
  return fields;
}

// What a label may hold; any other text only has to be matched or not.
bool is_label(std::string_view text) {
  for (const char c : text) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '/' || c == ':' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

std::string_view before_nul(std::string_view text) {
  return text.substr(0, text.find('\0'));
}

// Every character written escaped: a pattern for this exact text.
std::string literal_pattern(std::string_view text) {
  std::string pattern;
  for (const char c : text) {
    pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// Whether the pattern can be followed by another without the two running
// into each other: no bracket that a later "]" could close, no escape left
// waiting for a character, and no NUL that would end both.
bool stands_alone(std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '[' || pattern[i] == '\0') return false;
    if (pattern[i] == '\\' && ++i == pattern.size()) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [pattern, label, pattern2, label2] =
      fields_of(std::string_view(reinterpret_cast<const char*>(data), size));

  const bool matched = vessa::glob_match(pattern, label);
  // As with any C string, a NUL ends the pattern or the label.
  FUZZ_CHECK(matched == vessa::glob_match(before_nul(pattern), before_nul(label)));
  if (!is_label(label)) return 0;
  FUZZ_CHECK(vessa::glob_match(literal_pattern(label), label));
  FUZZ_CHECK(vessa::glob_match("*", label));
  if (matched) FUZZ_CHECK(vessa::glob_match("*" + std::string(pattern), label));

  // Two patterns that each match their part match the two parts joined:
  // no wildcard may give up on a match that a later one depends on.
  if (matched && stands_alone(pattern) && is_label(label2) && vessa::glob_match(pattern2, label2)) {
    FUZZ_CHECK(vessa::glob_match(std::string(pattern) + std::string(pattern2),
                                 std::string(label) + std::string(label2)));
  }
  return 0;
}
