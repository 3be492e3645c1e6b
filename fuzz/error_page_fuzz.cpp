// The error page around an address and an engine message, both of which a
// page or a server can choose. Input: a byte picking the kind, then the
// address, a newline, and the message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "vessa/error_page.h"
#include "vessa/html_escape.h"
#include "vessa/utf8.h"

namespace {

std::size_t count(std::string_view text, char c) {
  std::size_t n = 0;
  for (const char x : text) n += x == c ? 1 : 0;
  return n;
}

// The escaped text read back as a browser would, for the five references
// the escaper writes.
std::string unescape(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kReferences[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [reference, c] : kReferences) {
      if (text.substr(i).starts_with(reference)) {
        out += c;
        i += reference.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

std::string without_nul(std::string text) {
  std::string out;
  for (const char c : text) {
    if (c == '\0') {
      out += "\xEF\xBF\xBD";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto kind = static_cast<vessa::ErrorKind>(data[0] % 9);
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t split = rest.find('\n');
  const std::string address(rest.substr(0, split));
  const std::string detail(split == std::string_view::npos ? "" : rest.substr(split + 1));

  for (const std::string& text : {address, detail}) {
    const std::string escaped = vessa::escape_html(text);
    for (const char c : {'<', '>', '"', '\'', '\0'}) FUZZ_CHECK(count(escaped, c) == 0);
    FUZZ_CHECK(vessa::is_utf8(escaped));
    FUZZ_CHECK(unescape(escaped) == without_nul(vessa::decode_utf8_lossy(text)));
  }

  // The input adds text, never markup: the page has exactly the tags of the
  // same page around harmless text.
  const std::string page = vessa::build_error_page({kind, address, detail, data[0] >= 128});
  const std::string plain = vessa::build_error_page(
      {kind, address.empty() ? "" : "a", detail.empty() ? "" : "d", data[0] >= 128});
  FUZZ_CHECK(count(page, '<') == count(plain, '<'));
  FUZZ_CHECK(count(page, '>') == count(plain, '>'));
  FUZZ_CHECK(count(page, '"') == count(plain, '"'));
  FUZZ_CHECK(vessa::is_utf8(page));
  if (!address.empty()) FUZZ_CHECK(page.find(vessa::escape_html(address)) != std::string::npos);
  return 0;
}
