#include "utils/init.h"

#include "page/page_script.h"
#include "utils/window_state.h"

namespace morvane::utils {

vessa::Result<void> resolve_setup(vessa::App& app, std::string_view description) {
  auto config = vessa::read_window_config(description);
  if (!config) return vessa::fail(config.error());

  vessa::WindowBuilder window_builder(*config);
  vessa::WebViewBuilder webview_builder(*config);
  webview_builder.initialization_script(std::string(page::page_script()));

  auto window = app.create_window(std::move(window_builder), std::move(webview_builder));
  if (!window) return vessa::fail("cannot create the main window: " + window.error());

  if (auto placed = restore_window_state(app, **window, *config); !placed) {
    return vessa::fail("cannot place the main window: " + placed.error());
  }
  if (auto shown = (*window)->show(); !shown) return shown;
  return (*window)->set_focus();
}

}  // namespace morvane::utils
