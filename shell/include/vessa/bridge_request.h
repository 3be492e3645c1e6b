// One request to the IPC scheme, taken apart into the call it makes. Every
// request either becomes a call or gets one fixed refusal text; the texts
// never quote the request, so a page cannot get bytes of its own choosing,
// or anything else, echoed back inside an answer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "vessa/command.h"
#include "vessa/result.h"

namespace vessa {

// What the engine hands over about one request to the IPC scheme.
struct BridgeRequestText {
  std::string_view uri;     // as the engine reports it
  std::string_view method;  // "POST" for calls
  std::string_view origin;  // the Origin header the engine set; empty when none
  std::string_view body;
  bool body_too_large = false;  // the transport stopped reading at the limit
};

struct BridgeRequest {
  std::string command;  // decoded; ".events" for the event poll
  std::string channel;  // the event poll's channel, else empty
  Payload payload;      // JSON, or the raw bytes when the query says raw=1
};

// The page side sends a call's arguments in one body; more than this is
// refused rather than held in memory.
inline constexpr std::size_t kMaxBridgeBody = 64u << 20;
// Far above the longest command the shell or the application defines
// ("plugin:webview|create_webview_window" has 36 bytes), yet short enough
// that a refusal quoting the name stays a short message. Also the limit
// for an event poll's channel token (32 hex digits from the page side).
inline constexpr std::size_t kMaxCommandName = 256;
// Arrays and objects nested deeper than this are refused.
inline constexpr int kMaxPayloadDepth = 128;

// The command name in the path and the query's keys and values are
// percent-decoded; a '%' not followed by two hex digits is refused, not
// taken literally. The query knows two keys: "raw=1" on a call (the body
// is the payload's bytes, which may be none) and "channel" on the event
// poll ".events". A JSON call needs a body that is one JSON text.
Result<BridgeRequest> parse_bridge_request(const BridgeRequestText& request);

}  // namespace vessa
