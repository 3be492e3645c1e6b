// The access check as pages meet it: URL patterns, label globs, the shipped
// grants and the allow/refuse decision for every kind of caller.
#include "vessa/access_policy.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "description/description.h"
#include "description/policy.h"
#include "support/scoped_env.h"
#include "vessa/glob.h"
#include "vessa/url_pattern.h"

namespace {

using vessa::AccessPolicy;
using vessa::UrlComponent;
using vessa::UrlPattern;

constexpr std::array<UrlComponent, 8> kComponents = {
    UrlComponent::protocol, UrlComponent::username, UrlComponent::password, UrlComponent::hostname,
    UrlComponent::port,     UrlComponent::pathname, UrlComponent::search,   UrlComponent::hash,
};

UrlPattern compiled(std::string_view text) {
  auto pattern = UrlPattern::compile(text);
  EXPECT_TRUE(pattern.ok()) << text << ": " << (pattern.ok() ? "" : pattern.error());
  if (!pattern) return UrlPattern::compile("x:").value();
  return std::move(pattern).value();
}

std::array<std::string, 8> components_of(const UrlPattern& pattern) {
  std::array<std::string, 8> out;
  for (std::size_t i = 0; i < kComponents.size(); ++i) out[i] = pattern.component(kComponents[i]);
  return out;
}

// ---- URL patterns -------------------------------------------------------------

struct ComponentCase {
  std::string pattern;
  std::array<std::string, 8> expected;  // protocol .. hash
};

TEST(UrlPatternCompile, FillsComponentsAsTheUrlPatternStandardDoes) {
  const ComponentCase cases[] = {
      // A host without a port means the default port only.
      {"https://*", {"https", "*", "*", "*", "", "*", "*", "*"}},
      {"http://*", {"http", "*", "*", "*", "", "*", "*", "*"}},
      {"file://*", {"file", "*", "*", "*", "", "*", "*", "*"}},
      {"asset://localhost/*", {"asset", "*", "*", "localhost", "", "/*", "*", "*"}},
      {"https://www.example.com/*", {"https", "*", "*", "www.example.com", "", "/*", "*", "*"}},
      {"https://*:*", {"https", "*", "*", "*", "*", "*", "*", "*"}},
      {"https://h:8443/a", {"https", "*", "*", "h", "8443", "/a", "*", "*"}},
      // Written or implied, the default port is the same.
      {"https://h:443/a", {"https", "*", "*", "h", "", "/a", "*", "*"}},
      {"http://h:80", {"http", "*", "*", "h", "", "*", "*", "*"}},
      {"HTTPS://Www.Example.COM/A", {"https", "*", "*", "www.example.com", "", "/A", "*", "*"}},
      // A path of "/" and an empty query or fragment widen to "*".
      {"https://h/", {"https", "*", "*", "h", "", "*", "*", "*"}},
      {"https://h?", {"https", "*", "*", "h", "", "*", "*", "*"}},
      {"https://h/#", {"https", "*", "*", "h", "", "*", "*", "*"}},
      {"https://h?q=1", {"https", "*", "*", "h", "", "*", "q=1", "*"}},
      {"https://h/p#top", {"https", "*", "*", "h", "", "/p", "*", "top"}},
      {"https://u:1@h/p", {"https", "u", "1", "h", "", "/p", "*", "*"}},
      {"https://u@h", {"https", "u", "*", "h", "", "*", "*", "*"}},
      // Opaque schemes have no host at all.
      {"data:*", {"data", "*", "*", "", "", "*", "*", "*"}},
      {"vessa://localhost", {"vessa", "*", "*", "localhost", "", "*", "*", "*"}},
      {"*://*", {"*", "*", "*", "*", "", "*", "*", "*"}},
  };
  for (const ComponentCase& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(components_of(compiled(c.pattern)), c.expected);
  }
}

TEST(UrlPatternCompile, RefusesWhatItDoesNotUnderstand) {
  const char* const cases[] = {
      "",                    // no scheme
      "*",                   // relative
      "/app/*",              // relative
      "https://:name",       // named group
      "https://h/:id",       // named group
      "https://h:port/",     // named group where a port would be
      "https://h/(\\d+)",    // regular expression
      "https://{www.}?h/",   // group and modifier
      "https://*?",          // modifier
      "https://h/a+",        // modifier
      "https://h/\\*",       // escape
      "https://h/a?b?c",     // "?" inside the query
      "https://[::1]/",      // IPv6 host patterns
      "https://h:99999/",    // port out of range
      "https://h:8x/",       // not a port
      "https://h/a b",       // would be percent-encoded
      "https://h/\xc3\xa9",  // would be percent-encoded
      "https://h/a/../b",    // the URL parser resolves dot segments
      "https://h/%2E/b",     // the same, encoded
      "https://h%41/",       // percent sign in a special host
      "https://h/a:1",       // bare colon in a path
      "1http://h/",          // a scheme starts with a letter
      "ht_tp://h/",          // not a scheme character
  };
  for (const char* text : cases) {
    EXPECT_FALSE(UrlPattern::compile(text).ok()) << text;
  }
}

// The seven remote grant patterns against the pages that can call.
TEST(UrlPatternMatch, GrantPatternsDecisionTable) {
  const std::array<UrlPattern, 7> patterns = {
      compiled("https://*"),
      compiled("file://*"),
      compiled("http://*"),
      compiled("asset://localhost/*"),
      compiled("https://www.example.com/*"),
      compiled("https://static.example.com/*"),
      compiled("https://api.example.com/*"),
  };
  struct Row {
    std::string url;
    std::string expected;  // one character per pattern above: x matches, . does not
  };
  const Row rows[] = {
      {"https://app.example.com/", "x......"},
      {"https://app.example.com", "x......"},  // an origin: path "/"
      {"https://app.example.com/a/b?q=1#frag", "x......"},
      {"https://app.example.com:443/", "x......"},
      {"https://app.example.com:0443/", "x......"},
      {"https://app.example.com:8443/", "......."},
      {"https://app.example.com:8443", "......."},
      {"https://APP.Example.COM/", "x......"},
      {"HTTPS://app.example.com/", "x......"},
      {"https://user:secret@app.example.com/", "x......"},
      {"https://user@app.example.com/", "x......"},
      {"https://[::1]/", "x......"},
      {"https://[::1]:443/", "x......"},
      {"https://[::1]:8443/", "......."},
      {"https://127.0.0.1/", "x......"},
      {"https://www.example.com/", "x...x.."},
      {"https://www.example.com", "x...x.."},
      {"https://WWW.EXAMPLE.COM/index.html", "x...x.."},
      {"https://www.example.com:8443/", "......."},
      {"https://static.example.com/app.js", "x....x."},
      {"https://api.example.com/v1?x=1#y", "x.....x"},
      {"https://www.example.com.evil.net/", "x......"},
      {"https://evil.net/www.example.com/", "x......"},
      {"https://wwwxexample.com/", "x......"},
      {"https://evil.example.net", "x......"},
      {"http://127.0.0.1/", "..x...."},
      {"http://127.0.0.1", "..x...."},
      {"http://127.0.0.1:80/", "..x...."},
      {"http://127.0.0.1:8080/", "......."},
      {"http://localhost:8080", "......."},
      {"http://[::1]:8080/", "......."},
      {"http://www.example.com/", "..x...."},
      {"file:///tmp/x.html", ".x....."},
      {"file://", ".x....."},
      {"file://localhost/tmp/x.html", ".x....."},
      {"file://server/share/x.html", ".x....."},
      {"asset://localhost/%2Ftmp%2Fx.html", "...x..."},
      {"asset://localhost/", "...x..."},
      {"asset://localhost", "......."},  // no path at all under a non-special scheme
      {"asset://other/x", "......."},
      {"asset://LOCALHOST/x", "......."},  // an opaque host keeps its case
      {"asset://localhost:8080/x", "......."},
      {"vessa://localhost/", "......."},
      {"vessa-ipc://localhost/", "......."},
      {"ws://app.example.com/", "......."},
      {"wss://app.example.com/", "......."},
      {"data:text/html,hi", "......."},
      {"about:blank", "......."},
      {"null", "......."},
      {"", "......."},
      {"https://", "......."},
      {"https://app.example.com:99999/", "......."},
      {"https://app.example.com:x/", "......."},
      {"https://[::1/", "......."},
      {"https://app example.com/", "......."},
      {"https://app.example.com/\xc3\xa9", "......."},
  };
  for (const Row& row : rows) {
    std::string got;
    for (const UrlPattern& pattern : patterns) got += pattern.matches(row.url) ? 'x' : '.';
    EXPECT_EQ(got, row.expected) << row.url;
  }
}

TEST(UrlPatternMatch, WildcardsInsideComponents) {
  struct Row {
    std::string pattern;
    std::string url;
    bool matches;
  };
  const Row rows[] = {
      {"https://*.example.com", "https://a.b.example.com/x", true},
      {"https://*.example.com", "https://example.com/", false},
      {"https://*.example.com", "https://evilexample.com/", false},
      {"https://*.example.com", "https://a.example.com.evil/", false},
      {"https://h/a*b*c", "https://h/aXbYc", true},
      {"https://h/a*b*c", "https://h/abc", true},
      {"https://h/a*b*c", "https://h/acb", false},
      {"https://h/a*b*c", "https://h/abcX", false},
      // An inner piece uses up what it matched.
      {"https://h/*ab*b", "https://h/ab", false},
      {"https://h/*ab*b", "https://h/abb", true},
      {"https://h/*.js", "https://h/x/y.js", true},
      {"https://h/*.js", "https://h/y.json", false},
      {"http*://h", "https://h/", true},
      {"http*://h", "http://h/", true},
      {"http*://h", "ftp://h/", false},
      {"https://h:80*", "https://h:8080/", true},
      {"https://h:80*", "https://h:9080/", false},
      {"https://h/p?a=*", "https://h/p?a=1", true},
      {"https://h/p?a=*", "https://h/p?b=1", false},
      {"https://h/p?a=*", "https://h/p", false},
      {"https://h/p#x", "https://h/p?any#x", true},
      {"https://h/p#x", "https://h/p#y", false},
      {"https://u:1@h", "https://u:1@h/", true},
      {"https://u:1@h", "https://u:2@h/", false},
      {"https://u:1@h", "https://h/", false},
      {"https://h", "https://h/", true},
      {"https://h", "https://h:444/", false},
      {"https://*:*", "https://h:8443/", true},
      {"data:*", "data:text/html,hi", true},
      {"data:*", "https://h/", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(compiled(row.pattern).matches(row.url), row.matches) << row.pattern << " " << row.url;
  }
}

TEST(SplitUrl, CutsAbsoluteUrlsIntoComponents) {
  struct Row {
    std::string url;
    std::array<std::string, 8> expected;  // protocol .. hash
  };
  const Row rows[] = {
      {"https://u:p@h.example:8443/a/b?q=1#f",
       {"https", "u", "p", "h.example", "8443", "/a/b", "q=1", "f"}},
      {"http://[::1]:8080/p", {"http", "", "", "[::1]", "8080", "/p", "", ""}},
      {"http://[::1]", {"http", "", "", "[::1]", "", "/", "", ""}},
      {"http://h:80", {"http", "", "", "h", "", "/", "", ""}},
      {"ftp://h:21/f", {"ftp", "", "", "h", "", "/f", "", ""}},
      {"wss://h:443", {"wss", "", "", "h", "", "/", "", ""}},
      {"ws://h:443", {"ws", "", "", "h", "443", "/", "", ""}},
      {"http://h:00080/", {"http", "", "", "h", "", "/", "", ""}},
      {"http://h:/", {"http", "", "", "h", "", "/", "", ""}},
      {"https://a@b@h/", {"https", "a@b", "", "h", "", "/", "", ""}},
      {"https://h/p#a?b#c", {"https", "", "", "h", "", "/p", "", "a?b#c"}},
      {"file:///tmp/x", {"file", "", "", "", "", "/tmp/x", "", ""}},
      {"file://LocalHost/tmp/x", {"file", "", "", "", "", "/tmp/x", "", ""}},
      {"vessa://localhost", {"vessa", "", "", "localhost", "", "", "", ""}},
      {"foo://h:80/x", {"foo", "", "", "h", "80", "/x", "", ""}},
      {"data:text/html,hi?x#y", {"data", "", "", "", "", "text/html,hi", "x", "y"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    const auto parts = vessa::split_url(row.url);
    ASSERT_TRUE(parts.has_value());
    for (std::size_t i = 0; i < kComponents.size(); ++i) {
      EXPECT_EQ(parts->get(kComponents[i]), row.expected[i]) << "component " << i;
    }
  }
}

TEST(SplitUrl, RefusesWhatIsNotAnAbsoluteUrl) {
  const char* const cases[] = {
      "",
      "null",
      "/relative",
      "1http://h/",
      "https:h",
      "https:/h",
      "https://",
      "https://u@/",
      "https://h\\x/",
      "http://h:65536/",
      "http://h:-1/",
      "http://h:1:2/",
      "http://[::1/",
      "http://[zz::1]/",
      "http://[]/",
      "http://[::1]x/",
      "http://h%2e/",
      "http://h|x/",
      "file://h:1/",
      "file://u@h/",
      "http://h/a b",
      "http://h/\t",
      "http://h/\xc3\xa9",
  };
  for (const char* url : cases) {
    EXPECT_FALSE(vessa::split_url(url).has_value()) << url;
  }
}

TEST(SplitUrl, HostCaseMattersOnlyForOpaqueHosts) {
  const auto special = vessa::split_url("HTTP://App.Example.COM/");
  ASSERT_TRUE(special.has_value());
  EXPECT_TRUE(special->scheme_is("http"));
  EXPECT_TRUE(special->host_is("app.example.com"));
  const auto opaque = vessa::split_url("Vessa://LocalHost/");
  ASSERT_TRUE(opaque.has_value());
  EXPECT_TRUE(opaque->scheme_is("vessa"));
  EXPECT_FALSE(opaque->host_is("localhost"));
  EXPECT_TRUE(opaque->host_is("LocalHost"));
}

// ---- globs ----------------------------------------------------------------------

TEST(GlobMatch, DecisionTable) {
  struct Row {
    std::string pattern;
    std::string text;
    bool matches;
  };
  const Row rows[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "mai", false},
      {"main", "", false},
      {"", "", true},
      {"", "x", false},
      {"*", "", true},
      {"*", "any/thing with spaces", true},
      {"m*n", "main", true},
      {"m*n", "mn", true},
      {"m*n", "mainx", false},
      {"*a*b*", "xxaxxbxx", true},
      {"*a*b", "abab", true},
      {"*a*b", "aba", false},
      {"a*a*a*a*b", std::string(40, 'a'), false},
      {"ma?n", "main", true},
      {"ma?n", "man", false},
      {"?", "", false},
      {"??", "ab", true},
      {"[mn]ain", "nain", true},
      {"[mn]ain", "xain", false},
      {"[!m]ain", "main", false},
      {"[!m]ain", "xain", true},
      {"[^m]ain", "xain", true},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[]]", "]", true},
      {"[!]]", "]", false},
      {"[!]]", "a", true},
      {"[-a]", "-", true},
      {"[a-]", "-", true},
      {"[a-]", "b", false},
      {"[\\]]", "]", true},
      {"[ab", "[ab", true},  // never closed: an ordinary "["
      {"[ab", "a", false},
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"\\?", "?", true},
      {"a\\", "a\\", true},
      {std::string("a\\\0x", 4), "a\\", true},  // the pattern ends at the NUL
      {"win-*", "win-1", true},
      {"win-*", "window", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(vessa::glob_match(row.pattern, row.text), row.matches)
        << row.pattern << " vs " << row.text;
  }
}

// The C library takes "[^" for a set holding "^" once POSIXLY_CORRECT is
// set, and looks at the variable on its first bracket: ctest runs each test
// in a process of its own, so here it is set before that happens.
TEST(GlobMatch, CaretNegatesEvenWithPosixlyCorrectSet) {
  const testsupport::ScopedEnv posix("POSIXLY_CORRECT", "1");
  struct Row {
    std::string pattern;
    std::string text;
    bool matches;
  };
  const Row rows[] = {
      {"[^m]ain", "main", false},    {"[^m]ain", "xain", true},  {"win-[^0-4]", "win-3", false},
      {"win-[^0-4]", "win-7", true}, {"[!m]ain", "main", false}, {"[!m]ain", "xain", true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(vessa::glob_match(row.pattern, row.text), row.matches)
        << row.pattern << " vs " << row.text;
  }
}

// ---- origins ----------------------------------------------------------------------

TEST(LocalOrigin, TheApplicationAddressAndTheShellSchemes) {
  struct Row {
    std::string origin;
    bool local;
  };
  const Row rows[] = {
      {"vessa://localhost", true},
      {"vessa://localhost/index.html", true},
      {"VESSA://localhost", true},
      {"asset://localhost", true},
      {"asset://localhost/%2Ftmp%2Fx.html", true},
      {"vessa-ipc://localhost/", true},
      {"https://app.example.com", false},
      {"https://localhost", false},
      {"http://localhost", false},
      {"file:///tmp/x.html", false},
      {"vessa-evil://localhost", false},
      {"vessax://localhost", false},
      {"data:text/html,hi", false},
      {"null", false},
      {"", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(vessa::is_local_origin(row.origin), row.local) << row.origin;
  }
}

TEST(LocalOrigin, SchemeAndHostOfAnotherApplicationAddress) {
  constexpr std::string_view kOnlyVessa[] = {"vessa"};
  const std::string_view address = "http://localhost:1420";
  EXPECT_TRUE(vessa::is_local_origin("http://localhost:1420/x", address, kOnlyVessa));
  EXPECT_TRUE(vessa::is_local_origin("http://LOCALHOST/", address, kOnlyVessa));
  EXPECT_FALSE(vessa::is_local_origin("https://localhost:1420", address, kOnlyVessa));
  EXPECT_FALSE(vessa::is_local_origin("http://127.0.0.1:1420", address, kOnlyVessa));
  EXPECT_FALSE(vessa::is_local_origin("asset://localhost/", address, kOnlyVessa));
  EXPECT_TRUE(vessa::is_local_origin("vessa://anything/", address, kOnlyVessa));
}

// ---- the shipped policy -------------------------------------------------------------

const AccessPolicy& shipped() {
  static const AccessPolicy policy = morvane::description::build_access_policy();
  return policy;
}

TEST(ShippedPolicy, ListsTheBuiltInPluginCommands) {
  std::map<std::string, int> per_plugin;
  for (const auto& [identifier, grants] : shipped().allowed) {
    ASSERT_TRUE(identifier.starts_with("plugin:")) << identifier;
    const auto bar = identifier.find('|');
    ASSERT_NE(bar, std::string::npos) << identifier;
    ++per_plugin[identifier.substr(7, bar - 7)];
  }
  const std::map<std::string, int> expected = {
      {"app", 12},      {"event", 4}, {"image", 5},    {"menu", 22},   {"path", 8},
      {"resources", 1}, {"tray", 12}, {"webview", 13}, {"window", 49},
  };
  EXPECT_EQ(per_plugin, expected);
  EXPECT_EQ(shipped().allowed.size(), 126u);
  EXPECT_TRUE(shipped().denied.empty());
  EXPECT_FALSE(shipped().app_commands_listed);
}

TEST(ShippedPolicy, EveryEntryHoldsTheSameEightGrants) {
  const std::vector<std::string> remote =
      morvane::description::remote_page_patterns("app.example.com");
  ASSERT_EQ(remote.size(), 7u);
  std::vector<std::array<std::string, 8>> expected_patterns;
  for (const std::string& text : remote) expected_patterns.push_back(components_of(compiled(text)));
  for (const auto& [identifier, grants] : shipped().allowed) {
    SCOPED_TRACE(identifier);
    ASSERT_EQ(grants.size(), 8u);
    EXPECT_TRUE(grants[0].local);
    EXPECT_FALSE(grants[0].remote.has_value());
    for (std::size_t i = 0; i < grants.size(); ++i) {
      EXPECT_EQ(grants[i].windows, std::vector<std::string>{"main"});
      EXPECT_TRUE(grants[i].webviews.empty());
      if (i == 0) continue;
      EXPECT_FALSE(grants[i].local);
      ASSERT_TRUE(grants[i].remote.has_value());
      EXPECT_EQ(components_of(*grants[i].remote), expected_patterns[i - 1]) << remote[i - 1];
    }
  }
}

TEST(ShippedPolicy, SiteHostsComeFromTheWrappedSitesDomain) {
  using morvane::description::remote_page_patterns;
  const std::vector<std::string> fixed = {"https://*", "file://*", "http://*",
                                          "asset://localhost/*"};
  const auto with_site = [&](std::string_view domain) {
    std::vector<std::string> all = fixed;
    for (const char* sub : {"www.", "static.", "api."}) {
      all.push_back("https://" + std::string(sub) + std::string(domain) + "/*");
    }
    return all;
  };
  EXPECT_EQ(remote_page_patterns("app.example.com"), with_site("example.com"));
  EXPECT_EQ(remote_page_patterns("example.com"), with_site("example.com"));
  EXPECT_EQ(remote_page_patterns("app.example.co.uk"), with_site("example.co.uk"));
}

TEST(ShippedPolicy, IsPartOfTheApplicationDescription) {
  EXPECT_EQ(morvane::description::build_description().policy.allowed.size(), 126u);
}

// ---- the decision ---------------------------------------------------------------------

// Columns of the decision table: where the calling frame's page comes from,
// as the engine reports it.
constexpr std::array<std::string_view, 11> kCallers = {
    "vessa://localhost",                  // V the embedded test page
    "asset://localhost/%2Ftmp%2Fx.html",  // A a local file served by the shell
    "https://app.example.com",            // S the wrapped site
    "https://www.example.com",            // W a host of the site's domain
    "https://evil.example.net",           // I a remote iframe inside a local page
    "http://127.0.0.1",                   // H plain http on the default port
    "http://127.0.0.1:8080",              // P plain http on another port
    "https://app.example.com:8443",       // T https on another port
    "file:///tmp/x.html",                 // F a file page (remote, but granted)
    "null",                               // N a data: page or sandboxed frame
    "data:text/html,hi",                  // D a data: URL handed over as such
};

AccessPolicy::Origin origin_of(std::string_view caller) {
  return {vessa::is_local_origin(caller), std::string(caller)};
}

struct Decision {
  std::string identifier;
  std::string in_main;   // per caller above: A allowed, - refused
  std::string in_other;  // the same from a window labelled "other"
};

TEST(AccessDecision, DecisionTable) {
  //                                      VASWIHPTFND
  const Decision rows[] = {
      {"plugin:window|set_title", /*  */ "AAAAAA--A--", "-----------"},
      {"plugin:app|version", /*       */ "AAAAAA--A--", "-----------"},
      {"plugin:event|listen", /*      */ "AAAAAA--A--", "-----------"},
      {"plugin:webview|create_webview_window", "AAAAAA--A--", "-----------"},
      {"plugin:window|set_fullscreen", "-----------", "-----------"},
      {"plugin:webview|webview_close", "-----------", "-----------"},
      {"plugin:app|set_dock_visibility", "-----------", "-----------"},
      {"plugin:window|no_such", /*    */ "-----------", "-----------"},
      {"plugin:window|Set_title", /*  */ "-----------", "-----------"},
      {"plugin:window|set_title ", /* */ "-----------", "-----------"},
      {"plugin:nosuch|set_title", /*  */ "-----------", "-----------"},
      {"plugin:store|get", /*         */ "-----------", "-----------"},
      {"plugin:store|set", /*         */ "-----------", "-----------"},
      {"plugin:store|load", /*        */ "-----------", "-----------"},
      {"open_url", /*                 */ "AA---------", "AA---------"},
      {"run_command", /*              */ "AA---------", "AA---------"},
      {"download_file", /*            */ "AA---------", "AA---------"},
      {"get_env_var", /*              */ "AA---------", "AA---------"},
      {"get_exe_dir", /*              */ "AA---------", "AA---------"},
      {"find_port", /*                */ "AA---------", "AA---------"},
      // Passed on for the command handler to answer "not found".
      {"Open_url", /*                 */ "AA---------", "AA---------"},
      {"plugin:channel|fetch", /*     */ "AAAAAAAAAAA", "AAAAAAAAAAA"},
  };
  for (const Decision& row : rows) {
    std::string main_got;
    std::string other_got;
    for (std::string_view caller : kCallers) {
      const AccessPolicy::Origin origin = origin_of(caller);
      main_got += shipped().allows(row.identifier, "main", "main", origin) ? 'A' : '-';
      other_got += shipped().allows(row.identifier, "other", "other", origin) ? 'A' : '-';
    }
    EXPECT_EQ(main_got, row.in_main) << row.identifier << " in window main";
    EXPECT_EQ(other_got, row.in_other) << row.identifier << " in window other";
  }
}

TEST(AccessDecision, KeepsExactlyTheGrantsThatApply) {
  const auto& grants = shipped().allowed.find("plugin:window|set_title")->second;
  const auto kept = [&](std::string_view caller, std::string_view window) {
    std::vector<std::size_t> indices;
    for (const AccessPolicy::Grant* grant :
         shipped().matching_grants("plugin:window|set_title", window, "main", origin_of(caller))) {
      indices.push_back(static_cast<std::size_t>(grant - grants.data()));
    }
    return indices;
  };
  using Indices = std::vector<std::size_t>;
  EXPECT_EQ(kept("vessa://localhost", "main"), Indices({0}));
  EXPECT_EQ(kept("https://app.example.com", "main"), Indices({1}));
  EXPECT_EQ(kept("https://api.example.com", "main"), Indices({1, 7}));
  EXPECT_EQ(kept("file:///tmp/x.html", "main"), Indices({2}));
  EXPECT_EQ(kept("http://127.0.0.1", "main"), Indices({3}));
  EXPECT_EQ(kept("https://app.example.com", "other"), Indices({}));
  EXPECT_EQ(kept("null", "main"), Indices({}));
  EXPECT_TRUE(
      shipped()
          .matching_grants("plugin:store|get", "main", "main", origin_of("vessa://localhost"))
          .empty());
}

// A remote grant never stands in for a local one and the other way round,
// even when the URL would match: the engine's classification decides.
TEST(AccessDecision, TheOriginsKindComesFirst) {
  AccessPolicy policy;
  AccessPolicy::Grant remote_only;
  remote_only.remote = UrlPattern::compile("vessa://localhost/*").value();
  remote_only.windows = {"*"};
  policy.allowed["plugin:x|y"].push_back(remote_only);
  EXPECT_FALSE(policy.allows("plugin:x|y", "main", "main", {true, "vessa://localhost/"}));
  EXPECT_TRUE(policy.allows("plugin:x|y", "main", "main", {false, "vessa://localhost/"}));
}

TEST(AccessDecision, WebViewPatternsAdmitOnTheirOwn) {
  AccessPolicy policy;
  AccessPolicy::Grant grant;
  grant.local = true;
  grant.windows = {"main"};
  grant.webviews = {"panel-*"};
  policy.allowed["plugin:x|y"].push_back(grant);
  const AccessPolicy::Origin local{true, "vessa://localhost"};
  EXPECT_TRUE(policy.allows("plugin:x|y", "main", "anything", local));
  EXPECT_TRUE(policy.allows("plugin:x|y", "other", "panel-2", local));
  EXPECT_FALSE(policy.allows("plugin:x|y", "other", "panel", local));
}

TEST(AccessDecision, DenyListAndApplicationCommandSwitch) {
  AccessPolicy policy;
  AccessPolicy::Grant grant;
  grant.local = true;
  grant.windows = {"*"};
  policy.allowed["plugin:x|y"].push_back(grant);
  policy.allowed["own_command"].push_back(grant);
  const AccessPolicy::Origin local{true, "vessa://localhost"};
  const AccessPolicy::Origin remote{false, "https://app.example.com"};

  EXPECT_TRUE(policy.allows("plugin:x|y", "w", "w", local));
  EXPECT_TRUE(policy.allows("unlisted_command", "w", "w", local));
  EXPECT_FALSE(policy.allows("own_command", "w", "w", remote));

  policy.app_commands_listed = true;
  EXPECT_TRUE(policy.allows("own_command", "w", "w", local));
  EXPECT_FALSE(policy.allows("unlisted_command", "w", "w", local));

  policy.denied["plugin:x|y"].push_back(grant);
  policy.denied["own_command"].push_back(grant);
  EXPECT_FALSE(policy.allows("plugin:x|y", "w", "w", local));
  EXPECT_FALSE(policy.allows("own_command", "w", "w", local));
  EXPECT_TRUE(policy.matching_grants("plugin:x|y", "w", "w", local).empty());
}

TEST(AccessDecision, RefusalText) {
  EXPECT_EQ(AccessPolicy::refusal("plugin:window|set_fullscreen"),
            "Command plugin:window|set_fullscreen not allowed by ACL");
  EXPECT_EQ(AccessPolicy::refusal("download_file"), "Command download_file not allowed by ACL");
  EXPECT_EQ(AccessPolicy::refusal(""), "Command  not allowed by ACL");
}

// Their pages may show notifications without asking.
TEST(OwnSiteHosts, TheSiteHostAndItsDomainsWwwHost) {
  using morvane::description::own_site_hosts;
  using Hosts = std::vector<std::string>;
  EXPECT_EQ(own_site_hosts("app.example.com"), (Hosts{"app.example.com", "www.example.com"}));
  EXPECT_EQ(own_site_hosts("example.com"), (Hosts{"example.com", "www.example.com"}));
  EXPECT_EQ(own_site_hosts("www.example.com"), (Hosts{"www.example.com"}));
}

}  // namespace
