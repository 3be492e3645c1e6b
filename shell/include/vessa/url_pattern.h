// URL patterns in the constructor-string form of the WHATWG URL Pattern
// standard ("https://*", "asset://localhost/*"), and the absolute-URL
// splitter they are matched against.
//
// Only the part of the pattern syntax that access grants use is accepted:
// per component, literal text and "*" wildcards. Named groups, regular
// expressions, "{...}" groups, modifiers and escapes are refused when the
// pattern is compiled rather than half-understood, because a pattern that
// matched more than its author meant would open commands to pages.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "vessa/result.h"

namespace vessa {

enum class UrlComponent : std::size_t {
  protocol,
  username,
  password,
  hostname,
  port,
  pathname,
  search,
  hash,
};

// An absolute URL cut into the components a pattern is matched against. The
// views point into the text given to split_url. The protocol, and the
// hostname when `special` is set, keep the letter case they were written
// in: the URL parser would have lowercased them, so compare them without
// regard to ASCII case.
struct UrlParts {
  std::string_view protocol;
  std::string_view username;
  std::string_view password;
  std::string_view hostname;  // IPv6 addresses keep their brackets
  std::string_view port;      // empty for the scheme's default port
  std::string_view pathname;
  std::string_view search;  // without the "?"
  std::string_view hash;    // without the "#"
  bool special = false;     // http, https, ws, wss, ftp or file

  std::string_view get(UrlComponent component) const;
  // Compared the way the URL parser would see them: the scheme always
  // without regard to ASCII case, the host so only for special schemes.
  bool scheme_is(std::string_view scheme) const;
  bool host_is(std::string_view host) const;
};

// Splits a URL as the engine serializes it (an origin such as
// "https://host:8443" counts as that URL with the path "/"). Nothing when
// the text is not an absolute URL; a caller deciding access then has nothing
// to grant, which is the safe outcome for "null" and other opaque origins.
// Host names are taken as written: no IDNA, no IPv4 or IPv6 normalisation,
// since the engine only hands over URLs that are already in canonical form.
std::optional<UrlParts> split_url(std::string_view url);

class UrlPattern {
 public:
  // Defaults follow the URL Pattern standard for a constructor string:
  // username and password absent become "*"; a hostname without a port means the
  // scheme's default port only (write ":*" for any port). On top of that,
  // a path that is absent, empty or "/" and a query or fragment that is
  // absent or empty become "*", so "https://*" admits every page of every
  // host served on port 443.
  static Result<UrlPattern> compile(std::string_view text);

  bool matches(std::string_view url) const;
  bool matches(const UrlParts& url) const;

  // The component's pattern after defaults and canonicalisation.
  const std::string& component(UrlComponent which) const {
    return components_[static_cast<std::size_t>(which)];
  }

 private:
  UrlPattern() = default;

  std::array<std::string, 8> components_;
};

}  // namespace vessa
