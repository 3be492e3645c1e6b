/*
 * Turns a page call's JSON arguments into a command's string argument, or into the error text the
 * call is rejected with. string_arg finds the key and checks its type, and every failure goes
 * through argument_error, so all of them share one prefix. When the value has the wrong type,
 * describe_json_value names it, and format_float prints doubles in the JSON reader's own style.
 */
#include "command/args.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace morvane::command {

namespace {

vessa::Error argument_error(std::string_view command, std::string_view key,
                            std::string_view detail) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += detail;
  return vessa::fail(std::move(text));
}

// Shortest text that reads back as the same double. Moderate magnitudes are
// plain decimals, a whole value keeping its ".0"; very large or very small
// ones are digits with a bare exponent ("1e100", "1.5e-7"). This is how the
// JSON reader's own type-mismatch messages print floats.
std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  // The sign is taken from signbit before fabs, so negative zero prints as "-0.0" and the digit
  // logic below only ever sees positive values.
  std::string text = std::signbit(value) ? "-" : "";
  value = std::fabs(value);
  if (value == 0.0) return text + "0.0";

  std::array<char, 64> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::scientific);
  if (ec != std::errc{}) return text + "NaN";
  const std::string_view scientific(buffer.data(), static_cast<std::size_t>(end - buffer.data()));

  // "d.ddde±xx" -> digits "dddd" and the power of ten of the first digit.
  const std::size_t e_at = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  // atoi accepts to_chars' signed, zero-padded exponent such as "+03" or "-04". std::to_string
  // later prints it bare, so the output reads "e-7", not "e-07".
  const int power = std::atoi(std::string(scientific.substr(e_at + 1)).c_str());
  const int length = static_cast<int>(digits.size());
  // For 1234.5, to_chars gives "1.2345e+03", so digits is "12345", power is 3 and point is 4.
  const int point = power + 1;  // digits before the decimal point

  // A whole value with at most 16 integer digits: 1e15 has digits "1" and point 16, giving "1"
  // plus fifteen zeros and ".0". 1e16 has point 17 and falls to the exponent form "1e16".
  if (length <= point && point <= 16) {
    text += digits;
    text.append(static_cast<std::size_t>(point - length), '0');
    text += ".0";
  } else if (0 < point && point <= 16) {
    text += digits.substr(0, static_cast<std::size_t>(point));
    text += '.';
    text += digits.substr(static_cast<std::size_t>(point));
  } else if (-5 < point && point <= 0) {
    text += "0.";
    text.append(static_cast<std::size_t>(-point), '0');
    text += digits;
  } else {
    text += digits[0];
    if (length > 1) {
      text += '.';
      text += digits.substr(1);
    }
    text += 'e';
    text += std::to_string(power);
  }
  return text;
}

}  // namespace

std::string describe_json_value(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
    case Type::discarded:
      return "null";
    case Type::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Type::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Type::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Type::number_float:
      return "floating point `" + format_float(value.get<double>()) + "`";
    case Type::string:
      // dump() prints the string quoted and escaped, exactly as it appears in JSON.
      return "string " + value.dump();
    case Type::array:
      return "sequence";
    case Type::object:
      return "map";
    case Type::binary:
      return "byte array";
  }
  return "null";
}

vessa::Result<std::string> string_arg(const vessa::Payload& payload, std::string_view command,
                                      std::string_view key) {
  const auto* json = std::get_if<nlohmann::json>(&payload);
  if (json == nullptr) {
    std::string detail = "command ";
    detail += command;
    detail += " expected a value for key ";
    detail += key;
    detail += " but the IPC call used a bytes payload";
    return argument_error(command, key, detail);
  }

  // find is only called on objects. A payload that is an array or a number is therefore reported
  // as missing the key, the same as an absent key.
  const auto member = json->is_object() ? json->find(key) : json->end();
  if (!json->is_object() || member == json->end()) {
    std::string detail = "command ";
    detail += command;
    detail += " missing required key ";
    detail += key;
    return argument_error(command, key, detail);
  }

  // For {"url": 5}, the detail reads "invalid type: integer `5`, expected a string".
  if (!member->is_string()) {
    return argument_error(command, key,
                          "invalid type: " + describe_json_value(*member) + ", expected a string");
  }
  return member->get<std::string>();
}

}  // namespace morvane::command
