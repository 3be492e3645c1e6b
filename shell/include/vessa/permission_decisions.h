// The user's remembered answers to permission requests, per origin and
// kind, and their file form:
//   {"version": 1, "origins": {"https://example.com": {"geolocation": "allow"}}}
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "vessa/result.h"

namespace vessa {

class PermissionDecisions {
 public:
  using Kinds = std::map<std::string, bool, std::less<>>;
  using Origins = std::map<std::string, Kinds, std::less<>>;

  // True for allowed, false for denied, nothing when never answered.
  std::optional<bool> find(std::string_view origin, std::string_view kind) const;
  // False when the same answer was kept already.
  bool set(std::string_view origin, std::string_view kind, bool allowed);
  const Origins& origins() const { return origins_; }
  bool operator==(const PermissionDecisions&) const = default;

 private:
  Origins origins_;
};

// Fails naming what is wrong: not JSON, another version, an origin not in
// web_origin's spelling, an answer other than "allow" or "deny".
Result<PermissionDecisions> parse_permission_decisions(std::string_view text);
std::string serialize_permission_decisions(const PermissionDecisions& decisions);

}  // namespace vessa
