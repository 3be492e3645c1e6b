// Choices the backend makes for every web view where WebKit's own default
// suits a desktop with a GPU but not one without.
#include <filesystem>
#include <string>

#include "backend.h"

namespace vessa::gtk {

namespace {

// Mesa's software rasterizer stands in for a GPU when there is no render
// node, and compositing through it costs more than WebKit's own CPU painting:
// it loads LLVM into the web process (tens of MiB) and compiles shaders
// before the first frame.
bool has_render_node() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace

void apply_engine_defaults(WebKitSettings* settings) {
  static const bool gpu = has_render_node();
  if (!gpu) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
}

}  // namespace vessa::gtk
