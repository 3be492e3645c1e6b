/*
 * Assembles the application description in a fixed order. The configuration is built and checked
 * first. Then the package identity, access policy, notification hosts, icon and embedded assets
 * are filled in. Any failure along the way becomes a std::runtime_error for the caller.
 */
#include "description/description.h"

#include <stdexcept>

#include "description/embedded_assets.h"
#include "description/identity.h"
#include "description/policy.h"
#include "description/site.h"

namespace morvane::description {

vessa::AppDescription build_description() {
  vessa::AppDescription description;
  description.config = build_config();
  if (auto supported = vessa::check_app_config(description.config); !supported) {
    throw std::runtime_error(supported.error());
  }

  description.package.name = kProductName;
  // A kVersion that does not parse as a semantic version throws with the parser's own message.
  auto version = vessa::parse_semantic_version(kVersion);
  if (!version) throw std::runtime_error(version.error());
  description.package.version = *version;
  description.package.authors = kPublisher;
  description.package.package_name = kPackageName;

  description.policy = build_access_policy();
  description.permissions.notification_hosts = own_site_hosts(MORVANE_SITE_HOST);
  description.default_window_icon = {32, 32, default_icon_rgba()};
  description.assets = std::make_shared<vessa::EmbeddedAssets>(embedded_asset_table());
  return description;
}

}  // namespace morvane::description
