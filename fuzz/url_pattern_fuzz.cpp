// A caller's URL as the access policy splits it, and URL patterns as grants
// are compiled and matched. Input: a pattern, a newline, then a URL; without
// a newline the whole input is used as both.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "vessa/url_pattern.h"

namespace {

using vessa::UrlComponent;

constexpr UrlComponent kComponents[] = {
    UrlComponent::protocol, UrlComponent::username, UrlComponent::password, UrlComponent::hostname,
    UrlComponent::port,     UrlComponent::pathname, UrlComponent::search,   UrlComponent::hash,
};

bool within(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

void check_split(std::string_view url, const std::optional<vessa::UrlParts>& parts) {
  if (!parts) return;
  FUZZ_CHECK(url.starts_with(parts->protocol) &&
             url.substr(parts->protocol.size()).starts_with(':'));
  for (const UrlComponent component : kComponents) {
    const std::string_view part = parts->get(component);
    FUZZ_CHECK(url.find(part) != std::string_view::npos);
    // A special URL without a path is given the path "/", which the text
    // need not hold at that place.
    if (!part.empty() && component != UrlComponent::pathname) FUZZ_CHECK(within(part, url));
  }
  for (const char c : parts->port) FUZZ_CHECK(c >= '0' && c <= '9');
  FUZZ_CHECK(parts->port.size() <= 5 && (parts->port == "0" || !parts->port.starts_with('0')));
  FUZZ_CHECK(parts->scheme_is(parts->protocol));
  FUZZ_CHECK(parts->host_is(parts->hostname));
}

// A pattern without wildcards that is itself a URL names that URL. Left
// out are the spellings the URL Pattern standard compares as written, so
// that they match no URL: a default port after a scheme not in lower case,
// a port with leading zeros, and a file URL's "localhost", which the URL
// parser drops.
void check_literal(std::string_view text, const vessa::UrlPattern& pattern) {
  if (text.find('*') != std::string_view::npos || text.find(":0") != std::string_view::npos) return;
  const auto parts = vessa::split_url(text);
  if (!parts) return;
  for (const char c : parts->protocol) {
    if (c >= 'A' && c <= 'Z') return;
  }
  if (parts->scheme_is("file") && !text.starts_with("file:///")) return;
  FUZZ_CHECK(pattern.matches(*parts));
}

void check_pattern(std::string_view text, std::string_view url,
                   const std::optional<vessa::UrlParts>& parts) {
  const auto pattern = vessa::UrlPattern::compile(text);
  if (!pattern) {
    FUZZ_CHECK(!pattern.error().empty());
    return;
  }
  check_literal(text, *pattern);
  const bool matched = pattern->matches(url);
  FUZZ_CHECK(matched == (parts && pattern->matches(*parts)));
  // The pattern that leaves every component open admits every URL that splits.
  static const auto any = vessa::UrlPattern::compile("*://*:*");
  FUZZ_CHECK(any.ok());
  FUZZ_CHECK(any->matches(url) == parts.has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view pattern = input.substr(0, newline);
  const std::string_view url =
      newline == std::string_view::npos ? input : input.substr(newline + 1);

  const auto parts = vessa::split_url(url);
  check_split(url, parts);
  check_pattern(pattern, url, parts);
  return 0;
}
