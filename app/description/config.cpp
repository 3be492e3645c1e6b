#include "description/description.h"
#include "description/identity.h"

namespace morvane::description {

vessa::AppConfig build_config() {
  vessa::AppConfig config;
  config.product_name = kProductName;
  config.version = kVersion;
  config.identifier = kIdentifier;
  config.global_api_object = false;
  // The shell's own scheme serves only the program's embedded files; they
  // need no policy added.
  config.security.csp = std::nullopt;
  config.security.freeze_prototype = false;
  // Every local file may be served, hidden ones included.
  config.security.asset_protocol_scope = {{"**/*"}, {}, false};
  return config;
}

}  // namespace morvane::description
