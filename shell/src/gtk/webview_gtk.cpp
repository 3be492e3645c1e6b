#include "backend.h"
#include "navigation_guard.h"

namespace vessa {

WebView::WebView(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebView::~WebView() = default;

const std::string& WebView::label() const {
  return impl_->label;
}

std::string WebView::url() const {
  if (impl_->view == nullptr) return {};
  const char* uri = webkit_web_view_get_uri(impl_->view);
  return uri == nullptr ? std::string() : std::string(uri);
}

Result<void> WebView::load_url(std::string_view url, Requester by) {
  if (impl_->view == nullptr) return fail("web view \"" + impl_->label + "\" is closed");
  return gtk::load(impl_->view, url, by);
}

void WebView::evaluate(const std::string& script,
                       std::function<void(Result<nlohmann::json>)> done) {
  if (impl_->view == nullptr) {
    if (done) done(fail("web view \"" + impl_->label + "\" is closed"));
    return;
  }
  using Callback = std::function<void(Result<nlohmann::json>)>;
  auto* boxed = done ? new Callback(std::move(done)) : nullptr;
  webkit_web_view_evaluate_javascript(
      impl_->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Callback> callback(static_cast<Callback*>(data));
        GError* raw_error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw_error);
        gtk::GErrorPtr error(raw_error);
        if (!callback) {
          if (value != nullptr) g_object_unref(value);
          return;
        }
        if (value == nullptr) {
          (*callback)(fail(error ? error->message : "script evaluation failed"));
          return;
        }
        auto owned = gtk::adopt(value);
        if (jsc_value_is_undefined(value)) {
          (*callback)(nlohmann::json());
          return;
        }
        gtk::GCharPtr text(jsc_value_to_json(value, 0));
        if (!text) {
          (*callback)(nlohmann::json());
          return;
        }
        auto parsed = nlohmann::json::parse(text.get(), nullptr, false);
        if (parsed.is_discarded()) {
          (*callback)(fail("script result is not JSON"));
        } else {
          (*callback)(std::move(parsed));
        }
      },
      boxed);
}

}  // namespace vessa
