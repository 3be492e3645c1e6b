// The origin of a web address in the one spelling the shell keys state by.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vessa {

// "scheme://host[:port]" for an http or https address: scheme and host in
// lower case, user information dropped, the scheme's default port left out.
// Nothing for any other scheme or a malformed address; such pages have no
// origin that a remembered decision could belong to.
std::optional<std::string> web_origin(std::string_view url);

}  // namespace vessa
