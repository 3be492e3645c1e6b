/*
 * Reads typed, bounded command arguments out of a JSON payload, and turns any mismatch into an
 * error that names the command, the field and what was expected. open accepts a JSON object or
 * null, and each reader then finds a dotted field path through find and checks its type and range.
 * A missing field, an explicit null or a path through a non-object all read as absent. For those,
 * optional_text and any give nothing back, while the required readers refuse.
 */
#include "vessa/arg_reader.h"

#include <charconv>

namespace vessa {

namespace {

using nlohmann::json;

// Bounds as a person writes them: whole numbers without exponent.
std::string bound_text(double value) {
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  // A bound too long for the buffer in fixed notation, such as 1e100 with its 101 digits, fails
  // with an error code and is shown as "?".
  return ec == std::errc{} ? std::string(buffer, end) : std::string("?");
}

std::string string_limit(std::size_t max_bytes) {
  // kAnyLength stands for no limit, so the message leaves the size out.
  if (max_bytes == ArgReader::kAnyLength) return "a string";
  return "a string of at most " + std::to_string(max_bytes) + " bytes";
}

}  // namespace

Result<ArgReader> ArgReader::open(std::string_view command, const Payload& payload) {
  const auto* root = std::get_if<json>(&payload);
  // A payload that holds no JSON, or JSON that is neither an object nor null, is refused. Null
  // counts as no arguments and is kept as a null root, so every later find returns nullptr.
  if (root == nullptr || !(root->is_object() || root->is_null())) {
    return fail(std::string(command) + ": the arguments must be a JSON object");
  }
  return ArgReader(command, root->is_object() ? root : nullptr);
}

Error ArgReader::refusal(std::string_view field, std::string_view expected) const {
  return fail(command_ + ": \"" + std::string(field) + "\" must be " + std::string(expected));
}

// For "opts.name", the loop looks up "opts" in the root, steps into it only if it is an object,
// then looks up "name". Otherwise it stops with nullptr.
const json* ArgReader::find(std::string_view field) const {
  const json* at = root_;
  while (at != nullptr) {
    const std::size_t dot = field.find('.');
    const auto member = at->find(field.substr(0, dot));
    if (member == at->end() || member->is_null()) return nullptr;
    if (dot == std::string_view::npos) return &*member;
    at = member->is_object() ? &*member : nullptr;
    field.remove_prefix(dot + 1);
  }
  return nullptr;
}

Result<std::optional<std::string>> ArgReader::optional_text(std::string_view field,
                                                            std::size_t max_bytes) const {
  const json* value = find(field);
  if (value == nullptr) return std::optional<std::string>();
  const auto* text = value->get_ptr<const std::string*>();
  // A wrong type and a string that is too long get the same message. A string of exactly max_bytes
  // passes.
  if (text == nullptr || text->size() > max_bytes) return refusal(field, string_limit(max_bytes));
  return std::optional<std::string>(*text);
}

Result<std::string> ArgReader::text(std::string_view field, std::size_t max_bytes) const {
  auto text = optional_text(field, max_bytes);
  if (!text) return fail(text.error());
  // An absent field is an error only for this required form.
  if (!*text) return refusal(field, string_limit(max_bytes));
  return std::move(**text);
}

Result<double> ArgReader::number(std::string_view field, double min, double max) const {
  const json* value = find(field);
  // Any JSON number reads as a double; NaN, which JSON cannot carry anyway,
  // fails both comparisons.
  double number = 0;
  if (value != nullptr && value->is_number()) {
    // The value is read from whichever of the three stored number types it has. Integers above
    // 2^53 lose precision as doubles.
    number = value->is_number_float() ? *value->get_ptr<const double*>()
             : value->is_number_unsigned()
                 ? static_cast<double>(*value->get_ptr<const std::uint64_t*>())
                 : static_cast<double>(*value->get_ptr<const std::int64_t*>());
  }
  // Both bounds are inclusive.
  if (value == nullptr || !value->is_number() || !(number >= min && number <= max)) {
    return refusal(field, "a number from " + bound_text(min) + " to " + bound_text(max));
  }
  return number;
}

Result<std::uint64_t> ArgReader::whole_number(std::string_view field, std::uint64_t max) const {
  const json* value = find(field);
  // The pointer is non-null only for a value stored as unsigned. So -1 and 3.0 are refused even
  // when max would allow them.
  const auto* number = value != nullptr ? value->get_ptr<const std::uint64_t*>() : nullptr;
  if (number == nullptr || *number > max) {
    return refusal(field, "a whole number from 0 to " + std::to_string(max));
  }
  return *number;
}

Result<std::vector<std::string>> ArgReader::texts(std::string_view field, std::size_t max_items,
                                                  std::size_t max_bytes) const {
  const json* value = find(field);
  const auto refused = [&] {
    return refusal(field, "a list of at most " + std::to_string(max_items) +
                              " strings of at most " + std::to_string(max_bytes) + " bytes");
  };
  // The list length is checked before any item, and one bad item refuses the whole list.
  if (value == nullptr || !value->is_array() || value->size() > max_items) return refused();
  std::vector<std::string> items;
  items.reserve(value->size());
  for (const json& item : *value) {
    const auto* text = item.get_ptr<const std::string*>();
    if (text == nullptr || text->size() > max_bytes) return refused();
    items.push_back(*text);
  }
  return items;
}

Result<json> ArgReader::object(std::string_view field) const {
  const json* value = find(field);
  if (value == nullptr || !value->is_object()) return refusal(field, "an object");
  return *value;
}

// An absent field and an explicit null both come back as JSON null.
json ArgReader::any(std::string_view field) const {
  const json* value = find(field);
  return value != nullptr ? *value : json();
}

}  // namespace vessa
