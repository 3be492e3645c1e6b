// The wording of a failed system call.
#pragma once

#include <string>

namespace vessa {

// The system's own description of `error_number`, e.g. "No such file or
// directory"; "Unknown error N" for a number it has none for.
std::string os_error_description(int error_number);

// What pages and files are told: the description followed by
// " (os error N)", e.g. "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

}  // namespace vessa
