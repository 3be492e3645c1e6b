/*
 * Checks that spell_checking_languages turns an ordered locale list into dictionary names. The
 * cases show codesets and modifiers being dropped, duplicates being merged with their first
 * position kept, and C, POSIX, empty and malformed names being skipped.
 */
#include "vessa/spell_languages.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

struct Case {
  const char* name;
  // Input in priority order; languages is the exact expected output, order included.
  std::vector<std::string_view> locales;
  std::vector<std::string> languages;
};

TEST(SpellLanguages, TakesDictionaryNamesFromTheLocaleList) {
  // For example, "ca_ES@valencia" and "ca_ES" both reduce to "ca_ES", which is listed once, and
  // "ca@valencia" and "ca" both reduce to "ca".
  const Case cases[] = {
      {"GLib's list for en_US.UTF-8",
       {"en_US.UTF-8", "en_US", "en.UTF-8", "en", "C"},
       {"en_US", "en"}},
      {"LANGUAGE with two languages",
       {"de_DE.UTF-8", "de_DE", "de", "fr_FR.UTF-8", "fr_FR", "fr", "C"},
       {"de_DE", "de", "fr_FR", "fr"}},
      {"modifier", {"ca_ES@valencia", "ca_ES", "ca@valencia", "ca"}, {"ca_ES", "ca"}},
      {"codeset and modifier", {"sr_RS.UTF-8@latin", "sr_RS"}, {"sr_RS"}},
      {"only C and POSIX", {"C.UTF-8", "C", "POSIX"}, {}},
      {"nothing", {}, {}},
      {"empty names", {"", ".UTF-8", "@euro"}, {}},
      {"not a locale", {"../../etc/passwd", "en US", "en_GB"}, {"en_GB"}},
  };
  for (const Case& c : cases) {
    // Streaming the case name identifies which row failed.
    EXPECT_EQ(vessa::spell_checking_languages(c.locales), c.languages) << c.name;
  }
}

}  // namespace
