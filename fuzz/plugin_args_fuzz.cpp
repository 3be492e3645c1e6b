// The argument reading of every plug-in command the shell registers, the
// step a page's call goes through before any command touches a window.
// Input: one byte choosing the command (its top bit: a raw-bytes payload
// instead of JSON), then the payload.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "../shell/src/plugins/core_commands.h"
#include "fuzz_check.h"
#include "vessa/access_policy.h"
#include "vessa/bridge.h"

namespace {

struct Commands {
  vessa::AccessPolicy policy;
  vessa::Bridge bridge{policy, nullptr};
  std::vector<std::string> names;

  Commands() {
    vessa::plugins::register_core_commands(vessa::AppConfig{}, bridge);
    names = bridge.plugin_command_names();
  }
};

const Commands& commands() {
  static const Commands registered;
  return registered;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Commands& all = commands();
  FUZZ_CHECK(!all.names.empty());
  const std::string& identifier = all.names[(data[0] & 0x7F) % all.names.size()];
  const bool raw = (data[0] & 0x80) != 0;

  vessa::Payload payload;
  if (raw) {
    payload = std::vector<std::uint8_t>(data + 1, data + size);
  } else {
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) return 0;
    payload = std::move(json);
  }

  const auto read = all.bridge.read_plugin_arguments(identifier, payload);
  const auto* json = std::get_if<nlohmann::json>(&payload);
  const bool object_or_nothing = json != nullptr && (json->is_object() || json->is_null());
  // Arguments that are not an object are refused by every command.
  FUZZ_CHECK(object_or_nothing || !read);
  if (!read) {
    // Every refusal names the command it came from.
    const std::string name = identifier.substr(identifier.find('|') + 1);
    FUZZ_CHECK(read.error().starts_with(name + ": "));
  }
  // Reading is pure: the same arguments, the same outcome.
  const auto again = all.bridge.read_plugin_arguments(identifier, payload);
  FUZZ_CHECK(again.ok() == read.ok() && again.error() == read.error());
  return 0;
}
