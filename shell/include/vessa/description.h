// Everything the shell is built from: made once before the shell starts and
// never changed afterwards, so any thread may read it without locking.
#pragma once

#include <array>
#include <memory>
#include <span>

#include "vessa/access_policy.h"
#include "vessa/app_config.h"
#include "vessa/assets.h"
#include "vessa/permissions.h"

namespace vessa {

struct Icon {
  unsigned width = 0;
  unsigned height = 0;
  std::span<const unsigned char> rgba;  // width * height * 4 bytes, unpremultiplied
};

struct AppDescription {
  AppConfig config;
  PackageInfo package;
  AccessPolicy policy;
  Icon default_window_icon;
  std::shared_ptr<const AssetProvider> assets;
  PermissionConfig permissions;
};

}  // namespace vessa
