// Every form of request to the IPC scheme, well-formed or not, and the one
// answer each gets.
#include "vessa/bridge_request.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// A call to an ordinary command at the expected scheme and host. Most cases reuse it as their
// base, adding a query, a fragment or a different body.
constexpr const char* kCall = "vessa-ipc://localhost/get_exe_dir";

// One request and the answer it must get. The defaults make a well-formed POST from the page
// origin carrying an empty JSON object, so each case sets only what it varies.
struct Case {
  // Label that SCOPED_TRACE shows when a case fails.
  const char* what{};
  std::string uri{};
  std::string body = "{}";
  // The method is matched exactly: the lower-case case shows that post is not taken as POST.
  std::string method = "POST";
  // An empty origin is the request without an Origin header, which is refused as not a bridge call
  // rather than with any URL error.
  std::string origin = "vessa://localhost";
  // Marks the transport as having stopped reading the body at the size limit. It is passed as
  // body_too_large, and even a valid body is then refused as too large.
  bool too_large = false;
  // Either the refusal, or the call it becomes.
  std::string error{};
  // The expected command name after percent-decoding. For an event poll it is the name with its
  // leading dot, which the %2E case shows is decoded before being recognised.
  std::string command{};
  // Set only by event polls. Calls leave it empty, and a channel key on a call is refused.
  std::string channel{};
  // Raw calls expect bytes, JSON calls expect the parsed value, and polls leave it defaulted, so
  // each kind of payload is checked against its own form.
  vessa::Payload payload{};
};

