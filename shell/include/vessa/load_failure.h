// Why a page could not be shown, sorted into the few cases a user can act
// on differently: wait for the network, check the address, try later.
#pragma once

#include <optional>

namespace vessa {

enum class ErrorKind {
  offline,
  host_not_found,
  connection_refused,
  tls,
  timeout,
  other,
  // The page was shown, then its web process went away.
  crashed,
  out_of_memory,
  unresponsive,
};

// Where an engine error code comes from. The codes within each family are
// GLib's and WebKit's own numbers (see error_code); the backend checks at
// compile time that they still agree.
enum class ErrorDomain { engine_network, engine_policy, engine_plugin, io, resolver, tls, other };

namespace error_code {
inline constexpr int kNetworkCancelled = 302;
inline constexpr int kPolicyCannotUseRestrictedPort = 103;
inline constexpr int kPluginWillHandleLoad = 204;
inline constexpr int kIoCancelled = 19;
inline constexpr int kIoTimedOut = 24;
inline constexpr int kIoHostUnreachable = 37;
inline constexpr int kIoNetworkUnreachable = 38;
inline constexpr int kIoConnectionRefused = 39;
inline constexpr int kResolverNotFound = 0;
inline constexpr int kResolverTemporaryFailure = 1;
}  // namespace error_code

// The kind of a main-frame load failure, or nothing when the user needs no
// page for it: the load was cancelled, stopped by a policy decision (the
// navigation guard, a download taking the response over) or handed to the
// media player. With no network, what could be a symptom of that (no name
// lookup, no route) counts as offline; a refusal or a TLS failure still
// came from a server, so it keeps its own kind.
std::optional<ErrorKind> classify_load_failure(ErrorDomain domain, int code,
                                               bool network_available);

}  // namespace vessa
