/*
 * Maps a load error, given by its domain and code, to the kind of error page to show.
 * Cancellations and loads handed elsewhere map to no kind. Whether the network is available
 * decides if a failure that never reached a server shows as offline.
 */
#include "vessa/load_failure.h"

namespace vessa {

std::optional<ErrorKind> classify_load_failure(ErrorDomain domain, int code,
                                               bool network_available) {
  namespace c = error_code;
  // Whatever the network says about a failure that never reached a server.
  const ErrorKind unreached = network_available ? ErrorKind::other : ErrorKind::offline;
  switch (domain) {
    case ErrorDomain::engine_network:
      if (code == c::kNetworkCancelled) return std::nullopt;
      return unreached;
    case ErrorDomain::engine_policy:
      if (code == c::kPolicyCannotUseRestrictedPort) return ErrorKind::other;
      return std::nullopt;
    case ErrorDomain::engine_plugin:
      if (code == c::kPluginWillHandleLoad) return std::nullopt;
      return ErrorKind::other;
    case ErrorDomain::io:
      switch (code) {
        case c::kIoCancelled:
          return std::nullopt;
        case c::kIoConnectionRefused:
          return ErrorKind::connection_refused;
        case c::kIoTimedOut:
          // A timeout counts as the server's fault only while the network is up; with the network
          // down, the page says offline.
          return network_available ? ErrorKind::timeout : ErrorKind::offline;
        case c::kIoNetworkUnreachable:
          return ErrorKind::offline;
        default:
          return unreached;
      }
    case ErrorDomain::resolver:
      if (!network_available) return ErrorKind::offline;
      return code == c::kResolverNotFound || code == c::kResolverTemporaryFailure
                 ? ErrorKind::host_not_found
                 : ErrorKind::other;
    case ErrorDomain::tls:
      return ErrorKind::tls;
    case ErrorDomain::other:
      return unreached;
  }
  // Only a domain value outside the listed ones gets here.
  return ErrorKind::other;
}

}  // namespace vessa