// Builds a string of times copies of piece. For example, 129 copies of the six-character escape
// for é decode to 258 bytes, two past the name limit, although the decoded name holds only 129
// characters.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Builds the table from the limits declared by the parser's header, so the boundary cases follow
// kMaxCommandName and kMaxBridgeBody. A few cases carry two faults at once, and their one expected
// error fixes which check runs first. In the invalid-UTF-8-before-NUL case the NUL comes first in
// the name, yet the UTF-8 error is expected, so validity is judged over the whole name before
// control characters are looked for.
std::vector<Case> cases() {
  // Exactly at the name limit, which the error texts give as 256 bytes. Appending one n is
  // refused, and the same limit caps an event-poll channel.
  const std::string longest(vessa::kMaxCommandName, 'n');
  // A raw body of exactly this size is accepted, while over_limit, one byte longer, is refused as
  // too large even though too_large is not set. The parser therefore measures raw bodies itself,
  // apart from the transport's flag.
  const std::string at_limit(vessa::kMaxBridgeBody, 'b');
  const std::string over_limit = at_limit + "b";
  // Further rules the cases show. Keys and values in the query are decoded before comparison, but
  // keys are compared case-sensitively. A trailing empty parameter counts as an unknown key, and a
  // repeated key is refused even when both values are valid. The body of an event poll is never
  // parsed. %% is bad encoding rather than a literal percent sign, so decoding is a single pass.
  // The C1 case is valid UTF-8 yet refused, so control characters are judged on decoded code
  // points. A JSON body may be a bare value with surrounding spaces, but not two values, and not a
  // NUL, even after a complete value.
  return {
      // Calls as the page side makes them.
      {.what = "JSON call",
       .uri = kCall,
       .body = R"({"name":"HOME","n":[1,2]})",
       .command = "get_exe_dir",
       .payload = json{{"name", "HOME"}, {"n", {1, 2}}}},
      {.what = "encoded plug-in command",
       .uri = "vessa-ipc://localhost/plugin%3Awindow%7Cset_title",
       .body = R"({"value":"x"})",
       .command = "plugin:window|set_title",
       .payload = json{{"value", "x"}}},
      {.what = "name of non-ASCII letters and a slash",
       .uri = "vessa-ipc://localhost/%C3%A9t%C3%A9/a%2Fb",
       .command = "été/a/b",
       .payload = json::object()},
      {.what = "name at the length limit",
       .uri = "vessa-ipc://localhost/" + longest,
       .command = longest,
       .payload = json::object()},
      {.what = "arrays nested 128 deep, the most allowed",
       .uri = kCall,
       .body = std::string(128, '[') + std::string(128, ']'),
       .command = "get_exe_dir",
       .payload = json::parse(std::string(128, '[') + std::string(128, ']'))},
      {.what = "JSON body that is a bare value",
       .uri = kCall,
       .body = " 7 ",
       .command = "get_exe_dir",
       .payload = json(7)},
      {.what = "empty query",
       .uri = std::string(kCall) + "?",
       .command = "get_exe_dir",
       .payload = json::object()},
      {.what = "raw call with NUL and high bytes",
       .uri = std::string(kCall) + "?raw=1",
       .body = std::string("\0\x01{\xff\0", 5),
       .command = "get_exe_dir",
       .payload = Bytes{0, 1, '{', 0xff, 0}},
      {.what = "raw call with no bytes",
       .uri = std::string(kCall) + "?raw=1",
       .body = "",
       .command = "get_exe_dir",
       .payload = Bytes{}},
      {.what = "raw call with an encoded key and value",
       .uri = std::string(kCall) + "?%72aw=%31",
       .body = "x",
       .command = "get_exe_dir",
       .payload = Bytes{'x'}},
      {.what = "raw call at the body limit",
       .uri = std::string(kCall) + "?raw=1",
       .body = at_limit,
       .command = "get_exe_dir",
       .payload = Bytes(at_limit.begin(), at_limit.end())},
      {.what = "event poll",
       .uri = "vessa-ipc://localhost/.events?channel=9f3a0c1b",
       .body = "",
       .command = ".events",
       .channel = "9f3a0c1b"},
      {.what = "event poll with an encoded name and a body",
       .uri = "vessa-ipc://localhost/%2Eevents?channel=%61b",
       .body = "not looked at",
       .command = ".events",
       .channel = "ab"},

      // Not a call at all.
      {.what = "GET", .uri = kCall, .method = "GET", .error = "not a bridge call"},
      {.what = "lower-case post", .uri = kCall, .method = "post", .error = "not a bridge call"},
      {.what = "no Origin", .uri = kCall, .origin = "", .error = "not a bridge call"},

      // Somewhere else.
      {.what = "empty URL", .uri = "", .error = "bridge call URL is malformed"},
      {.what = "space in the path",
       .uri = "vessa-ipc://localhost/get exe",
       .error = "bridge call URL is malformed"},
      {.what = "raw control byte",
       .uri = "vessa-ipc://localhost/a\nb",
       .error = "bridge call URL is malformed"},
      {.what = "raw non-ASCII byte",
       .uri = "vessa-ipc://localhost/\xc3\xa9",
       .error = "bridge call URL is malformed"},
      {.what = "other scheme",
       .uri = "vessa://localhost/get_exe_dir",
       .error = "bridge call is not addressed to vessa-ipc://localhost"},
      {.what = "other host",
       .uri = "vessa-ipc://localhost.example/get_exe_dir",
       .error = "bridge call is not addressed to vessa-ipc://localhost"},
      {.what = "no host",
       .uri = "vessa-ipc:///get_exe_dir",
       .error = "bridge call is not addressed to vessa-ipc://localhost"},
      {.what = "opaque path",
       .uri = "vessa-ipc:get_exe_dir",
       .error = "bridge call is not addressed to vessa-ipc://localhost"},
      {.what = "port",
       .uri = "vessa-ipc://localhost:8080/get_exe_dir",
       .error = "bridge call is not addressed to vessa-ipc://localhost"},
      {.what = "empty port",
       .uri = "vessa-ipc://localhost:/get_exe_dir",
       .error = "bridge call is not addressed to vessa-ipc://localhost"},
      {.what = "user",
       .uri = "vessa-ipc://me@localhost/get_exe_dir",
       .error = "bridge call is not addressed to vessa-ipc://localhost"},
      {.what = "fragment",
       .uri = std::string(kCall) + "#top",
       .error = "bridge call URL has a fragment"},
      {.what = "empty fragment",
       .uri = std::string(kCall) + "?raw=1#",
       .error = "bridge call URL has a fragment"},

      // No command, or a broken name.
      {.what = "empty path",
       .uri = "vessa-ipc://localhost",
       .error = "bridge call names no command"},
      {.what = "root path",
       .uri = "vessa-ipc://localhost/",
       .error = "bridge call names no command"},
      {.what = "empty path with a query",
       .uri = "vessa-ipc://localhost?raw=1",
       .error = "bridge call names no command"},
      {.what = "non-hex escape",
       .uri = "vessa-ipc://localhost/%G1",
       .error = "bridge call command name has bad percent-encoding"},
      {.what = "short escape",
       .uri = "vessa-ipc://localhost/%4",
       .error = "bridge call command name has bad percent-encoding"},
      {.what = "trailing percent",
       .uri = "vessa-ipc://localhost/get%",
       .error = "bridge call command name has bad percent-encoding"},
      {.what = "escaped percent sign",
       .uri = "vessa-ipc://localhost/%%41",
       .error = "bridge call command name has bad percent-encoding"},
      {.what = "NUL",
       .uri = "vessa-ipc://localhost/get%00exe",
       .error = "bridge call command name contains a control character"},
      {.what = "line feed",
       .uri = "vessa-ipc://localhost/get%0A",
       .error = "bridge call command name contains a control character"},
      {.what = "DEL",
       .uri = "vessa-ipc://localhost/%7F",
       .error = "bridge call command name contains a control character"},
      {.what = "C1 control",
       .uri = "vessa-ipc://localhost/a%C2%85",
       .error = "bridge call command name contains a control character"},
      {.what = "stray continuation byte",
       .uri = "vessa-ipc://localhost/%80",
       .error = "bridge call command name is not valid UTF-8"},
      {.what = "byte FF",
       .uri = "vessa-ipc://localhost/a%FF",
       .error = "bridge call command name is not valid UTF-8"},
      {.what = "truncated sequence",
       .uri = "vessa-ipc://localhost/%C3",
       .error = "bridge call command name is not valid UTF-8"},
      {.what = "overlong slash",
       .uri = "vessa-ipc://localhost/%C0%AF",
       .error = "bridge call command name is not valid UTF-8"},
      {.what = "surrogate",
       .uri = "vessa-ipc://localhost/%ED%A0%80",
       .error = "bridge call command name is not valid UTF-8"},
      {.what = "past U+10FFFF",
       .uri = "vessa-ipc://localhost/%F4%90%80%80",
       .error = "bridge call command name is not valid UTF-8"},
      {.what = "invalid UTF-8 before a NUL",
       .uri = "vessa-ipc://localhost/%00%FF",
       .error = "bridge call command name is not valid UTF-8"},
      {.what = "name one byte too long",
       .uri = "vessa-ipc://localhost/" + longest + "n",
       .error = "bridge call command name is longer than 256 bytes"},
      {.what = "name too long once decoded is counted in bytes",
       .uri = "vessa-ipc://localhost/" + repeated("%C3%A9", 129),
       .error = "bridge call command name is longer than 256 bytes"},

      // Query.
      {.what = "unknown key",
       .uri = std::string(kCall) + "?foo=1",
       .error = "bridge call query has an unknown key"},
      {.what = "key in another case",
       .uri = std::string(kCall) + "?RAW=1",
       .error = "bridge call query has an unknown key"},
      {.what = "empty parameter",
       .uri = std::string(kCall) + "?raw=1&",
       .error = "bridge call query has an unknown key"},
      {.what = "duplicate raw",
       .uri = std::string(kCall) + "?raw=1&raw=1",
       .error = "bridge call query repeats a key"},
      {.what = "duplicate channel",
       .uri = "vessa-ipc://localhost/.events?channel=a&channel=a",
       .error = "bridge call query repeats a key"},
      {.what = "bad escape in a value",
       .uri = std::string(kCall) + "?raw=%G1",
       .error = "bridge call query has bad percent-encoding"},
      {.what = "bad escape in a key",
       .uri = std::string(kCall) + "?r%a=1",
       .error = "bridge call query has bad percent-encoding"},
      {.what = "raw=2",
       .uri = std::string(kCall) + "?raw=2",
       .error = "bridge call query value of raw must be 1"},
      {.what = "raw=true",
       .uri = std::string(kCall) + "?raw=true",
       .error = "bridge call query value of raw must be 1"},
      {.what = "raw without a value",
       .uri = std::string(kCall) + "?raw",
       .error = "bridge call query value of raw must be 1"},
      {.what = "raw with an empty value",
       .uri = std::string(kCall) + "?raw=",
       .error = "bridge call query value of raw must be 1"},
      {.what = "channel on a call",
       .uri = std::string(kCall) + "?channel=ab",
       .error = "bridge call query key channel is only for .events"},
      {.what = "raw on the event poll",
       .uri = "vessa-ipc://localhost/.events?channel=ab&raw=1",
       .body = "",
       .error = "bridge call query key raw is not for .events"},
      {.what = "event poll without a query",
       .uri = "vessa-ipc://localhost/.events",
       .body = "",
       .error = "event poll names no channel"},
      {.what = "event poll with an empty channel",
       .uri = "vessa-ipc://localhost/.events?channel=",
       .body = "",
       .error = "event poll names no channel"},
      {.what = "NUL in the channel",
       .uri = "vessa-ipc://localhost/.events?channel=a%00",
       .body = "",
       .error = "event poll channel contains a control character"},
      {.what = "channel not UTF-8",
       .uri = "vessa-ipc://localhost/.events?channel=%FE",
       .body = "",
       .error = "event poll channel is not valid UTF-8"},
      {.what = "channel too long",
       .uri = "vessa-ipc://localhost/.events?channel=" + longest + "0",
       .body = "",
       .error = "event poll channel is longer than 256 bytes"},

      // Body.
      {.what = "empty JSON body",
       .uri = kCall,
       .body = "",
       .error = "bridge call payload is empty"},
      {.what = "truncated JSON",
       .uri = kCall,
       .body = "{",
       .error = "bridge call payload is not JSON"},
      {.what = "plain text",
       .uri = kCall,
       .body = "hello",
       .error = "bridge call payload is not JSON"},
      {.what = "JSON then garbage",
       .uri = kCall,
       .body = "{} {}",
       .error = "bridge call payload is not JSON"},
      {.what = "JSON string with invalid UTF-8",
       .uri = kCall,
       .body = "\"\xff\"",
       .error = "bridge call payload is not JSON"},
      {.what = "NUL inside a JSON string",
       .uri = kCall,
       .body = std::string("\"a\0b\"", 5),
       .error = "bridge call payload is not JSON"},
      {.what = "arrays nested 129 deep",
       .uri = kCall,
       .body = std::string(129, '[') + std::string(129, ']'),
       .error = "bridge call payload is nested more than 128 levels deep"},
      {.what = "objects nested far deeper than the limit",
       .uri = kCall,
       .body =
           [] {
             // Nests 100000 objects, each holding key a, around the value 1 and then closes them
             // all, giving valid JSON of 5 × 100000 + 1 + 100000 = 600001 bytes. The expected
             // answer is the depth error, not a not-JSON error and not a crash.
             std::string s;
             for (int i = 0; i < 100000; ++i) s += "{\"a\":";
             return s + "1" + std::string(100000, '}');
           }(),
       .error = "bridge call payload is nested more than 128 levels deep"},
      {.what = "NUL and more after JSON",
       .uri = kCall,
       .body = std::string("{}\0{", 4),
       .error = "bridge call payload is not JSON"},
      {.what = "transport stopped at the limit",
       .uri = kCall,
       .body = "{}",
       .too_large = true,
       .error = "bridge call payload too large"},
      {.what = "raw body over the limit",
       .uri = std::string(kCall) + "?raw=1",
       .body = over_limit,
       .error = "bridge call payload too large"},
      {.what = "event poll stopped at the limit",
       .uri = "vessa-ipc://localhost/.events?channel=ab",
       .body = "",
       .too_large = true,
       .error = "bridge call payload too large"},
  };
}

