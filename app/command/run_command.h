// Running a page's command line through the system shell.
#pragma once

#include <cstddef>
#include <functional>
#include <stop_token>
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
// any background process that inherited them.
//
// Once `stop` is requested (the application is closing) the shell gets
// SIGTERM, the call stops waiting for whatever still holds its output and
// answers kCommandStopped as soon as the shell has ended. The shell is
// signalled at no other time, and processes it started are left to it.
CommandOutcome run_command(const std::string& command_line, std::stop_token stop = {});

// The same without waiting: the child is started by one thread that starts
// every child in turn, then watched, with every other running child, by one
// thread, which calls `done` once it has the outcome. When the child cannot
// be started, `done` is called by the starting thread.
using CommandDone = std::function<void(CommandOutcome)>;
void start_command(const std::string& command_line, CommandDone done, std::stop_token stop = {});

inline constexpr const char* kCommandStopped =
    "the command was stopped because the application is closing";

}  // namespace morvane::command
