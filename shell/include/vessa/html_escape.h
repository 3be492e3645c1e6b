// Text placed into HTML that the shell builds itself.
#pragma once

#include <string>
#include <string_view>

namespace vessa {

// The text as HTML character data or a quoted attribute value: the five
// characters that could end either ("&", "<", ">", '"', "'") become
// references, and bytes that are not UTF-8 become U+FFFD, so no input can
// open markup or change how the rest of the document decodes.
std::string escape_html(std::string_view text);

}  // namespace vessa
