/*
 * Parses a semantic version string, major.minor.patch with an optional -pre-release and +build
 * part, into a SemanticVersion, refusing any text left over. read_number consumes one decimal
 * component from the front of the view, and valid_identifiers checks each dot-separated tail.
 */
#include <charconv>

#include "vessa/app_config.h"

namespace vessa {

namespace {

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Dot-separated non-empty identifiers; numeric ones in a pre-release may not
// have leading zeros.
bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    // find gives npos for the last part; min turns that into the end of the text.
    const std::size_t end = std::min(text.find('.', start), text.size());
    const std::string_view part = text.substr(start, end - start);
    if (part.empty()) return false;
    bool numeric = true;
    for (char c : part) {
      if (!is_identifier_char(c)) return false;
      numeric = numeric && c >= '0' && c <= '9';
    }
    // "rc.01" is refused as a pre-release, while build metadata "001" passes.
    if (numeric && numeric_without_leading_zero && part.size() > 1 && part[0] == '0') return false;
    if (end == text.size()) return true;
    start = end + 1;
  }
}

bool read_number(std::string_view& text, std::uint64_t& out) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  // from_chars takes no sign and fails on a value too large for 64 bits, so such a component is
  // invalid.
  const auto [stop, ec] = std::from_chars(begin, end, out);
  if (ec != std::errc() || stop == begin) return false;
  // "0" passes; "01" is refused.
  if (stop - begin > 1 && *begin == '0') return false;
  text.remove_prefix(static_cast<std::size_t>(stop - begin));
  return true;
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  const std::string original(text);
  const auto invalid = [&] { return fail("invalid semantic version \"" + original + "\""); };
  SemanticVersion version;
  if (!read_number(text, version.major) || !text.starts_with('.')) return invalid();
  text.remove_prefix(1);
  if (!read_number(text, version.minor) || !text.starts_with('.')) return invalid();
  text.remove_prefix(1);
  if (!read_number(text, version.patch)) return invalid();
  if (text.starts_with('-')) {
    // The pre-release runs up to the first '+'. Example: "1.2.3-rc.1+b5" gives pre-release "rc.1"
    // and build "b5".
    const std::size_t end = std::min(text.find('+'), text.size());
    version.pre_release = std::string(text.substr(1, end - 1));
    if (!valid_identifiers(version.pre_release, true)) return invalid();
    text.remove_prefix(end);
  }
  if (text.starts_with('+')) {
    // A second '+' in the rest fails the identifier check.
    version.build_metadata = std::string(text.substr(1));
    if (!valid_identifiers(version.build_metadata, false)) return invalid();
    text = {};
  }
  // Catches trailing text such as "1.2.3x".
  if (!text.empty()) return invalid();
  return version;
}

}  // namespace vessa
