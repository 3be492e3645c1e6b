#include "utils/window_description.h"

#include "description/site.h"

namespace morvane::utils {

vessa::WindowConfig main_window_config() {
  // Designated members: the compiler checks each name, its type and the
  // order. Members at the shell's default are written out all the same, so
  // that the whole description reads here.
  return {
      .label = "main",
      .title = "Morvane",
      .url = "https://" MORVANE_SITE_HOST "/download/web/index.html",
      .user_agent =
          "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, "
          "like Gecko) Chrome/130.0.0.0 Safari/537.36",
      // The window-state restore places the window before it is shown.
      .x = std::nullopt,
      .y = std::nullopt,
      .width = 800,
      .height = 600,
      .theme = std::nullopt,
      .resizable = true,
      .fullscreen = false,
      .maximized = false,
      .min_width = 400,
      .min_height = 300,
      .max_width = 1920,
      .max_height = 1080,
      .decorations = true,
      .transparent = false,
      .visible = false,
      .focus = true,
      .closable = true,
      .minimizable = true,
      .maximizable = true,
      .always_on_top = false,
      .always_on_bottom = false,
      .center = false,
      .skip_taskbar = false,
      .parent = std::nullopt,
      .hidden_title = false,
      .incognito = false,
      .background_color = std::nullopt,
      .javascript_disabled = false,
  };
}

}  // namespace morvane::utils
