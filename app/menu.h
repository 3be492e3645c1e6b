#pragma once

#include <vessa/app.h>

namespace morvane {

// The application menu: a single "Edit" submenu with the platform's own
// editing items, acting on the page.
vessa::Result<vessa::Menu> edit_menu(vessa::App& app);

}  // namespace morvane
