#include "vessa/html_escape.h"

#include "vessa/utf8.h"

namespace vessa {

std::string escape_html(std::string_view text) {
  const std::string decoded = decode_utf8_lossy(text);
  std::string out;
  out.reserve(decoded.size());
  for (const char c : decoded) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '\0':
        // The HTML parser would drop or replace it anyway; say so visibly.
        out += "\xEF\xBF\xBD";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace vessa
