// The arguments of each application command, taken out of a page's call the
// way the command dispatcher takes them. Input: one byte choosing the
// command (its top bit: a raw-bytes payload instead of JSON), then the
// payload.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "command/args.h"
#include "fuzz_check.h"

namespace {

struct CommandKeys {
  std::string_view command;
  std::vector<std::string_view> keys;  // in the order the dispatcher takes them
};

const CommandKeys kCommands[] = {
    {"get_env_var", {"name"}},
    {"open_url", {"url"}},
    {"run_command", {"command"}},
    {"download_file", {"url", "savePath", "fileId"}},
};

// Floats are named in the shortest text that reads back as the same value.
void check_description(const nlohmann::json& value) {
  const std::string text = morvane::command::describe_json_value(value);
  FUZZ_CHECK(!text.empty());
  if (!value.is_number_float()) return;
  constexpr std::string_view kPrefix = "floating point `";
  FUZZ_CHECK(text.starts_with(kPrefix) && text.ends_with('`'));
  const std::string number = text.substr(kPrefix.size(), text.size() - kPrefix.size() - 1);
  char* end = nullptr;
  const double read_back = std::strtod(number.c_str(), &end);
  FUZZ_CHECK(end == number.c_str() + number.size());
  const double original = value.get<double>();
  FUZZ_CHECK(read_back == original && std::signbit(read_back) == std::signbit(original));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const CommandKeys& command = kCommands[data[0] % std::size(kCommands)];
  const bool raw = (data[0] & 0x80) != 0;
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

  vessa::Payload payload;
  if (raw) {
    payload = std::vector<std::uint8_t>(data + 1, data + size);
  } else {
    auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) return 0;
    payload = std::move(json);
  }
  const auto* json = std::get_if<nlohmann::json>(&payload);
  const bool object = json != nullptr && json->is_object();

  for (const std::string_view key : command.keys) {
    const auto arg = morvane::command::string_arg(payload, command.command, key);
    const nlohmann::json* member = nullptr;
    if (object) {
      if (const auto found = json->find(key); found != json->end()) member = &*found;
    }
    if (member != nullptr) check_description(*member);
    if (arg) {
      FUZZ_CHECK(member != nullptr && member->is_string() && member->get<std::string>() == *arg);
      continue;
    }
    const std::string prefix = "invalid args `" + std::string(key) + "` for command `" +
                               std::string(command.command) + "`: ";
    FUZZ_CHECK(arg.error().starts_with(prefix));
    FUZZ_CHECK(member == nullptr || !member->is_string());
    // The dispatcher answers with the first failure and takes no more.
    break;
  }
  return 0;
}
