/*
 * Runs an async function body in a web view and blocks the caller on a private GLib main loop
 * until the completion callback stores the page's JSON result or its error message in a stack-held
 * `Wait`. A timer started after the call ends the program if the page never settles.
 */
#include "page_call.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace bench {

namespace {

[[noreturn]] void die(const PageErrors& errors, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", errors.program, what.c_str());
  std::exit(1);
}

}  // namespace

nlohmann::json run_in_page(WebKitWebView* view, const std::string& body,
                           std::chrono::seconds timeout, const PageErrors& errors) {
  struct Wait {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    bool done = false;
    std::optional<nlohmann::json> value;
    std::string error;
  } wait;
  webkit_web_view_call_async_javascript_function(
      view, body.data(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto& w = *static_cast<Wait*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          w.error = error != nullptr ? error->message : "script failed";
          if (error != nullptr) g_error_free(error);
        } else {
          char* text = jsc_value_to_json(value, 0);
          // The parse is called without exceptions, so malformed text yields a discarded JSON
          // value rather than throwing. A null text becomes JSON null, and both still count as an
          // answer.
          w.value =
              text != nullptr ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json();
          g_free(text);
          g_object_unref(value);
        }
        w.done = true;
        g_main_loop_quit(w.loop);
      },
      &wait);
  // A stuck page would otherwise hang the run; the callback still refers to
  // `wait`, so a time-out ends the program rather than returning.
  const guint timer = g_timeout_add_seconds(
      static_cast<guint>(timeout.count()),
      [](gpointer data) -> gboolean {
        const auto& e = *static_cast<const PageErrors*>(data);
        die(e, e.late);
      },
      const_cast<PageErrors*>(&errors));
  // This skips the loop if the callback has already run, because a quit issued before
  // `g_main_loop_run` would not stop a later run.
  if (!wait.done) g_main_loop_run(wait.loop);
  g_source_remove(timer);
  g_main_loop_unref(wait.loop);
  // An empty `value` means only the callback's failure branch ran.
  if (!wait.value) die(errors, "script failed in the page: " + wait.error);
  return *wait.value;
}

}  // namespace bench
