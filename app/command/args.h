// Taking a command's arguments out of a page's call.
#pragma once

#include <vessa/command.h>
#include <vessa/result.h>

#include <string>
#include <string_view>

namespace morvane::command {

// The string stored under `key`, or the complete argument error the page is
// answered with ("invalid args `key` for command `command`: ...").
vessa::Result<std::string> string_arg(const vessa::Payload& payload, std::string_view command,
                                      std::string_view key);

// How a JSON value that is not a string is named in a type-mismatch detail,
// e.g. "integer `5`" or "floating point `2.0`".
std::string describe_json_value(const nlohmann::json& value);

}  // namespace morvane::command
