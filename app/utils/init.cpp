#include "utils/init.h"

#include <atomic>
#include <cstdio>

#include "page/page_script.h"
#include "utils/window_state.h"

namespace morvane::utils {

namespace {

// An activation that arrives before the main window exists is kept until the
// window has been shown, so that the second launch still brings it forward.
std::atomic<bool> activation_waiting{false};
std::atomic<bool> main_window_shown{false};

void report(const std::string& message, const std::string& cause) {
  std::fprintf(stderr, "%s: %s\n", message.c_str(), cause.c_str());
}

void bring_forward(vessa::App& app) {
  if (auto main = app.window("main")) {
    if (auto done = main->unminimize(); !done)
      return report("Sorry, can't unminimize window", done.error());
    if (auto done = main->set_focus(); !done) report("Sorry, can't focus window", done.error());
    return;
  }
  const auto windows = app.windows();
  if (windows.empty()) {
    std::fprintf(stderr, "Sorry, no window found\n");
    return;
  }
  if (auto done = windows.front()->set_focus(); !done)
    report("Can't Bring Window to Focus", done.error());
}

}  // namespace

vessa::Result<void> resolve_setup(vessa::App& app, const vessa::WindowConfig& main_window) {
  vessa::WindowBuilder window_builder(main_window);
  vessa::WebViewBuilder webview_builder(main_window);
  webview_builder.initialization_script(std::string(page::page_script()));

  auto window = app.create_window(std::move(window_builder), std::move(webview_builder),
                                  vessa::Requester::program());
  if (!window) return vessa::fail("cannot create the main window: " + window.error());

  if (auto placed = restore_window_state(app, *window, main_window); !placed) {
    return vessa::fail("cannot place the main window: " + placed.error());
  }
  if (auto shown = (*window)->show(); !shown) return shown;
  if (auto focused = (*window)->set_focus(); !focused) return focused;
  main_window_shown = true;
  if (activation_waiting.exchange(false)) bring_forward(app);
  return {};
}

void show_window(vessa::App& app) {
  // Window operations belong to the main thread; activations arrive on the
  // single-instance listener's thread.
  app.post([&app] {
    if (!main_window_shown) {
      activation_waiting = true;
      return;
    }
    bring_forward(app);
  });
}

}  // namespace morvane::utils
