#include "description/description.h"
#include "description/identity.h"

namespace morvane::description {

vessa::AppConfig build_config() {
  vessa::AppConfig config;
  config.product_name = kProductName;
  config.version = kVersion;
  config.identifier = kIdentifier;
  // The only window is built by the setup routine, not by the shell.
  config.windows = {};
  config.tray_icon = false;
  config.private_window_api = false;
  config.global_api_object = false;
  config.linux_app_id = false;
  config.security.csp = std::nullopt;
  config.security.dev_csp = std::nullopt;
  config.security.freeze_prototype = false;
  config.security.dangerous_disable_asset_csp_modification = true;
  config.security.direct_bridge = true;
  // Every local file may be served, hidden ones included.
  config.security.asset_protocol_scope = {{"**/*"}, {}, false};
  config.frontend_dist = "../src";
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns", "icons/icon.ico"};
  return config;
}

}  // namespace morvane::description
