/*
 * Decides whether a page may call a command. An identifier in the denied set is refused outright.
 * Otherwise each grant listed for it is checked against the caller's window and web view labels,
 * which are glob patterns, and against its origin, which is either local or a remote URL matched
 * by the grant's pattern. allows stops at the first grant that applies, while matching_grants
 * collects all of them.
 */
#include "vessa/access_policy.h"

#include <algorithm>

#include "vessa/glob.h"

namespace vessa {

namespace {

using Grant = AccessPolicy::Grant;

bool any_glob(const std::vector<std::string>& patterns, std::string_view label) {
  return std::ranges::any_of(patterns, [&](const std::string& p) { return glob_match(p, label); });
}

// `url` is the caller's URL already split, or nothing when it is not one.
bool grant_applies(const Grant& grant, std::string_view window, std::string_view webview,
                   bool local, const std::optional<UrlParts>& url) {
  // A local grant applies only to local callers. A remote grant applies only to remote callers
  // whose URL split and matches its pattern, and a grant with neither never applies.
  const bool context =
      grant.local ? local : !local && grant.remote && url && grant.remote->matches(*url);
  // A match on either the web view label or the window label is enough.
  return context && (any_glob(grant.webviews, webview) || any_glob(grant.windows, window));
}

// Calls `keep` with each grant that applies until it returns false. The
// caller's URL is split once, not once per grant.
template <class Keep>
void for_each_match(const AccessPolicy& policy, std::string_view identifier,
                    std::string_view window, std::string_view webview,
                    const AccessPolicy::Origin& origin, Keep keep) {
  // Denial wins over any grant listed for the same identifier.
  if (policy.denied.contains(identifier)) return;
  const auto entry = policy.allowed.find(identifier);
  if (entry == policy.allowed.end()) return;
  // A remote URL that does not split stays nullopt, so no remote grant can apply to it.
  const std::optional<UrlParts> url = origin.local ? std::nullopt : split_url(origin.url);
  for (const Grant& grant : entry->second) {
    if (grant_applies(grant, window, webview, origin.local, url) && !keep(grant)) return;
  }
}

}  // namespace

bool is_local_origin(std::string_view origin_or_url, std::string_view app_address,
                     std::span<const std::string_view> shell_schemes) {
  const auto url = split_url(origin_or_url);
  if (!url) return false;
  if (std::ranges::any_of(shell_schemes, [&](std::string_view s) { return url->scheme_is(s); })) {
    return true;
  }
  const auto app = split_url(app_address);
  // Only scheme and host are compared with the app address; the port is not.
  return app && url->scheme_is(app->protocol) && url->host_is(app->hostname);
}

std::vector<const AccessPolicy::Grant*> AccessPolicy::matching_grants(std::string_view identifier,
                                                                      std::string_view window,
                                                                      std::string_view webview,
                                                                      const Origin& origin) const {
  std::vector<const Grant*> kept;
  for_each_match(*this, identifier, window, webview, origin, [&](const Grant& grant) {
    // The pointers refer into the policy's grant lists and stay valid while those lists are
    // unchanged.
    kept.push_back(&grant);
    return true;
  });
  return kept;
}

bool AccessPolicy::allows(std::string_view identifier, std::string_view window,
                          std::string_view webview, const Origin& origin) const {
  if (identifier == kChannelFetch) return true;
  const bool plugin = identifier.starts_with("plugin:");
  // Plug-in commands always need a grant.
  if (!plugin && origin.local && !app_commands_listed) return true;
  bool granted = false;
  for_each_match(*this, identifier, window, webview, origin, [&](const Grant&) {
    granted = true;
    // Returning false ends the search at the first grant that applies.
    return false;
  });
  return granted;
}

std::string AccessPolicy::refusal(std::string_view identifier) {
  return "Command " + std::string(identifier) + " not allowed by ACL";
}

}  // namespace vessa
