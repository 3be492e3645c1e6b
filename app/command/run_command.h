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

// One step through bytes that should be UTF-8: a whole well-formed sequence,
// or the longest start of one that cannot be completed (at least one byte).
struct Utf8Step {
  std::size_t length;
  bool valid;
  char32_t code_point;  // meaningful only when valid
};

// `bytes` must not be empty.
Utf8Step next_utf8_step(std::string_view bytes);

// Replaces each ill-formed piece found by next_utf8_step with U+FFFD, so one
// broken sequence costs one replacement character, never more.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace morvane::command
