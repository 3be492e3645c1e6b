#include "utils/window_state.h"

namespace morvane::utils {

vessa::Result<void> restore_window_state(vessa::App&, vessa::Window& window,
                                         const vessa::WindowConfig&) {
  // Without saved state the window opens centred at the description's size.
  return window.center();
}

}  // namespace morvane::utils
