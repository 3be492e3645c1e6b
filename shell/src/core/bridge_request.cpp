#include "vessa/bridge_request.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "vessa/bridge_script.h"
#include "vessa/percent_decode.h"
#include "vessa/url_pattern.h"
#include "vessa/utf8.h"

namespace vessa {

namespace {

constexpr std::string_view kEventPoll = ".events";
constexpr std::string_view kHost = "localhost";

bool is_control(char32_t point) {
  return point < 0x20 || (point >= 0x7f && point <= 0x9f);
}

// A command name or channel ends up in answers, logs and lookups; only
// printable Unicode text of bounded length gets that far.
Result<void> check_name(std::string_view decoded, const std::string& subject) {
  if (!is_utf8(decoded)) return fail(subject + " is not valid UTF-8");
  for (std::string_view rest = decoded; !rest.empty();) {
    const Utf8Step step = next_utf8_step(rest);
    if (is_control(step.code_point)) return fail(subject + " contains a control character");
    rest.remove_prefix(step.length);
  }
  if (decoded.size() > kMaxCommandName) {
    return fail(subject + " is longer than " + std::to_string(kMaxCommandName) + " bytes");
  }
  return {};
}

struct Query {
  std::optional<std::string> raw;
  std::optional<std::string> channel;
};

Result<Query> parse_query(std::string_view search) {
  Query query;
  // A bare "?" carries no parameter; the URL parser keeps it all the same.
  if (search.empty()) return query;
  while (true) {
    const std::size_t amp = search.find('&');
    const std::string_view piece = search.substr(0, amp);
    const std::size_t equals = piece.find('=');
    const auto key = percent_decode(piece.substr(0, equals));
    const auto value = percent_decode(equals == std::string_view::npos ? std::string_view{}
                                                                       : piece.substr(equals + 1));
    if (!key || !value) return fail("bridge call query has bad percent-encoding");
    std::optional<std::string>* slot = nullptr;
    if (*key == "raw") {
      slot = &query.raw;
    } else if (*key == "channel") {
      slot = &query.channel;
    } else {
      return fail("bridge call query has an unknown key");
    }
    // Two answers to one question would leave the meaning to whichever
    // reader looked last.
    if (slot->has_value()) return fail("bridge call query repeats a key");
    *slot = *value;
    if (amp == std::string_view::npos) break;
    search.remove_prefix(amp + 1);
  }
  return query;
}

// Exactly "vessa-ipc://localhost", with no user, password or port: the
// URL splitter cannot tell "localhost:" or "@localhost" from "localhost".
bool addressed_to_bridge(std::string_view uri, const UrlParts& parts) {
  if (!parts.scheme_is(kIpcScheme)) return false;
  std::string_view rest = uri.substr(parts.protocol.size() + 1);
  if (!rest.starts_with("//") || !rest.substr(2).starts_with(kHost)) return false;
  rest.remove_prefix(2 + kHost.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace

Result<BridgeRequest> parse_bridge_request(const BridgeRequestText& request) {
  // Only the page side's fetch calls carry the engine's Origin header; a
  // navigation or a plain resource load to this scheme is no call.
  if (request.method != "POST" || request.origin.empty()) return fail("not a bridge call");

  const auto parts = split_url(request.uri);
  if (!parts) return fail("bridge call URL is malformed");
  if (!addressed_to_bridge(request.uri, *parts)) {
    return fail("bridge call is not addressed to vessa-ipc://localhost");
  }
  // The page side never sends one, and the splitter reports "#" and no
  // fragment alike, so the text itself is looked at.
  if (request.uri.find('#') != std::string_view::npos) {
    return fail("bridge call URL has a fragment");
  }
  if (parts->pathname.size() <= 1) return fail("bridge call names no command");

  BridgeRequest out;
  const auto command = percent_decode(parts->pathname.substr(1));
  if (!command) return fail("bridge call command name has bad percent-encoding");
  if (auto checked = check_name(*command, "bridge call command name"); !checked) {
    return fail(checked.error());
  }
  out.command = *command;
  const bool event_poll = out.command == kEventPoll;

  auto query = parse_query(parts->search);
  if (!query) return fail(query.error());
  if (event_poll) {
    if (query->raw) return fail("bridge call query key raw is not for .events");
    if (!query->channel || query->channel->empty()) return fail("event poll names no channel");
    if (auto checked = check_name(*query->channel, "event poll channel"); !checked) {
      return fail(checked.error());
    }
    out.channel = std::move(*query->channel);
  } else {
    if (query->channel) return fail("bridge call query key channel is only for .events");
    if (query->raw && *query->raw != "1") return fail("bridge call query value of raw must be 1");
  }

  if (request.body_too_large || request.body.size() > kMaxBridgeBody) {
    return fail("bridge call payload too large");
  }
  // The poll's body carries nothing.
  if (event_poll) return out;
  if (query->raw) {
    out.payload = std::vector<std::uint8_t>(request.body.begin(), request.body.end());
    return out;
  }
  if (request.body.empty()) return fail("bridge call payload is empty");
  // The JSON reader takes a NUL byte for the end of its input, so "{}" and
  // a NUL would pass with anything after it; no JSON text holds a raw NUL.
  if (request.body.find('\0') != std::string_view::npos) {
    return fail("bridge call payload is not JSON");
  }
  // Whatever handles a payload later (copies, comparisons, output) walks it
  // recursively, so a deeply nested one could exhaust a thread's stack.
  bool too_deep = false;
  auto parsed = nlohmann::json::parse(
      request.body.begin(), request.body.end(),
      [&too_deep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        // The outermost array or object starts at depth 0.
        const bool opens = event == nlohmann::json::parse_event_t::array_start ||
                           event == nlohmann::json::parse_event_t::object_start;
        if (opens && depth >= kMaxPayloadDepth) too_deep = true;
        return !too_deep;
      },
      false);
  if (too_deep) return fail("bridge call payload is nested more than 128 levels deep");
  if (parsed.is_discarded()) return fail("bridge call payload is not JSON");
  out.payload = std::move(parsed);
  return out;
}

}  // namespace vessa
