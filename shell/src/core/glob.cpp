#include "vessa/glob.h"

#include <fnmatch.h>

#include <string>

namespace vessa {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Cut where the C library will stop reading, so the backslash count
  // below looks at the end the library sees.
  std::string wanted(pattern.substr(0, pattern.find('\0')));
  // The C library lets a pattern that ends in a lone backslash match
  // nothing; here that backslash stands for itself.
  const std::size_t kept = wanted.find_last_not_of('\\');
  const std::size_t trailing = wanted.size() - (kept == std::string::npos ? 0 : kept + 1);
  if (trailing % 2 == 1) wanted += '\\';
  // With POSIXLY_CORRECT set the C library reads "[^" as a set holding "^",
  // which would admit the very labels the pattern means to keep out. No
  // label holds "[", "^" or "!", so writing "[!" everywhere changes nothing
  // else a label can meet.
  for (std::size_t at = wanted.find("[^"); at != std::string::npos; at = wanted.find("[^", at)) {
    wanted[++at] = '!';
  }
  // No FNM_PATHNAME or FNM_PERIOD: "/" and a leading "." are characters
  // like any other in a label.
  return ::fnmatch(wanted.c_str(), std::string(text).c_str(), 0) == 0;
}

}  // namespace vessa
