// Reading a page's command arguments: every field read either gives the
// value or the exact refusal naming the command and the field.
#include "vessa/arg_reader.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using nlohmann::json;
using vessa::ArgReader;

// A read's outcome as text: the value's JSON, or "refused: <message>".
template <class T>
std::string outcome(const vessa::Result<T>& result) {
  if (!result) return "refused: " + result.error();
  // Only an optional string needs its own branch: an empty optional prints "absent" rather than
  // JSON, so a missing or null field can be told apart from a refusal.
  if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return *result ? json(**result).dump() : "absent";
  } else {
    // Values go through nlohmann's dump, so a double prints with a decimal point, as "640.0",
    // while a whole number prints as "7".
    return json(*result).dump();
  }
}

// One row of the table: the arguments, the read to try on them, and the outcome text that read
// should give.
struct Case {
  const char* args;  // the arguments' JSON
  std::function<std::string(const ArgReader&)> read;
  std::string expected;
};

TEST(ArgReader, ReadsCheckedFieldsOrRefusesThem) {
  // Each helper binds a field and its limits into a read, so every table row stays short; the
  // captured field names are string literals, so they outlive the lambdas.
  const auto text = [](const char* field, std::size_t max) {
    return [=](const ArgReader& r) { return outcome(r.text(field, max)); };
  };
  const auto optional_text = [](const char* field, std::size_t max) {
    return [=](const ArgReader& r) { return outcome(r.optional_text(field, max)); };
  };
  const auto number = [](const char* field, double min, double max) {
    return [=](const ArgReader& r) { return outcome(r.number(field, min, max)); };
  };
  const auto whole = [](const char* field, std::uint64_t max) {
    return [=](const ArgReader& r) { return outcome(r.whole_number(field, max)); };
  };
  // The list reads always use the limits 2 and 3: at most two strings of at most three bytes each,
  // as the list refusal states.
  const auto texts = [](const char* field) {
    return [=](const ArgReader& r) { return outcome(r.texts(field, 2, 3)); };
  };
  // The refusals are shared because one message covers each way a field fails in these rows (too
  // long, wrong type, null or missing), so {"label":5} and {} expect the same text.
  const std::string width = R"(refused: cmd: "value.width" must be a number from -5 to 1000000)";
  const std::string label = R"(refused: cmd: "label" must be a string of at most 4 bytes)";
  const std::string list =
      R"(refused: cmd: "l" must be a list of at most 2 strings of at most 3 bytes)";
  // "value.width" reaches into a nested object, and a "value" that is a number or null gives the
  // same width refusal. "id":1.0 is refused although 1 is in range, so a JSON float never counts
  // as a whole number.
  const Case cases[] = {
      {R"({"label":"main"})", text("label", 4), R"("main")"},
      {R"({"label":"mains"})", text("label", 4), label},
      {R"({"label":5})", text("label", 4), label},
      {R"({"label":null})", text("label", 4), label},
      {R"({})", text("label", 4), label},
      {R"({"value":"x"})", text("value", ArgReader::kAnyLength), R"("x")"},
      {R"({"value":1})", text("value", ArgReader::kAnyLength),
       R"(refused: cmd: "value" must be a string)"},
      {R"({"label":null})", optional_text("label", 4), "absent"},
      {R"({})", optional_text("label", 4), "absent"},
      {R"({"label":[]})", optional_text("label", 4), label},
      {R"({"value":{"width":640}})", number("value.width", -5, 1e6), "640.0"},
      {R"({"value":{"width":-5}})", number("value.width", -5, 1e6), "-5.0"},
      {R"({"value":{"width":1000000.5}})", number("value.width", -5, 1e6), width},
      {R"({"value":{"width":-1e308}})", number("value.width", -5, 1e6), width},
      {R"({"value":{"width":18446744073709551616}})", number("value.width", -5, 1e6), width},
      {R"({"value":{"width":"640"}})", number("value.width", -5, 1e6), width},
      {R"({"value":640})", number("value.width", -5, 1e6), width},
      {R"({"value":null})", number("value.width", -5, 1e6), width},
      {R"({"id":7})", whole("id", 9), "7"},
      {R"({"id":10})", whole("id", 9), R"(refused: cmd: "id" must be a whole number from 0 to 9)"},
      {R"({"id":-1})", whole("id", 9), R"(refused: cmd: "id" must be a whole number from 0 to 9)"},
      {R"({"id":1.0})", whole("id", 9), R"(refused: cmd: "id" must be a whole number from 0 to 9)"},
      {R"({"l":["a","bcd"]})", texts("l"), R"(["a","bcd"])"},
      {R"({"l":[]})", texts("l"), "[]"},
      {R"({"l":["a","b","c"]})", texts("l"), list},
      {R"({"l":["abcd"]})", texts("l"), list},
      {R"({"l":["a",1]})", texts("l"), list},
      {R"({"l":"a"})", texts("l"), list},
  };
  for (const Case& c : cases) {
    // Because EXPECT failures let the loop go on, the trace tags each failure with the arguments
    // of the row that caused it.
    SCOPED_TRACE(c.args);
    const vessa::Payload payload = json::parse(c.args);
    // Each row holds a JSON object, which open accepts, so the ASSERT only guards against reading
    // through a refused reader.
    const auto reader = ArgReader::open("cmd", payload);
    ASSERT_TRUE(reader) << reader.error();
    EXPECT_EQ(c.read(*reader), c.expected);
  }
}

TEST(ArgReader, TakesOnlyAnObjectOrNothing) {
  // A null payload is taken like an empty object, while arrays, scalars and a byte payload are
  // refused, even when the bytes spell "{}".
  const std::pair<vessa::Payload, bool> cases[] = {
      {json::object(), true}, {json(), true},   {json::array(), false},
      {json("x"), false},     {json(1), false}, {std::vector<std::uint8_t>{'{', '}'}, false},
  };
  for (const auto& [payload, taken] : cases) {
    const auto reader = ArgReader::open("cmd", payload);
    EXPECT_EQ(reader.ok(), taken);
    if (!taken) {
      EXPECT_EQ(reader.error(), "cmd: the arguments must be a JSON object");
    }
  }
  // No arguments: every field is missing.
  const vessa::Payload null_payload = json();
  const auto nothing = ArgReader::open("cmd", null_payload);
  ASSERT_TRUE(nothing);
  // A missing field read as optional text gives an empty optional rather than a refusal, and any
  // gives a null JSON value.
  EXPECT_FALSE(nothing->optional_text("a", 1).value());
  EXPECT_TRUE(nothing->any("a").is_null());
}

}  // namespace
