// Identity and security settings the shell applies to the whole
// application, plus the package record kept beside them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vessa/result.h"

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

// The local files that the "asset" scheme may serve.
struct AssetScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  bool require_literal_leading_dot = false;
};

// What pages are given beyond their own content. The shell has one fixed
// answer to each; the application states the one it relies on, and
// check_app_config refuses any other, so that a stricter setting is never
// taken for granted while the shell quietly does otherwise.
struct SecurityConfig {
  std::optional<std::string> csp;                        // none: served documents get no policy
  bool freeze_prototype = false;                         // Object.prototype stays writable
  AssetScope asset_protocol_scope{{"**/*"}, {}, false};  // every local file
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  bool global_api_object = false;  // the interface is reached through the bridge only
  SecurityConfig security;
};

// Fails naming the first setting the shell would not carry out as written.
Result<void> check_app_config(const AppConfig& config);

}  // namespace vessa
