/*
 * Implements GtkNativeWebView on a WebKitWebView pointer that the window's destroy handler sets to
 * null. url, load and the activation checks test it and return empty, do nothing or answer false
 * once it is gone. evaluate runs a script asynchronously and hands its result to the callback as
 * JSON or as a failure.
 */
#include "backend.h"
#include "native_window.h"
#include "navigation_guard.h"
#include "user_activation.h"

namespace vessa::gtk {

std::string GtkNativeWebView::url() const {
  if (view == nullptr) return {};
  const char* uri = webkit_web_view_get_uri(view);
  return uri == nullptr ? std::string() : std::string(uri);
}

void GtkNativeWebView::load(const std::string& url, bool local_requester) {
  if (view != nullptr) gtk::load(view, url, local_requester);
}

void GtkNativeWebView::evaluate(const std::string& script,
                                std::function<void(Result<nlohmann::json>)> done) {
  using Callback = std::function<void(Result<nlohmann::json>)>;
  // An empty callback is passed as null data; the script still runs and its result is finished and
  // dropped.
  auto* boxed = done ? new Callback(std::move(done)) : nullptr;
  webkit_web_view_evaluate_javascript(
      view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes ownership of the boxed callback so it is deleted on every return path, whether the
        // script succeeded or not.
        std::unique_ptr<Callback> callback(static_cast<Callback*>(data));
        GError* raw_error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw_error);
        GErrorPtr error(raw_error);
        GObjectPtr<JSCValue> owned(value);
        if (!callback) return;
        if (value == nullptr) {
          (*callback)(fail(error ? error->message : "script evaluation failed"));
          return;
        }
        // An undefined result and one with no JSON form both reach the callback as a null json
        // value, not as an error.
        if (jsc_value_is_undefined(value)) {
          (*callback)(nlohmann::json());
          return;
        }
        GCharPtr text(jsc_value_to_json(value, 0));
        if (!text) {
          (*callback)(nlohmann::json());
          return;
        }
        // Parses with exceptions off, so malformed text gives a discarded value and becomes a
        // failure instead of throwing out of the GLib callback.
        auto parsed = nlohmann::json::parse(text.get(), nullptr, false);
        if (parsed.is_discarded()) {
          (*callback)(fail("script result is not JSON"));
        } else {
          (*callback)(std::move(parsed));
        }
      },
      boxed);
}

bool GtkNativeWebView::has_user_activation() const {
  return view != nullptr && gtk::has_user_activation(view);
}

bool GtkNativeWebView::consume_user_activation() {
  return view != nullptr && gtk::consume_user_activation(view);
}

// Reaches the WebKit view through a static_cast, so the WebView's native side must be a
// GtkNativeWebView.
WebKitWebView* web_view(WebView& view) {
  return static_cast<GtkNativeWebView&>(view.native()).view;
}

}  // namespace vessa::gtk
