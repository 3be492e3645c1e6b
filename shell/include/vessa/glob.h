// Shell-style wildcards for window and web-view labels in access grants,
// matched by the C library's fnmatch.
#pragma once

#include <string_view>

namespace vessa {

// "*" matches any run of characters (including none and including "/"),
// "?" exactly one, "[...]" one character of a set with "a-z" ranges, negated
// by a leading "!" or "^". A backslash makes the next character literal; a
// "[" without its closing "]" is an ordinary character. Matching is
// case-sensitive, so the pattern "main" admits the label "main" only. Labels
// are ASCII letters, digits, "-", "/", ":" and "_"; as for any C string, a
// NUL byte ends the pattern or the text.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace vessa
