// Which page may call which command through the bridge. The policy is held
// in resolved form (identifier -> grants) so a check is one map lookup and
// one pass over that entry's grants; permission names play no part at run
// time.
//
// The policy is built with the application description and never written
// afterwards. Checks only read it, and concurrent const reads of the
// standard containers are safe, so checks take no lock.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vessa/url_pattern.h"

namespace vessa {

// Pages served at this address are the application's own.
inline constexpr std::string_view kAppAddress = "vessa://localhost";

// Schemes the shell answers itself (application, bridge, local files):
// whatever a page there holds came from the shell, not from the network.
inline constexpr std::array<std::string_view, 3> kShellSchemes = {"vessa", "vessa-ipc", "asset"};

// Whether a calling frame belongs to the application: its URL (or the
// origin serialization the engine reports for it) has the scheme and host
// of `app_address`, or a scheme the shell handles. Anything that is not an
// absolute URL, such as the opaque origin "null", is remote.
bool is_local_origin(std::string_view origin_or_url, std::string_view app_address = kAppAddress,
                     std::span<const std::string_view> shell_schemes = kShellSchemes);

struct AccessPolicy {
  struct Origin {
    bool local = false;
    std::string url;  // the frame's URL or origin; consulted for remote frames only
  };

  struct Grant {
    bool local = false;                 // applies to local frames, else to remote ones
    std::optional<UrlPattern> remote;   // remote frames whose URL it matches
    std::vector<std::string> windows;   // glob patterns of window labels
    std::vector<std::string> webviews;  // glob patterns of web-view labels
  };

  using GrantMap = std::map<std::string, std::vector<Grant>, std::less<>>;

  // The shell's data-channel fetch belongs to the bridge's own plumbing,
  // not to any plug-in a page picks, so it needs no grant.
  static constexpr std::string_view kChannelFetch = "plugin:channel|fetch";

  GrantMap allowed;
  GrantMap denied;
  // Off: the application's own commands are not listed, and local pages may
  // call all of them regardless of the lists.
  bool app_commands_listed = false;

  // The grants of `identifier` that apply to the caller; empty when the
  // identifier is denied or not allowed at all.
  std::vector<const Grant*> matching_grants(std::string_view identifier, std::string_view window,
                                            std::string_view webview, const Origin& origin) const;

  bool allows(std::string_view identifier, std::string_view window, std::string_view webview,
              const Origin& origin) const;

  // The error text a refused call is answered with.
  static std::string refusal(std::string_view identifier);
};

}  // namespace vessa
