#include <string_view>
#include <vector>

#include "browser_keys.h"
#include "vessa/spell_languages.h"

namespace vessa::gtk {

void enable_spell_checking(WebKitWebContext* context) {
  std::vector<std::string_view> locales;
  for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name) {
    locales.emplace_back(*name);
  }
  const std::vector<std::string> languages = spell_checking_languages(locales);
  std::vector<const gchar*> names;
  for (const std::string& language : languages) names.push_back(language.c_str());
  names.push_back(nullptr);
  // WebKit asks the spelling engine for each and keeps those it has a
  // dictionary for; the others drop out without a word.
  webkit_web_context_set_spell_checking_languages(context, names.data());
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
}

}  // namespace vessa::gtk
