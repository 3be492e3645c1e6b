/*
 * Formats an OS error number as text, such as the system message followed by " (os error 2)" for
 * 2, with "Unknown error N" when the system message is empty.
 */
#include "vessa/os_error.h"

#include <system_error>

namespace vessa {

std::string os_error_description(int error_number) {
  std::string text = std::system_category().message(error_number);
  return text.empty() ? "Unknown error " + std::to_string(error_number) : text;
}

std::string os_error_text(int error_number) {
  return os_error_description(error_number) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace vessa
