#include <string_view>
#include <vector>

#include "browser_keys.h"
#include "vessa/spell_languages.h"

namespace vessa::gtk {

namespace {

// Opening the dictionaries holds the main thread for a fifth of a second or
// more. While the first page loads, that thread answers the web process
// (navigation decisions) and puts its frames on the screen, so the
// dictionaries wait until the first page is done; the timer covers an
// application whose first page never finishes, or that shows none.
constexpr guint kLatestStartSeconds = 4;
// Lets the page's first frames reach the screen before the thread is taken.
constexpr guint kAfterFirstPageMs = 500;
// Set on the context, holding the fall-back timer, until spell checking is on.
constexpr const char* kPending = "vessa-spell-checking-pending";

void switch_on_now(WebKitWebContext* context) {
  if (g_object_get_data(G_OBJECT(context), kPending) == nullptr) return;
  // Removes the fall-back timer too, even when it is the one running.
  g_object_set_data(G_OBJECT(context), kPending, nullptr);
  enable_spell_checking(context);
}

gboolean on_timer(gpointer data) {
  switch_on_now(WEBKIT_WEB_CONTEXT(data));
  return G_SOURCE_REMOVE;
}

void switch_on_soon(WebKitWebContext* context) {
  if (g_object_get_data(G_OBJECT(context), kPending) == nullptr) return;
  g_timeout_add_full(G_PRIORITY_LOW, kAfterFirstPageMs, &on_timer, g_object_ref(context),
                     g_object_unref);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) switch_on_soon(webkit_web_view_get_context(view));
}

}  // namespace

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

void enable_spell_checking_after_first_page(WebKitWebContext* context) {
  // The context holds its own timer, which therefore never outlives it.
  const guint timer =
      g_timeout_add_seconds_full(G_PRIORITY_LOW, kLatestStartSeconds, &on_timer, context, nullptr);
  g_object_set_data_full(G_OBJECT(context), kPending, GUINT_TO_POINTER(timer),
                         [](gpointer id) { g_source_remove(GPOINTER_TO_UINT(id)); });
}

void report_first_page(WebKitWebView* view) {
  // A failed load ends in FINISHED as well.
  if (g_object_get_data(G_OBJECT(webkit_web_view_get_context(view)), kPending) == nullptr) return;
  connect(view, "load-changed", &on_load_changed, nullptr);
}

}  // namespace vessa::gtk
