/*
 * Checks the UTF-8 helpers: stepping over one sequence at a time, finding the first broken
 * sequence, lossy decoding, and cutting a prefix by character count. Each test is a table of byte
 * strings run through one function. SCOPED_TRACE prints the input, so a failing row can be found
 * among the many.
 */
#include "vessa/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::string_literals;

// The lossy decoder is expected to put this text in place of each broken piece, and the expected
// outputs below are built by concatenating it.
const std::string kReplacement = "\xEF\xBF\xBD";
constexpr auto npos = std::string::npos;

// One row for next_utf8_step: the input, how many bytes the step should consume, and whether those
// bytes form a valid sequence.
struct StepCase {
  std::string bytes;
  std::size_t length;
  bool valid;
  char32_t code_point;  // checked only when valid
};

// A broken sequence is consumed only as far as its bytes could still begin a valid one. A lead
// whose first continuation is out of range counts alone (length 1). A truncated start takes every
// byte it has, so three bytes of a four-byte lead followed by 'x' give length 3 and leave 'x' for
// the next step.
TEST(NextUtf8Step, TakesOneWholeSequenceOrTheLongestBrokenStart) {
  const StepCase cases[] = {
      {"A", 1, true, U'A'},
      {"\0"s, 1, true, U'\0'},
      {"\x7F", 1, true, 0x7F},
      {"\xC2\x80", 2, true, 0x80},
      {"\xDF\xBF", 2, true, 0x7FF},
      {"\xE0\xA0\x80", 3, true, 0x800},
      {"\xE2\x82\xAC", 3, true, 0x20AC},
      {"\xED\x9F\xBF", 3, true, 0xD7FF},
      {"\xEE\x80\x80", 3, true, 0xE000},
      {"\xF0\x90\x80\x80", 4, true, 0x10000},
      {"\xF0\x9F\x98\x80rest", 4, true, 0x1F600},
      {"\xF4\x8F\xBF\xBF", 4, true, 0x10FFFF},
      // A continuation byte or a lead that starts nothing.
      {"\x80", 1, false, 0},
      {"\xBF\x80", 1, false, 0},
      {"\xC0\xAF", 1, false, 0},
      {"\xC1\xBF", 1, false, 0},
      {"\xF5\x80\x80\x80", 1, false, 0},
      {"\xFF", 1, false, 0},
      // Overlong forms, surrogates and values past U+10FFFF fail at the
      // first continuation byte.
      {"\xE0\x80\x80", 1, false, 0},
      {"\xED\xA0\x80", 1, false, 0},
      {"\xF0\x80\x80\x80", 1, false, 0},
      {"\xF4\x90\x80\x80", 1, false, 0},
      // Cut short, by the end or by a byte that does not continue.
      {"\xC3", 1, false, 0},
      {"\xE2\x82", 2, false, 0},
      {"\xF0\x9F\x98", 3, false, 0},
      {"\xF0\x9F\x98x", 3, false, 0},
      {"\xE2x\xAC", 1, false, 0},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const vessa::Utf8Step step = vessa::next_utf8_step(c.bytes);
    EXPECT_EQ(step.length, c.length);
    EXPECT_EQ(step.valid, c.valid);
    if (c.valid) {
      EXPECT_EQ(step.code_point, c.code_point);
    }
  }
}

TEST(FirstInvalidUtf8, IsWhereTheFirstBrokenSequenceStarts) {
  // The expected position is the offset of the broken sequence's first byte, or npos when there is
  // none. The "s literals keep embedded NUL bytes, so the offset 7 in the eighth row counts past
  // two of them.
  const std::pair<std::string, std::size_t> cases[] = {
      {"", npos},
      {"plain ascii", npos},
      {"/d\0\0app\0x"s, npos},
      {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", npos},
      {"\xFF", 0},
      {"a\x80", 1},
      {"\xC3\xA9\xE2\x82", 2},
      {"/d\0\0app\xC3"s, 7},
      {"ok \xED\xA0\x80 ok", 3},
      {"\xE2\x82\xAC\xF4\x90\x80\x80", 3},
  };
  for (const auto& [bytes, position] : cases) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    EXPECT_EQ(vessa::first_invalid_utf8(bytes), position);
    // is_utf8 must agree with first_invalid_utf8 on every row.
    EXPECT_EQ(vessa::is_utf8(bytes), position == npos);
  }
}

TEST(DecodeUtf8Lossy, ReplacesEachMaximalBrokenPieceOnce) {
  const std::string r = kReplacement;
  // Each maximal broken piece becomes exactly one replacement. A truncated sequence therefore
  // yields one, while a lead rejected at its first continuation yields one per byte, so the
  // four-byte overlong start gives four.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"\xC2\x80 \xDF\xBF \xE0\xA0\x80 \xEF\xBF\xBF \xF0\x90\x80\x80 \xF4\x8F\xBF\xBF",
       "\xC2\x80 \xDF\xBF \xE0\xA0\x80 \xEF\xBF\xBF \xF0\x90\x80\x80 \xF4\x8F\xBF\xBF"},
      // The example the Unicode standard gives for maximal subparts.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + r + r + r + "b" + r + "c" + r + r + "d"},
      {"\xC0\x80", r + r},
      {"\xC1\xBF", r + r},
      {"\xE0\x80\x80", r + r + r},
      {"\xED\xA0\x80", r + r + r},
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},
      {"\xF0\x80\x80\x80", r + r + r + r},
      {"\xF4\x90\x80\x80", r + r + r + r},
      {"\xF5\x80", r + r},
      {"\xFF\xFE", r + r},
      {"\xE2\x82", r},
      {"\xF0\x9F\x98", r},
      {"\xF0\x9F\x98x", r + "x"},
      {"\xE2\x82\xAC\x80", "\xE2\x82\xAC" + r},
  };
  for (const auto& [bytes, text] : cases) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    EXPECT_EQ(vessa::decode_utf8_lossy(bytes), text);
  }
}

}  // namespace

// A broken piece counts as one character. For "a", then a truncated four-byte start, then "z", a
// count of two keeps the three broken bytes whole and drops "z".
TEST(Utf8Prefix, KeepsWholeCharactersUpToTheCount) {
  struct Case {
    std::string bytes;
    std::size_t max_chars;
    std::string kept;
  };
  const Case cases[] = {
      {"", 3, ""},
      {"abc", 0, ""},
      {"abc", 2, "ab"},
      {"abc", 9, "abc"},
      // Two-, three- and four-byte characters each count once.
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80x", 2, "\xC3\xA9\xE2\x82\xAC"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80x", 3, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      // A broken piece counts as one, like its replacement character would.
      {"a\xF0\x9F\x98z", 2, "a\xF0\x9F\x98"},
      {"\xFF\xFEz", 1, "\xFF"},
      // A sequence cut off at the end is kept whole or not at all.
      {"a\xE2\x82", 1, "a"},
  };
  for (const Case& c : cases) {
    // The trace names both the input and the count, because one input appears under several
    // counts.
    SCOPED_TRACE(testing::PrintToString(c.bytes) + " " + std::to_string(c.max_chars));
    EXPECT_EQ(vessa::utf8_prefix(c.bytes, c.max_chars), c.kept);
  }
}