// Runs every case through parse_bridge_request. A refusal must match the error text exactly, and
// an acceptance must match command, channel and payload.
TEST(BridgeRequestTest, EveryFormGetsItsOneAnswer) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    // Designated initializers must follow the member order of the request struct, since C++20
    // requires designators in declaration order.
    const auto parsed = vessa::parse_bridge_request({.uri = c.uri,
                                                     .method = c.method,
                                                     .origin = c.origin,
                                                     .body = c.body,
                                                     .body_too_large = c.too_large});
    // An empty error string marks an accepted case.
    if (!c.error.empty()) {
      // ASSERT returns from the whole test, so one wrongly accepted request hides the cases after
      // it. The message names the command it was parsed as.
      ASSERT_FALSE(parsed.ok()) << "parsed as command " << parsed->command;
      EXPECT_EQ(parsed.error(), c.error);
      // Skips the value checks, which have no meaning for a refusal.
      continue;
    }
    // On an unexpected refusal, the parser's error is printed.
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->command, c.command);
    // Comparing channel on every accepted case also checks that plain calls leave it empty.
    EXPECT_EQ(parsed->channel, c.channel);
    // The whole payload is compared, including its kind, so a raw call with no body must give
    // empty bytes and not an empty JSON object.
    EXPECT_TRUE(parsed->payload == c.payload) << "the payload differs";
  }
}

}  // namespace
