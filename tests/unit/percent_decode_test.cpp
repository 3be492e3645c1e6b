#include "vessa/percent_decode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace {

using namespace std::string_literals;

TEST(PercentDecode, TurnsEachFullEscapeIntoItsByte) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"", ""},
      {"plain/path.txt", "plain/path.txt"},
      {"%2Fhome%2fu", "/home/u"},
      {"a%20b+c", "a b+c"},
      {"%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9"},
      {"%25%3F%23", "%?#"},
      {"%2525", "%25"},
      {"%00", "\0"s},
      {"%FF%fe", "\xFF\xFE"},
      // Anything but a "%" and two hex digits is refused whole.
      {"%", std::nullopt},
      {"a%2", std::nullopt},
      {"%G2", std::nullopt},
      {"%2G", std::nullopt},
      {"%%20", std::nullopt},
      {"% 2", std::nullopt},
      {"%-1", std::nullopt},
      {"ok%2Fthen%", std::nullopt},
  };
  for (const auto& [text, decoded] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(vessa::percent_decode(text), decoded);
  }
  // An escape cut short by the end of the view is not completed by the
  // bytes that follow it in memory.
  const std::string_view whole = "a%41";
  EXPECT_EQ(vessa::percent_decode(whole.substr(0, 3)), std::nullopt);
}

}  // namespace
