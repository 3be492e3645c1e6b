// Generated at build time from the front-end directory and the logo.
#pragma once

#include <vessa/assets.h>

#include <span>

namespace morvane::description {

std::span<const vessa::CompressedAsset> embedded_asset_table();
std::span<const unsigned char, 4096> default_icon_rgba();

}  // namespace morvane::description
