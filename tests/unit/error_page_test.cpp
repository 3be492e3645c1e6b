/*
 * Tests the parts of a load error page: classify_load_failure turns a failure's domain, code and
 * network state into an ErrorKind or into no kind, escape_html turns text into markup that shows
 * it as text, and build_error_page assembles a whole HTML document from a kind, address, detail
 * and a flag. error_title supplies each kind's heading, which the page uses as both title and h1.
 * Table tests list inputs beside expected outputs, and page tests search the produced HTML for
 * fragments.
 */
#include "vessa/error_page.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "vessa/html_escape.h"
#include "vessa/load_failure.h"

namespace {

using vessa::ErrorDomain;
using vessa::ErrorKind;
namespace code = vessa::error_code;

// One row of the table: the name labels a failing row, and an empty kind means the failure gets no
// kind at all, as for the cancelled loads below.
struct ClassifyCase {
  const char* name;
  ErrorDomain domain;
  int code;
  bool network_available;
  std::optional<ErrorKind> kind;
};

TEST(ClassifyLoadFailure, Table) {
  // Down the table, without network most failures become offline, but refused connections and TLS
  // failures keep their kind; an unreachable network is offline even with network up;
  // cancellations and several policy and plugin codes give no kind.
  const ClassifyCase cases[] = {
      {"refused", ErrorDomain::io, code::kIoConnectionRefused, true, ErrorKind::connection_refused},
      {"refused offline", ErrorDomain::io, code::kIoConnectionRefused, false,
       ErrorKind::connection_refused},
      {"timed out", ErrorDomain::io, code::kIoTimedOut, true, ErrorKind::timeout},
      {"timed out offline", ErrorDomain::io, code::kIoTimedOut, false, ErrorKind::offline},
      {"no route", ErrorDomain::io, code::kIoNetworkUnreachable, true, ErrorKind::offline},
      {"host unreachable", ErrorDomain::io, code::kIoHostUnreachable, true, ErrorKind::other},
      {"host unreachable offline", ErrorDomain::io, code::kIoHostUnreachable, false,
       ErrorKind::offline},
      {"io cancelled", ErrorDomain::io, code::kIoCancelled, true, std::nullopt},
      {"no such name", ErrorDomain::resolver, code::kResolverNotFound, true,
       ErrorKind::host_not_found},
      {"no name server", ErrorDomain::resolver, code::kResolverTemporaryFailure, true,
       ErrorKind::host_not_found},
      {"no such name offline", ErrorDomain::resolver, code::kResolverNotFound, false,
       ErrorKind::offline},
      {"resolver internal", ErrorDomain::resolver, 2, true, ErrorKind::other},
      {"tls", ErrorDomain::tls, 3, true, ErrorKind::tls},
      {"tls offline", ErrorDomain::tls, 3, false, ErrorKind::tls},
      {"engine cancelled", ErrorDomain::engine_network, code::kNetworkCancelled, true,
       std::nullopt},
      {"engine transport", ErrorDomain::engine_network, 300, true, ErrorKind::other},
      {"engine transport offline", ErrorDomain::engine_network, 300, false, ErrorKind::offline},
      {"policy ignored", ErrorDomain::engine_policy, 199, true, std::nullopt},
      {"policy interrupted", ErrorDomain::engine_policy, 102, true, std::nullopt},
      {"policy cannot show", ErrorDomain::engine_policy, 100, true, std::nullopt},
      {"restricted port", ErrorDomain::engine_policy, code::kPolicyCannotUseRestrictedPort, true,
       ErrorKind::other},
      {"media takes over", ErrorDomain::engine_plugin, code::kPluginWillHandleLoad, true,
       std::nullopt},
      {"plugin failed", ErrorDomain::engine_plugin, 299, true, ErrorKind::other},
      {"unknown domain", ErrorDomain::other, 7, true, ErrorKind::other},
      {"unknown domain offline", ErrorDomain::other, 7, false, ErrorKind::offline},
  };
  for (const ClassifyCase& c : cases) {
    EXPECT_EQ(vessa::classify_load_failure(c.domain, c.code, c.network_available), c.kind)
        << c.name;
  }
}

TEST(EscapeHtml, Table) {
  // Ampersands are escaped even inside an existing entity, a NUL becomes the three-byte
  // replacement sequence, a valid two-byte sequence passes through, and a bad lead byte or a
  // cut-off sequence is replaced once while the text after it is still escaped. The NUL row's
  // expected string is split so that b is not read as part of the hex escape before it.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"<script>&\"'", "&lt;script&gt;&amp;&quot;&#39;"},
      {"&lt;", "&amp;lt;"},
      {std::string("a\0b", 3),
       "a\xEF\xBF\xBD"
       "b"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xC0<", "\xEF\xBF\xBD&lt;"},
      {"\xE2\x82", "\xEF\xBF\xBD"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(vessa::escape_html(input), expected) << input;
  }
}

// Counts occurrences of part, overlapping ones too, since each search resumes one past the last
// match: aaa holds aa twice.
std::size_t count(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(BuildErrorPage, SaysWhatFailedWhereAndOffersToTryAgain) {
  const std::string html =
      vessa::build_error_page({.kind = ErrorKind::connection_refused,
                               .address = "http://127.0.0.1:9/a?b=1&c=2",
                               .detail = "Could not connect to 127.0.0.1: Connection refused"});
  EXPECT_TRUE(html.starts_with("<!DOCTYPE html>"));
  EXPECT_NE(html.find("<title>Connection refused</title>"), std::string::npos);
  EXPECT_NE(html.find("<h1>Connection refused</h1>"), std::string::npos);
  // The ampersand in the query must come out escaped.
  EXPECT_NE(html.find(">http://127.0.0.1:9/a?b=1&amp;c=2</p>"), std::string::npos);
  EXPECT_NE(html.find(">Could not connect to 127.0.0.1: Connection refused</p>"),
            std::string::npos);
  EXPECT_NE(html.find("onclick=\"location.reload()\">Try again</button>"), std::string::npos);
  EXPECT_NE(html.find("@media (prefers-color-scheme: dark)"), std::string::npos);
  EXPECT_EQ(html.find("id=\"reloading\""), std::string::npos);
  // Setting the fourth field, here with crashed, adds the reloading element that the page above
  // lacks.
  EXPECT_NE(vessa::build_error_page({ErrorKind::crashed, "", "", true}).find("id=\"reloading\""),
            std::string::npos);
}

TEST(BuildErrorPage, EveryKindHasItsOwnTitle) {
  const ErrorKind kinds[] = {
      ErrorKind::offline, ErrorKind::host_not_found, ErrorKind::connection_refused,
      ErrorKind::tls,     ErrorKind::timeout,        ErrorKind::other,
      ErrorKind::crashed, ErrorKind::out_of_memory,  ErrorKind::unresponsive};
  std::set<std::string_view> titles;
  for (const ErrorKind kind : kinds) {
    const std::string_view title = vessa::error_title(kind);
    // insert reports false on a repeat, so any two kinds sharing a title fail here.
    EXPECT_TRUE(titles.insert(title).second) << title;
    EXPECT_NE(
        vessa::build_error_page({kind, "", "", false}).find("<h1>" + std::string(title) + "</h1>"),
        std::string::npos);
  }
}

TEST(BuildErrorPage, HostileAddressAndMessageStayText) {
  const std::string hostile = "\"><script>alert(1)</script><img src=x onerror='x'>";
  // The same text goes in as both address and detail, so its escaped form must appear exactly
  // twice.
  const std::string html = vessa::build_error_page({ErrorKind::other, hostile, hostile, false});
  EXPECT_EQ(html.find("alert(1)</script>"), std::string::npos);
  EXPECT_EQ(html.find("<img"), std::string::npos);
  EXPECT_EQ(
      count(html, "&lt;script&gt;alert(1)&lt;/script&gt;&lt;img src=x onerror=&#39;x&#39;&gt;"),
      2u);
  // The page's own markup only: one script-bearing attribute, no script element.
  EXPECT_EQ(count(html, "<script"), 0u);
  // The one onclick is the Try again button's.
  EXPECT_EQ(count(html, "onclick="), 1u);
}

}  // namespace
