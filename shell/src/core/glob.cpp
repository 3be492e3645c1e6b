#include "vessa/glob.h"

#include <cstddef>

namespace vessa {

namespace {

constexpr auto npos = std::string_view::npos;

// Length of the bracket expression that opens `pattern`, or 0 when it is
// never closed. A "]" right after "[", "[!" or "[^" is a member, not the end.
std::size_t bracket_length(std::string_view pattern) {
  std::size_t i = 1;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) ++i;
  if (i < pattern.size() && pattern[i] == ']') ++i;
  while (i < pattern.size() && pattern[i] != ']') {
    if (pattern[i] == '\\' && i + 1 < pattern.size()) ++i;
    ++i;
  }
  return i < pattern.size() ? i + 1 : 0;
}

// `bracket` is a whole expression as measured by bracket_length.
bool bracket_admits(std::string_view bracket, char c) {
  std::string_view members = bracket.substr(1, bracket.size() - 2);
  bool negated = false;
  if (!members.empty() && (members.front() == '!' || members.front() == '^')) {
    negated = true;
    members.remove_prefix(1);
  }
  const auto u = static_cast<unsigned char>(c);
  bool found = false;
  std::size_t i = 0;
  const auto take = [&] {
    if (members[i] == '\\' && i + 1 < members.size()) ++i;
    return static_cast<unsigned char>(members[i++]);
  };
  while (i < members.size()) {
    const unsigned char low = take();
    // "-" first or last in the set stands for itself.
    if (i + 1 < members.size() && members[i] == '-') {
      ++i;
      const unsigned char high = take();
      if (low <= u && u <= high) found = true;
    } else if (low == u) {
      found = true;
    }
  }
  return found != negated;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  // Where the last "*" resumes: the pattern after it and the text position
  // it has swallowed up to. Retrying only the latest star is enough, since
  // an earlier star could only take what the later one can take as well.
  std::size_t star_p = npos;
  std::size_t star_t = 0;
  while (t < text.size()) {
    if (p < pattern.size()) {
      const char c = pattern[p];
      if (c == '*') {
        star_p = ++p;
        star_t = t;
        continue;
      }
      if (c == '?') {
        ++p;
        ++t;
        continue;
      }
      const std::size_t bracket = c == '[' ? bracket_length(pattern.substr(p)) : 0;
      if (bracket != 0) {
        if (bracket_admits(pattern.substr(p, bracket), text[t])) {
          p += bracket;
          ++t;
          continue;
        }
      } else {
        const bool escaped = c == '\\' && p + 1 < pattern.size();
        const char literal = escaped ? pattern[p + 1] : c;
        if (literal == text[t]) {
          p += escaped ? 2 : 1;
          ++t;
          continue;
        }
      }
    }
    if (star_p == npos) return false;
    p = star_p;
    t = ++star_t;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace vessa
