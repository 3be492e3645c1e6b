/*
 * Opens new windows on behalf of pages. A local caller gets the window as asked. A remote page
 * must pass the load rule for the start address, stay under the remote window limit and have a
 * fresh user gesture. Its window is forced to keep its frame, title and close control and not stay
 * below other windows, and its title starts with the product name and the page's site.
 */
#include "vessa/page_windows.h"

#include "vessa/app.h"
#include "vessa/load_rule.h"

namespace vessa {

std::string_view needs_gesture_refusal() {
  return "a remote page may open a window only right after the user clicks or presses a key in it";
}

std::string too_many_windows_refusal() {
  return "remote pages may have at most " + std::to_string(kMaxRemotePageWindows) +
         " windows open at a time; close one first";
}

std::string page_window_title_prefix(std::string_view product_name, std::string_view site) {
  // An empty origin, or the "null" origin, shows as "a web page".
  const std::string_view shown = site.empty() || site == "null" ? "a web page" : site;
  return std::string(product_name) + " — " + std::string(shown) + " — ";
}

void restrict_remote_window(WindowConfig& config) {
  config.decorations = true;
  config.closable = true;
  config.hidden_title = false;
  config.always_on_bottom = false;
}

Result<std::shared_ptr<Window>> open_page_window(const CommandCall& call, WindowConfig config) {
  App& app = *call.app;
  const Requester by = call.requester();
  if (by.local) {
    WebViewBuilder webview(config);
    webview.opener = Opener::local_page;
    return app.create_window(WindowBuilder(config), std::move(webview), by);
  }
  // Checked before the gesture is used up, so that a refused call costs the
  // user nothing.
  if (auto start = permit_load(config.url, by); !start) return fail(start.error());
  if (app.remote_page_windows() >= kMaxRemotePageWindows) return fail(too_many_windows_refusal());
  auto caller = app.window(call.window_label);
  // A caller window that no longer exists is refused the same way as one without a recent gesture.
  if (!caller || !caller->webview().consume_user_activation()) {
    return fail(std::string(needs_gesture_refusal()));
  }
  restrict_remote_window(config);
  const std::string prefix =
      page_window_title_prefix(app.description().config.product_name, call.origin);
  config.title = prefix + config.title;
  WebViewBuilder webview(config);
  webview.opener = Opener::remote_page;
  auto window = app.create_window(WindowBuilder(config), std::move(webview), by);
  if (window) (*window)->keep_title_prefix(prefix);
  return window;
}

}  // namespace vessa
