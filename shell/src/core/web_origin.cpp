/*
 * Reduces an http or https URL to its origin text: scheme, lowercase host, and a colon and port
 * only when the port is not the scheme's default. Other schemes and malformed authorities give
 * nothing. The authority is cut at the first '/', '?' or '#', userinfo up to the last '@' is
 * dropped, and bracketed IPv6 hosts are checked apart from names.
 */
#include "vessa/web_origin.h"

#include <algorithm>
#include <cctype>

namespace vessa {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool is_host_char(unsigned char c) {
  // '%' is allowed, so a percent-encoded host passes and is kept as written apart from case.
  return std::isalnum(c) != 0 || c == '.' || c == '-' || c == '_' || c == '~' || c == '%';
}

bool is_ipv6_char(unsigned char c) {
  return std::isxdigit(c) != 0 || c == ':' || c == '.';
}

}  // namespace

std::optional<std::string> web_origin(std::string_view url) {
  // The scheme is everything before the first "://", compared without case.
  const auto separator = url.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  const std::string scheme = lower(url.substr(0, separator));
  std::string_view default_port;
  if (scheme == "https") {
    default_port = "443";
  } else if (scheme == "http") {
    default_port = "80";
  } else {
    return std::nullopt;
  }

  std::string_view authority = url.substr(separator + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }

  std::string_view host;
  std::string_view rest;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    // close == 1 refuses "[]" with nothing inside.
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    host = authority.substr(0, close + 1);
    if (!std::all_of(host.begin() + 1, host.end() - 1,
                     [](char c) { return is_ipv6_char(static_cast<unsigned char>(c)); })) {
      return std::nullopt;
    }
    rest = authority.substr(close + 1);
  } else {
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    if (host.empty() || !std::all_of(host.begin(), host.end(), [](char c) {
          return is_host_char(static_cast<unsigned char>(c));
        })) {
      return std::nullopt;
    }
  }

  std::string port;
  if (!rest.empty()) {
    if (rest.front() != ':') return std::nullopt;
    rest.remove_prefix(1);
    // More than five digits are refused before leading zeros are stripped.
    if (rest.size() > 5 ||
        !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    // Leading zeros name the same port.
    while (rest.size() > 1 && rest.front() == '0') rest.remove_prefix(1);
    // Empty only for "host:" with no digits, which counts as the default port.
    if (!rest.empty()) {
      const unsigned long number = std::stoul(std::string(rest));
      // Port 0 is refused.
      if (number == 0 || number > 65535) return std::nullopt;
      if (rest != default_port) port = ":" + std::string(rest);
    }
  }
  return scheme + "://" + lower(host) + port;
}

}  // namespace vessa
