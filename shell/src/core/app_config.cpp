/*
 * Checks an application configuration against what the shell really does, and refuses any security
 * setting it would otherwise quietly ignore. check_app_config tests the settings in a fixed order
 * and returns only the first refusal. refused builds the message, and json_text and describe print
 * the offending values as JSON.
 */
#include "vessa/app_config.h"

#include <nlohmann/json.hpp>

namespace vessa {

namespace {

Error refused(const std::string& setting, std::string_view reason) {
  return fail("application configuration: " + setting +
              " is not supported: " + std::string(reason));
}

// Text that is not UTF-8 must not turn a refusal into an exception.
std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string describe(const AssetScope& scope) {
  return json_text({{"allow", scope.allow},
                    {"deny", scope.deny},
                    {"requireLiteralLeadingDot", scope.require_literal_leading_dot}});
}

}  // namespace

Result<void> check_app_config(const AppConfig& config) {
  const SecurityConfig& security = config.security;
  if (security.csp) {
    return refused("content security policy " + json_text(*security.csp),
                   "the shell adds no policy to the documents it serves");
  }
  if (security.freeze_prototype) {
    return refused("freezing Object.prototype", "the shell adds no script that freezes it");
  }
  const AssetScope& scope = security.asset_protocol_scope;
  if (scope.allow != std::vector<std::string>{"**/*"} || !scope.deny.empty() ||
      scope.require_literal_leading_dot) {
    return refused("asset scope " + describe(scope),
                   "the shell serves every local file, so the scope must allow \"**/*\", deny "
                   "nothing and let wildcards match a leading \".\"");
  }
  if (config.global_api_object) {
    return refused("a global API object", "pages reach the shell through the bridge only");
  }
  // An empty Result means the configuration is accepted.
  return {};
}

}  // namespace vessa
