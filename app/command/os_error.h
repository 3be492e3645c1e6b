// The wording used wherever a failed system call reaches a page.
#pragma once

#include <string>

namespace morvane::command {

// The system's own description of `error_number` followed by
// " (os error N)", e.g. "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

}  // namespace morvane::command
