// The access policy the application ships: which of the shell's commands
// its pages may call, and from where.
#pragma once

#include <vessa/access_policy.h>

#include <string>
#include <string_view>
#include <vector>

namespace morvane::description {

// Every listed command carries the same grants: local pages, and remote
// pages under remote_page_patterns(), in the window "main" only. The
// application's own commands are not listed, so only local pages reach
// them. Throws std::runtime_error when a pattern does not compile.
vessa::AccessPolicy build_access_policy();

// The URL patterns of the remote grants, in grant order, for a build that
// wraps the site served at `site_host`: the https, file and http pages of
// any host, local files, and three hosts of the site's own domain.
std::vector<std::string> remote_page_patterns(std::string_view site_host);

// The hosts whose pages are the site's own: `site_host` and the "www" host
// of its domain. They may show notifications without asking.
std::vector<std::string> own_site_hosts(std::string_view site_host);

}  // namespace morvane::description
