#include "vessa/spell_languages.h"

#include <algorithm>

namespace vessa {

namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

}  // namespace

std::vector<std::string> spell_checking_languages(const std::vector<std::string_view>& locales) {
  std::vector<std::string> languages;
  for (std::string_view locale : locales) {
    // language[_territory][.codeset][@modifier]
    const std::string_view name = locale.substr(0, locale.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") continue;
    // The name goes to the engine as a dictionary name; anything but letters,
    // digits and separators is not a locale.
    if (!std::all_of(name.begin(), name.end(), is_name_char)) continue;
    if (std::find(languages.begin(), languages.end(), name) == languages.end()) {
      languages.emplace_back(name);
    }
  }
  return languages;
}

}  // namespace vessa
