// The languages to check spelling in, from the user's locale.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vessa {

// Dictionary names ("en_US", "de") for locale names in the user's order of
// preference, as GLib lists them ("en_US.UTF-8", "en_US", "en", "C"):
// encodings and modifiers dropped, the C and POSIX locales left out, each
// name once, in the first place it appears. Which of them has a dictionary
// only the spelling engine knows.
std::vector<std::string> spell_checking_languages(const std::vector<std::string_view>& locales);

}  // namespace vessa
