// One request of a page to the IPC scheme, as the shell takes it apart.
// Input: newline-separated URI, method, Origin header and a flag ("1": the
// transport stopped reading at the limit), then the body up to the end.
#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "vessa/bridge_request.h"

namespace {

std::array<std::string_view, 5> fields_of(std::string_view input) {
  std::array<std::string_view, 5> fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::size_t end = i + 1 < fields.size() ? input.find('\n') : std::string_view::npos;
    fields[i] = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
  }
  return fields;
}

// Refusals are fixed texts: short, printable, never a copy of the request.
bool plain_refusal(std::string_view text) {
  if (text.empty() || text.size() > 100) return false;
  for (const char c : text) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

// Names reach answers, logs and lookups as printable text of bounded length.
bool printable_name(std::string_view name) {
  if (name.empty() || name.size() > vessa::kMaxCommandName) return false;
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [uri, method, origin, flag, body] =
      fields_of(std::string_view(reinterpret_cast<const char*>(data), size));
  vessa::BridgeRequestText request{
      .uri = uri, .method = method, .origin = origin, .body = body, .body_too_large = flag == "1"};

  const auto parsed = vessa::parse_bridge_request(request);
  if (!parsed) {
    FUZZ_CHECK(plain_refusal(parsed.error()));
    return 0;
  }
  FUZZ_CHECK(method == "POST" && !origin.empty() && !request.body_too_large);
  FUZZ_CHECK(uri.find('#') == std::string_view::npos);
  FUZZ_CHECK(printable_name(parsed->command));
  const bool event_poll = parsed->command == ".events";
  FUZZ_CHECK(event_poll ? printable_name(parsed->channel) : parsed->channel.empty());

  if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&parsed->payload)) {
    FUZZ_CHECK(!event_poll);
    FUZZ_CHECK(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()) ==
               body);
  } else if (!event_poll) {
    // A JSON payload goes on to commands and back into answers, so it has
    // to serialise (valid UTF-8 throughout) and read back the same.
    const auto& json = std::get<nlohmann::json>(parsed->payload);
    FUZZ_CHECK(nlohmann::json::parse(json.dump()) == json);
  }

  // The same call cut short by the transport is always refused.
  request.body_too_large = true;
  const auto cut = vessa::parse_bridge_request(request);
  FUZZ_CHECK(!cut.ok() && cut.error() == "bridge call payload too large");
  return 0;
}
