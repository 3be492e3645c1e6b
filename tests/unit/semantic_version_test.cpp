/*
 * Tests vessa::parse_semantic_version. Valid inputs must yield their three numbers plus the
 * pre-release and build metadata strings. Invalid inputs must fail with an error that quotes the
 * whole input. The valid table reaches the largest 64-bit value for a number part. The invalid
 * table covers missing or extra parts, leading zeros, signs, whitespace, empty or malformed
 * identifiers, non-ASCII bytes, overflow and an embedded NUL.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "vessa/app_config.h"

namespace {

using namespace std::string_literals;

struct ValidCase {
  std::string text;
  std::uint64_t major;
  std::uint64_t minor;
  std::uint64_t patch;
  std::string pre_release;
  std::string build_metadata;
};

TEST(ParseSemanticVersion, AcceptsValidVersions) {
  const ValidCase cases[] = {
      {"1.0.7", 1, 0, 7, "", ""},
      {"0.0.0", 0, 0, 0, "", ""},
      {"10.20.30", 10, 20, 30, "", ""},
      {"18446744073709551615.0.1", 18446744073709551615u, 0, 1, "", ""},
      {"1.0.0-alpha", 1, 0, 0, "alpha", ""},
      {"1.0.0-alpha.1", 1, 0, 0, "alpha.1", ""},
      {"1.0.0-0.3.7", 1, 0, 0, "0.3.7", ""},
      {"1.0.0-x.7.z.92", 1, 0, 0, "x.7.z.92", ""},
      {"1.0.0-x-y-z.--", 1, 0, 0, "x-y-z.--", ""},
      // Leading zeros are allowed in an identifier that is not purely numeric.
      {"1.0.0-0a.01b", 1, 0, 0, "0a.01b", ""},
      {"1.0.0+20130313144700", 1, 0, 0, "", "20130313144700"},
      // Build metadata may have leading zeros: it is never compared as a number.
      {"1.0.0+001.exp-sha.5114f85", 1, 0, 0, "", "001.exp-sha.5114f85"},
      {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, "beta", "exp.sha.5114f85"},
      {"1.0.0-rc.1+build.1-x", 1, 0, 0, "rc.1", "build.1-x"},
  };
  for (const ValidCase& c : cases) {
    SCOPED_TRACE(c.text);
    const auto version = vessa::parse_semantic_version(c.text);
    ASSERT_TRUE(version.ok()) << version.error();
    EXPECT_EQ(version->major, c.major);
    EXPECT_EQ(version->minor, c.minor);
    EXPECT_EQ(version->patch, c.patch);
    EXPECT_EQ(version->pre_release, c.pre_release);
    EXPECT_EQ(version->build_metadata, c.build_metadata);
  }
}

TEST(ParseSemanticVersion, RejectsInvalidVersionsQuotingThem) {
  // The final entry uses the s suffix so the NUL byte stays part of the std::string.
  // 18446744073709551616 is one past the largest 64-bit value.
  const std::string cases[] = {
      "",
      "1",
      "1.0",
      "1.0.",
      "1..0",
      ".1.0",
      "1.0.0.0",
      "01.0.0",
      "1.00.0",
      "1.0.07",
      "v1.0.0",
      "-1.0.0",
      "+1.0.0",
      " 1.0.0",
      "1.0.0 ",
      "1.0.0\n",
      "1.a.0",
      "1.0.0-",
      "1.0.0+",
      "1.0.0-+build",
      "1.0.0-alpha..1",
      "1.0.0-alpha.",
      "1.0.0-.alpha",
      "1.0.0-01",
      "1.0.0-alpha.00",
      "1.0.0+build..1",
      "1.0.0+build+more",
      "1.0.0-al_pha",
      "1.0.0-\xc3\xa9",
      "1.0.0_rc",
      "18446744073709551616.0.0",
      "1.0.0\0"s,
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE("input: \"" + text + "\"");
    const auto version = vessa::parse_semantic_version(text);
    ASSERT_FALSE(version.ok());
    // The error must contain the input verbatim, including surrounding whitespace, the newline and
    // the NUL byte.
    EXPECT_NE(version.error().find(text), std::string::npos) << version.error();
  }
}

}  // namespace
