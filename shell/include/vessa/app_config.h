// Identity, switches and security settings the shell applies to the whole
// application, plus the package record kept beside them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vessa/result.h"
#include "vessa/window_config.h"

namespace vessa {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build_metadata;
};

// Strict semantic-version syntax: three numbers without leading zeros, an
// optional "-" pre-release and an optional "+" build part.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string package_name;
};

struct AssetScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  bool require_literal_leading_dot = false;
};

struct SecurityConfig {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  bool dangerous_disable_asset_csp_modification = true;
  bool direct_bridge = true;
  AssetScope asset_protocol_scope;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> main_binary_name;
  std::vector<WindowConfig> windows;  // created by the shell itself at start
  bool tray_icon = false;
  bool private_window_api = false;
  bool global_api_object = false;
  bool linux_app_id = false;
  SecurityConfig security;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
};

}  // namespace vessa
