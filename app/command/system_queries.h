// Short questions a page may ask about the machine it runs on.
#pragma once

#include <vessa/result.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace morvane::command {

// The variable's value from this process's environment. Fails with
// "environment variable not found" (also for an empty name or one holding a
// NUL) or, when the value is not UTF-8, with the value quoted and escaped.
vessa::Result<std::string> get_env_var(const std::string& name);

// `bytes` in double quotes with quotes, backslashes and control characters
// escaped, and each byte outside valid UTF-8 as \xHH.
std::string quote_bytes(std::string_view bytes);

// Directory of /proc/self/exe as the kernel reports it, without a trailing
// "/" (except for the root itself).
vessa::Result<std::string> get_exe_dir();

// A loopback TCP port that was free a moment ago; nothing keeps it reserved.
vessa::Result<std::uint16_t> find_port();

}  // namespace morvane::command
