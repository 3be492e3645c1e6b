/*
 * Holds per-origin, per-kind allow or deny answers in nested maps and converts them to and from a
 * versioned JSON document. find reads one answer and set writes one, reporting whether anything
 * changed. parse_permission_decisions checks the whole document and returns an error at the first
 * fault instead of partial decisions, while serialize_permission_decisions writes the same shape
 * back with two-space indentation.
 */
#include "vessa/permission_decisions.h"

#include <nlohmann/json.hpp>

#include "vessa/web_origin.h"

namespace vessa {

namespace {

constexpr int kVersion = 1;
constexpr std::string_view kAllow = "allow";
constexpr std::string_view kDeny = "deny";

}  // namespace

// An unknown origin and an unknown kind both give nullopt, so callers can tell a stored false
// apart from no answer at all.
std::optional<bool> PermissionDecisions::find(std::string_view origin,
                                              std::string_view kind) const {
  const auto kinds = origins_.find(origin);
  if (kinds == origins_.end()) return std::nullopt;
  const auto answer = kinds->second.find(kind);
  if (answer == kinds->second.end()) return std::nullopt;
  return answer->second;
}

// Returns true only when the answer is new or differs from the stored one; setting the same answer
// again returns false, which lets callers skip a save.
bool PermissionDecisions::set(std::string_view origin, std::string_view kind, bool allowed) {
  auto kinds = origins_.find(origin);
  if (kinds == origins_.end()) kinds = origins_.emplace(std::string(origin), Kinds()).first;
  auto [entry, added] = kinds->second.emplace(std::string(kind), allowed);
  if (!added && entry->second == allowed) return false;
  entry->second = allowed;
  return true;
}

Result<PermissionDecisions> parse_permission_decisions(std::string_view text) {
  // Passing false turns off exceptions: malformed text yields a discarded value, checked on the
  // next line.
  const nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
  if (root.is_discarded()) return fail("not JSON");
  if (!root.is_object()) return fail("not a JSON object");
  const auto version = root.find("version");
  // The integer check comes first, so 1.0 is refused even though it compares equal to 1.
  if (version == root.end() || !version->is_number_integer() || *version != kVersion) {
    return fail("\"version\" is not 1");
  }
  const auto origins = root.find("origins");
  if (origins == root.end() || !origins->is_object()) return fail("\"origins\" is not an object");

  PermissionDecisions decisions;
  for (const auto& [origin, kinds] : origins->items()) {
    // A key must already be in the form web_origin gives it; any key that web_origin would change
    // is refused.
    if (web_origin(origin) != origin) return fail("\"" + origin + "\" is not an origin");
    if (!kinds.is_object()) return fail("the answers of " + origin + " are not an object");
    for (const auto& [kind, answer] : kinds.items()) {
      if (kind.empty()) return fail("an answer of " + origin + " names no permission");
      // A non-string answer such as true matches neither word and falls to the error branch.
      if (answer == kAllow) {
        decisions.set(origin, kind, true);
      } else if (answer == kDeny) {
        decisions.set(origin, kind, false);
      } else {
        return fail("the answer of " + origin + " for \"" + kind +
                    "\" is neither \"allow\" nor \"deny\"");
      }
    }
  }
  return decisions;
}

std::string serialize_permission_decisions(const PermissionDecisions& decisions) {
  nlohmann::json origins = nlohmann::json::object();
  for (const auto& [origin, kinds] : decisions.origins()) {
    nlohmann::json answers = nlohmann::json::object();
    for (const auto& [kind, allowed] : kinds) answers[kind] = allowed ? kAllow : kDeny;
    origins[origin] = std::move(answers);
  }
  const nlohmann::json root = {{"version", kVersion}, {"origins", std::move(origins)}};
  // Kinds and origins come from this program or from a file it read as
  // valid UTF-8, so replacing is only a guard.
  return root.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace vessa
