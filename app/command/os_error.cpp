#include "command/os_error.h"

#include <string.h>

namespace morvane::command {

namespace {

// strerror_r comes in two shapes depending on the C library's feature
// macros; overloads pick the text from whichever one is declared.
[[maybe_unused]] const char* description(int status, const char* buffer) {
  return status == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* description(const char* text, const char*) {
  return text;
}

}  // namespace

std::string os_error_text(int error_number) {
  char buffer[256] = {};
  const char* text = description(strerror_r(error_number, buffer, sizeof buffer), buffer);
  std::string result =
      text != nullptr && *text != '\0' ? text : "Unknown error " + std::to_string(error_number);
  result += " (os error ";
  result += std::to_string(error_number);
  result += ')';
  return result;
}

}  // namespace morvane::command
