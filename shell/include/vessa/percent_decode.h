// Turning the %XX escapes of a URL component back into bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vessa {

// Every "%" followed by two hex digits becomes that byte; the rest is kept
// as it is ("+" included). Nothing when a "%" does not start a full escape:
// guessing what a broken escape meant could turn one name into another.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace vessa
