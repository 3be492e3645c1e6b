/*
 * Matches URLs against a reduced URL Pattern dialect in which "*" is the only wildcard.
 * UrlPattern::compile refuses the unsupported syntax, lets ConstructorParser split the constructor
 * string into eight optional fields, widens an open path, query or fragment to "*", drops a
 * written default port, then canonicalizes each field and fills any still unset one with "*".
 * split_url cuts a concrete URL into UrlParts, normalizing its port and file host, and matches
 * compares each component with wildcard_match, folding case for the scheme and for hosts of
 * special URLs. Fields and components_ are indexed by UrlComponent value through slot, so the
 * enumerators must run from 0 to 7.
 */
#include "vessa/url_pattern.h"

#include <algorithm>
#include <utility>

namespace vessa {

namespace {

constexpr auto npos = std::string_view::npos;
// Number of UrlComponent values; compile and matches cast each index below it back to a
// UrlComponent.
constexpr std::size_t kComponentCount = 8;

struct SpecialScheme {
  std::string_view name;
  std::string_view default_port;  // empty: the scheme has none
};

// Default ports are spelled as canonical_port produces them, without leading zeros, so they can be
// compared as text.
constexpr std::array<SpecialScheme, 6> kSpecialSchemes{{
    {"ftp", "21"},
    {"file", ""},
    {"http", "80"},
    {"https", "443"},
    {"ws", "80"},
    {"wss", "443"},
}};

// Turns a component into its index in Fields and in components_.
std::size_t slot(UrlComponent component) {
  return static_cast<std::size_t>(component);
}

char ascii_lower(char c) {
  // ASCII only and independent of locale; every other byte, including those of UTF-8 sequences,
  // comes back unchanged.
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_scheme_char(char c) {
  return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
}
bool is_printable_ascii(char c) {
  const auto u = static_cast<unsigned char>(c);
  // The unsigned cast puts bytes from 0x80 up above the range, so space, control characters, DEL
  // and every non-ASCII byte are rejected.
  return u > 0x20 && u < 0x7f;
}

bool same_text(std::string_view a, std::string_view b, bool fold) {
  if (!fold) return a == b;
  // Texts of different lengths are never equal, folded or not.
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::size_t find_text(std::string_view haystack, std::string_view needle, bool fold) {
  const auto found = std::search(
      haystack.begin(), haystack.end(), needle.begin(), needle.end(),
      [fold](char x, char y) { return fold ? ascii_lower(x) == ascii_lower(y) : x == y; });
  // An empty needle is found at offset 0 even in an empty haystack, where std::search returns the
  // end iterator; this lets the empty piece between two adjacent stars match anywhere.
  return found == haystack.end() && !needle.empty()
             ? npos
             : static_cast<std::size_t>(found - haystack.begin());
}

// "*" stands for any run of characters, everything else for itself. With
// nothing but "*" as a wildcard, taking the leftmost place for every inner
// literal piece never loses a match, so no backtracking is needed.
bool wildcard_match(std::string_view pattern, std::string_view text, bool fold) {
  std::size_t star = pattern.find('*');
  // No star: the whole text must equal the pattern.
  if (star == npos) return same_text(pattern, text, fold);
  const std::string_view head = pattern.substr(0, star);
  // The literal before the first star must be a prefix of the text.
  if (text.size() < head.size() || !same_text(text.substr(0, head.size()), head, fold)) {
    return false;
  }
  text.remove_prefix(head.size());
  pattern.remove_prefix(star + 1);
  // Each literal between two stars is taken at its leftmost place in what is left, and the text is
  // cut just past it.
  while ((star = pattern.find('*')) != npos) {
    const std::string_view piece = pattern.substr(0, star);
    const std::size_t at = find_text(text, piece, fold);
    if (at == npos) return false;
    text.remove_prefix(at + piece.size());
    pattern.remove_prefix(star + 1);
  }
  // The literal after the last star must end the remaining text; checking the already trimmed text
  // keeps it from overlapping an earlier piece. Example: "a*b*c" against "axbyc" leaves "xbyc",
  // finds "b" at 1 and leaves "yc", which ends with "c", so it matches.
  return text.size() >= pattern.size() &&
         same_text(text.substr(text.size() - pattern.size()), pattern, fold);
}

// Case-insensitive lookup; the pointer is into the static table, or null for any other scheme.
const SpecialScheme* find_special(std::string_view scheme) {
  for (const SpecialScheme& special : kSpecialSchemes) {
    if (same_text(special.name, scheme, true)) return &special;
  }
  return nullptr;
}

// True if the scheme pattern could match some special scheme, so "*" and "http*" count as special
// while "data" does not; compile applies special-scheme rules to the whole pattern on this basis.
bool admits_special_scheme(std::string_view protocol_pattern) {
  return std::ranges::any_of(kSpecialSchemes, [&](const SpecialScheme& s) {
    return wildcard_match(protocol_pattern, s.name, true);
  });
}

// Leading zeros dropped, as the URL parser keeps the port as a number.
std::optional<std::string_view> canonical_port(std::string_view digits) {
  // Empty or non-digit text is not a port.
  if (digits.empty() || !std::ranges::all_of(digits, is_digit)) return std::nullopt;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  // With exactly five digits text order equals numeric order, so "65536" is refused and "65535"
  // kept. The result views the input.
  if (digits.size() > 5 || (digits.size() == 5 && digits > "65535")) return std::nullopt;
  return digits;
}

// ---- constructor string ----------------------------------------------------

using Fields = std::array<std::optional<std::string>, kComponentCount>;

// change_state compares states with <= and >=, so this order carries meaning.
enum class State {
  protocol,
  authority,
  username,
  password,
  hostname,
  port,
  pathname,
  search,
  hash
};

// Walks the constructor string the way the URL Pattern parser does, with one
// character per token: the syntax that would need richer tokens is refused
// before this runs.
class ConstructorParser {
 public:
  // text_ is only viewed, so the string passed in must outlive the parser. special decides whether
  // a scheme without "//" still goes on to an authority.
  ConstructorParser(std::string_view text, bool special) : text_(text), special_(special) {}

  Fields run(std::size_t protocol_end) {
    index_ = protocol_end;
    if (text_.substr(index_ + 1).starts_with("//")) {
      // Skips the colon and both slashes.
      change_state(State::authority, 3);
    } else if (special_) {
      change_state(State::authority, 1);
    } else {
      change_state(State::pathname, 1);
    }
    while (true) {
      if (index_ >= text_.size()) {
        if (state_ == State::authority) {  // no "@": the authority is all host
          rewind(State::hostname);
          continue;
        }
        // Stores whatever component was being read when the text ran out.
        store_current();
        break;
      }
      // step returns false after a state change, whose skip has already moved index_, so only an
      // unchanged state advances by one.
      if (step(text_[index_])) ++index_;
    }
    // A pattern naming a host but no port gets an empty port, so it admits only URLs whose port is
    // absent or the default, instead of the "*" other unset fields receive.
    if (fields_[slot(UrlComponent::hostname)] && !fields_[slot(UrlComponent::port)]) {
      fields_[slot(UrlComponent::port)] = "";
    }
    return std::move(fields_);
  }

 private:
  // False when the state changed and the character must be looked at again.
  bool step(char c) {
    switch (state_) {
      case State::protocol:
        break;
      case State::authority:
        // An "@" means the authority begins with userinfo: go back to its start and read it again
        // as a user name.
        if (c == '@') return rewind(State::username);
        // The authority ended without "@": read it again from its start as host and port.
        if (c == '/' || c == '?' || c == '#') return rewind(State::hostname);
        break;
      case State::username:
        if (c == ':') return change_state(State::password, 1);
        if (c == '@') return change_state(State::hostname, 1);
        break;
      case State::password:
        if (c == '@') return change_state(State::hostname, 1);
        break;
      case State::hostname:
        // Brackets enclose an IPv6 literal, whose colons must not start the port.
        if (c == '[') {
          ++bracket_depth_;
        } else if (c == ']') {
          --bracket_depth_;
        } else if (c == ':' && bracket_depth_ == 0) {
          return change_state(State::port, 1);
        } else {
          // Any other character may end the host, as in the port state.
          return leave_host_or_port(c);
        }
        break;
      case State::port:
        return leave_host_or_port(c);
      case State::pathname:
        if (c == '?') return change_state(State::search, 1);
        if (c == '#') return change_state(State::hash, 1);
        break;
      case State::search:
        if (c == '#') return change_state(State::hash, 1);
        break;
      case State::hash:
        break;
    }
    return true;
  }

  bool leave_host_or_port(char c) {
    // A "/" is kept (skip 0) because it belongs to the path; "?" and "#" are delimiters and
    // skipped.
    if (c == '/') return change_state(State::pathname, 0);
    if (c == '?') return change_state(State::search, 1);
    if (c == '#') return change_state(State::hash, 1);
    return true;
  }

  // Moves back to the start of the current component without storing anything; returning false
  // makes the loop examine the character at start_ again under the new state.
  bool rewind(State state) {
    index_ = start_;
    state_ = state;
    return false;
  }

  void store_current() {
    // The authority state is a look-ahead that always rewinds before leaving, so it never owns
    // text.
    if (state_ == State::authority) return;
    // Stores the half-open range from start_ to index_.
    fields_[component_of(state_)] = std::string(text_.substr(start_, index_ - start_));
  }

  static std::size_t component_of(State state) {
    switch (state) {
      case State::protocol:
        return slot(UrlComponent::protocol);
      case State::username:
        return slot(UrlComponent::username);
      case State::password:
        return slot(UrlComponent::password);
      case State::hostname:
      case State::authority:
        return slot(UrlComponent::hostname);
      case State::port:
        return slot(UrlComponent::port);
      case State::pathname:
        return slot(UrlComponent::pathname);
      case State::search:
        return slot(UrlComponent::search);
      case State::hash:
        return slot(UrlComponent::hash);
    }
    return slot(UrlComponent::hash);
  }

  // A path straight after the scheme means the URL has no host at all.
  // URL Pattern also presets a path or query that the text skips over on
  // its way to a later component, but here those widen to "*" regardless.
  bool change_state(State next, std::size_t skip) {
    store_current();
    auto& host = fields_[slot(UrlComponent::hostname)];
    // Example: non-special "mailto:x" goes from protocol straight to pathname, so the host becomes
    // "" and only URLs with an empty host match, rather than any host.
    if (state_ <= State::password && next >= State::port && !host) host = "";
    state_ = next;
    // start_ lands after the skipped delimiter, so the next component excludes it.
    index_ += skip;
    start_ = index_;
    return false;
  }

  std::string_view text_;
  bool special_;
  Fields fields_;
  State state_ = State::protocol;
  std::size_t index_ = 0;
  std::size_t start_ = 0;
  int bracket_depth_ = 0;
};

bool is_identifier_start(char c) {
  // Any byte from 0x80 up counts as an identifier start, so ':' followed by a non-ASCII byte is
  // refused as a named group.
  return is_alpha(c) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

Result<void> refuse_unsupported_syntax(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (std::string_view("{}()\\+").find(c) != npos) {
      return fail("URL pattern syntax \"" + std::string(1, c) +
                  "\" is not supported: " + std::string(text));
    }
    if (c == ':' && next != '\0' && is_identifier_start(next)) {
      return fail("named groups are not supported in URL patterns: " + std::string(text));
    }
    if (c == '*' && next == '?') {
      return fail("modifiers are not supported in URL patterns: " + std::string(text));
    }
  }
  return {};
}

// ---- canonical components -------------------------------------------------

// Characters the URL parser would percent-encode (or that are pattern
// syntax) in each component. A literal holding one could never equal what
// the parser produces, so it is refused instead of silently never matching.
constexpr std::string_view kUserinfoRefused = "\"#<>?`{}/:;=@[\\]^|";
constexpr std::string_view kHostRefused = "#/:<>?@[\\]^|";
constexpr std::string_view kPathRefused = "\"#<>?^`{}:";
constexpr std::string_view kSearchRefused = "\"#<>?:";
constexpr std::string_view kHashRefused = "\"<>`?:";

// Matches ".", ".." and their percent-encoded spellings with hex digits in either case, e.g.
// "%2E.".
bool is_dot_segment(std::string_view segment) {
  std::string lowered;
  for (char c : segment) lowered += ascii_lower(c);
  return lowered == "." || lowered == ".." || lowered == "%2e" || lowered == ".%2e" ||
         lowered == "%2e." || lowered == "%2e%2e";
}

// Every component is limited to printable ASCII; protocol and port have no further refused set.
Result<void> check_characters(std::string& value, UrlComponent component, bool special) {
  std::string_view refused;
  switch (component) {
    case UrlComponent::username:
    case UrlComponent::password:
      refused = kUserinfoRefused;
      break;
    case UrlComponent::hostname:
      refused = kHostRefused;
      break;
    case UrlComponent::pathname:
      refused = kPathRefused;
      break;
    case UrlComponent::search:
      refused = kSearchRefused;
      break;
    case UrlComponent::hash:
      refused = kHashRefused;
      break;
    case UrlComponent::protocol:
    case UrlComponent::port:
      break;
  }
  for (char c : value) {
    // "*" is the wildcard and allowed in every component.
    if (c == '*') continue;
    // Beyond the shared sets, special hosts refuse "%" and special queries refuse "'".
    const bool bad = !is_printable_ascii(c) || refused.find(c) != npos ||
                     (component == UrlComponent::hostname && special && c == '%') ||
                     (component == UrlComponent::search && special && c == '\'');
    if (bad) return fail("character not allowed here in a URL pattern: \"" + value + "\"");
  }
  return {};
}

Result<void> canonicalize(std::string& value, UrlComponent component, bool special) {
  if (auto checked = check_characters(value, component, special); !checked) return checked;
  switch (component) {
    case UrlComponent::protocol: {
      // Each run between stars must look like a scheme on its own: start with a letter and hold
      // only scheme characters. Empty runs from a leading, trailing or doubled star pass, so "*"
      // and "http*" are accepted while "1http" is refused.
      std::string_view rest = value;
      while (!rest.empty()) {
        const std::size_t star = rest.find('*');
        const std::string_view run = rest.substr(0, star);
        if (!run.empty() && (!is_alpha(run.front()) || !std::ranges::all_of(run, is_scheme_char))) {
          return fail("not a URL scheme: \"" + value + "\"");
        }
        rest = star == npos ? std::string_view{} : rest.substr(star + 1);
      }
      // Lowercased to one form; matching folds the scheme's case as well.
      std::ranges::transform(value, value.begin(), ascii_lower);
      break;
    }
    case UrlComponent::hostname:
      // Only special hosts are lowercased, in line with matches folding case only for them.
      if (special) std::ranges::transform(value, value.begin(), ascii_lower);
      break;
    case UrlComponent::port:
      // A literal port is reduced as a URL's port is, e.g. "0080" becomes "80"; an empty port
      // stays empty and still means no port. A port with stars may hold only digits and stars and
      // is kept as written.
      if (value.find('*') == std::string::npos && !value.empty()) {
        const auto port = canonical_port(value);
        if (!port) return fail("not a port: \"" + value + "\"");
        value = std::string(*port);
      } else if (!std::ranges::all_of(value, [](char c) { return c == '*' || is_digit(c); })) {
        return fail("not a port: \"" + value + "\"");
      }
      break;
    case UrlComponent::pathname:
      if (special) {
        // The URL parser resolves "." and ".." segments, so a literal one
        // could never be met in a parsed URL.
        std::string_view rest = value;
        while (true) {
          // Pieces are cut at both '/' and '*', so "/a/.." and "/a/.*" are refused alike; the text
          // before the first '/' is checked too.
          const std::size_t cut = rest.find_first_of("/*");
          if (is_dot_segment(rest.substr(0, cut))) {
            return fail("dot segments are not allowed in a URL pattern path: \"" + value + "\"");
          }
          if (cut == npos) break;
          rest.remove_prefix(cut + 1);
        }
      }
      break;
    case UrlComponent::username:
    case UrlComponent::password:
    case UrlComponent::search:
    case UrlComponent::hash:
      break;
  }
  return {};
}

}  // namespace

// ---- UrlParts ---------------------------------------------------------------

std::string_view UrlParts::get(UrlComponent component) const {
  switch (component) {
    case UrlComponent::protocol:
      return protocol;
    case UrlComponent::username:
      return username;
    case UrlComponent::password:
      return password;
    case UrlComponent::hostname:
      return hostname;
    case UrlComponent::port:
      return port;
    case UrlComponent::pathname:
      return pathname;
    case UrlComponent::search:
      return search;
    case UrlComponent::hash:
      return hash;
  }
  return {};
}

// Scheme comparison always ignores ASCII case.
bool UrlParts::scheme_is(std::string_view scheme) const {
  return same_text(protocol, scheme, true);
}

bool UrlParts::host_is(std::string_view host) const {
  // Host case is ignored only for special URLs.
  return same_text(hostname, host, special);
}

std::optional<UrlParts> split_url(std::string_view url) {
  // Only printable ASCII is accepted, so a URL must arrive already percent-encoded; a space or any
  // non-ASCII byte makes it unmatchable.
  if (!std::ranges::all_of(url, is_printable_ascii)) return std::nullopt;
  if (url.empty() || !is_alpha(url.front())) return std::nullopt;
  // The scheme runs to the first ':' and must start with a letter and hold only scheme characters.
  const std::size_t colon = url.find(':');
  if (colon == npos || !std::ranges::all_of(url.substr(0, colon), is_scheme_char)) {
    return std::nullopt;
  }
  UrlParts parts;
  parts.protocol = url.substr(0, colon);
  const SpecialScheme* special = find_special(parts.protocol);
  parts.special = special != nullptr;
  // file is special but takes no port and no userinfo, as enforced below.
  const bool file = parts.special && special->name == "file";

  std::string_view rest = url.substr(colon + 1);
  if (const std::size_t hash = rest.find('#'); hash != npos) {
    parts.hash = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (const std::size_t query = rest.find('?'); query != npos) {
    parts.search = rest.substr(query + 1);
    rest = rest.substr(0, query);
  }
  // A special URL the engine hands over is always written with "//" and
  // forward slashes; any other spelling is not worth guessing about.
  if (parts.special && (!rest.starts_with("//") || rest.find('\\') != npos)) return std::nullopt;
  if (!rest.starts_with("//")) {
    parts.pathname = rest;  // an opaque path, as in data: or about:
    return parts;
  }
  rest.remove_prefix(2);
  // The authority ends at the first '/'; the path keeps that slash.
  const std::size_t path_start = rest.find('/');
  std::string_view authority = rest.substr(0, path_start);
  parts.pathname = path_start == npos ? std::string_view{} : rest.substr(path_start);
  // A special URL with no path gets the path "/".
  if (parts.special && parts.pathname.empty()) parts.pathname = "/";

  // Earlier "@"s belong to the user name (the parser would encode them).
  if (const std::size_t at = authority.rfind('@'); at != npos) {
    if (file) return std::nullopt;
    const std::string_view userinfo = authority.substr(0, at);
    // The password starts after the first ':' of the userinfo, so any later colons belong to it.
    const std::size_t colon_in_userinfo = userinfo.find(':');
    parts.username = userinfo.substr(0, colon_in_userinfo);
    if (colon_in_userinfo != npos) parts.password = userinfo.substr(colon_in_userinfo + 1);
    authority.remove_prefix(at + 1);
  }

  std::string_view host = authority;
  std::optional<std::string_view> port;
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    // close < 2 refuses "[]" with nothing inside.
    if (close == npos || close < 2) return std::nullopt;
    const std::string_view address = host.substr(1, close - 1);
    const bool ipv6_text = std::ranges::all_of(address, [](char c) {
      return is_digit(c) || (ascii_lower(c) >= 'a' && ascii_lower(c) <= 'f') || c == ':' ||
             c == '.';
    });
    // The literal may hold only hex digits, ':' and '.', and needs at least one ':'.
    if (!ipv6_text || address.find(':') == npos) return std::nullopt;
    const std::string_view after = host.substr(close + 1);
    // Only ":port" may follow the ']'; the host keeps its brackets.
    if (!after.empty() && after.front() != ':') return std::nullopt;
    if (!after.empty()) port = after.substr(1);
    host = host.substr(0, close + 1);
  } else {
    // The first ':' starts the port, as in "ex.com:8080".
    if (const std::size_t sep = host.find(':'); sep != npos) {
      port = host.substr(sep + 1);
      host = host.substr(0, sep);
    }
    const bool forbidden = std::ranges::any_of(
        host, [&](char c) { return kHostRefused.find(c) != npos || (parts.special && c == '%'); });
    if (forbidden) return std::nullopt;
  }
  if (file) {
    if (port) return std::nullopt;
    // A file URL naming "localhost", in any case, gets the empty host.
    if (same_text(host, "localhost", true)) host = {};
  } else if (parts.special && host.empty()) {
    return std::nullopt;
  }
  parts.hostname = host;

  // A ':' with nothing after it counts as no port.
  if (port && !port->empty()) {
    const auto number = canonical_port(*port);
    if (!number) return std::nullopt;
    parts.port =
        special != nullptr && *number == special->default_port ? std::string_view{} : *number;
  }
  return parts;
}

// ---- UrlPattern -------------------------------------------------------------

Result<UrlPattern> UrlPattern::compile(std::string_view text) {
  if (auto supported = refuse_unsupported_syntax(text); !supported) {
    return fail(supported.error());
  }
  // The scheme pattern ends at the first ':'.
  const std::size_t colon = text.find(':');
  if (colon == npos) {
    return fail("a URL pattern needs a scheme: \"" + std::string(text) + "\"");
  }
  // Whether the scheme pattern admits a special scheme decides how the constructor string and
  // every component are read.
  const bool special = admits_special_scheme(text.substr(0, colon));
  Fields fields = ConstructorParser(text, special).run(colon);

  // Grants name sites rather than single documents: a path, query or
  // fragment left open admits them all.
  auto& path = fields[slot(UrlComponent::pathname)];
  if (!path || path->empty() || *path == "/") path = "*";
  for (UrlComponent tail : {UrlComponent::search, UrlComponent::hash}) {
    auto& value = fields[slot(tail)];
    // An empty query or fragment is widened too, so a pattern cannot demand their absence.
    if (!value || value->empty()) value = "*";
  }

  // Written out or left implicit, the default port is the same origin. The
  // URL Pattern check compares the text as written, before canonicalisation.
  const std::string& protocol = *fields[slot(UrlComponent::protocol)];
  for (const SpecialScheme& scheme : kSpecialSchemes) {
    auto& port = fields[slot(UrlComponent::port)];
    if (protocol == scheme.name && port && !scheme.default_port.empty() &&
        *port == scheme.default_port) {
      port = "";
    }
  }

  UrlPattern pattern;
  for (std::size_t i = 0; i < kComponentCount; ++i) {
    // Components the string never reached, such as user name and password without "@", admit
    // anything.
    std::string value = fields[i].value_or("*");
    if (auto done = canonicalize(value, static_cast<UrlComponent>(i), special); !done) {
      return fail(done.error() + " in \"" + std::string(text) + "\"");
    }
    pattern.components_[i] = std::move(value);
  }
  return pattern;
}

bool UrlPattern::matches(std::string_view url) const {
  // A URL that split_url rejects matches no pattern.
  const auto parts = split_url(url);
  return parts && matches(*parts);
}

bool UrlPattern::matches(const UrlParts& url) const {
  for (std::size_t i = 0; i < kComponentCount; ++i) {
    const auto component = static_cast<UrlComponent>(i);
    // Folding follows the URL being matched: the host is folded only when that URL's scheme is
    // special.
    const bool fold =
        component == UrlComponent::protocol || (component == UrlComponent::hostname && url.special);
    if (!wildcard_match(components_[i], url.get(component), fold)) return false;
  }
  return true;
}

}  // namespace vessa
