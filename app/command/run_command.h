// Running a page's command line through the system shell.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvane::command {

// `ok` means the shell exited with code 0 and `text` is its standard output;
// otherwise `text` is its standard error, or the system's error text when
// the shell could not be started, waited for or read.
struct CommandOutcome {
  bool ok;
  std::string text;
};

// Runs `sh -c command_line` (sh looked up through PATH) and blocks until the
// shell has exited and both of its output streams are closed, including by
// any background process that inherited them. The child is never signalled.
CommandOutcome run_command(const std::string& command_line);

}  // namespace morvane::command
