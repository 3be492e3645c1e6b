/*
 * Decides web permission requests from a fixed table of kinds, each with a handling rule, and from
 * the stored per-origin decisions. decide_permission answers a whole request as Allow, Deny or
 * Ask, and permission_state reports one kind as Granted, Denied or Prompt. Both go through
 * known_answer, so the table and the notification-host exception apply to them alike.
 * record_permission_answer keeps answers only for Remember kinds, and permission_question words
 * the prompt.
 */
#include "vessa/permissions.h"

#include <algorithm>

namespace vessa {

namespace {

enum class Handling {
  Remember,     // asked once per origin, the answer kept
  AskEachTime,  // asked every time: the answer covers one occasion only
  Allow,        // harmless and bound to a user gesture already
  Deny,         // never offered from inside a wrapped site
  WithCapture,  // follows the remembered camera or microphone answer
};

struct Kind {
  std::string_view name;
  std::string_view phrase;
  Handling handling;
};

// Looked up by exact name; a name not in this table is unknown and denied by decide_permission.
constexpr Kind kKinds[] = {
    {kNotifications, "show notifications", Handling::Remember},
    {"geolocation", "know your location", Handling::Remember},
    {"camera", "use your camera", Handling::Remember},
    {"microphone", "use your microphone", Handling::Remember},
    {"clipboard-read", "read your clipboard", Handling::Remember},
    {"media-key-system", "play protected media", Handling::Remember},
    {kAutomaticDownloads, "download multiple files", Handling::Remember},
    {"display-capture", "share your screen", Handling::AskEachTime},
    {"storage-access", "use its cookies and data while embedded here", Handling::AskEachTime},
    {"pointer-lock", "hide and lock your pointer", Handling::Allow},
    // Device names are told only to a page that may use the devices.
    {"device-info", "see your cameras and microphones", Handling::WithCapture},
    {"install-media-plugins", "install media plug-ins", Handling::Deny},
};

const Kind* find_kind(std::string_view name) {
  const auto found = std::find_if(std::begin(kKinds), std::end(kKinds),
                                  [&](const Kind& kind) { return kind.name == name; });
  return found == std::end(kKinds) ? nullptr : found;
}

// What is known without asking: allowed, denied, or nothing.
std::optional<bool> known_answer(const PermissionConfig& config,
                                 const PermissionDecisions& decisions, std::string_view origin,
                                 const Kind& kind) {
  switch (kind.handling) {
    case Handling::Allow:
      return true;
    case Handling::Deny:
      return false;
    case Handling::AskEachTime:
      return std::nullopt;
    case Handling::WithCapture:
      // With no stored camera or microphone answer this gives false, so device-info is denied,
      // never asked. Example: camera unanswered and microphone denied gives false; either one
      // allowed gives true.
      return decisions.find(origin, "camera").value_or(false) ||
             decisions.find(origin, "microphone").value_or(false);
    case Handling::Remember:
      break;
  }
  // A listed https host is allowed even over a stored deny.
  if (kind.name == kNotifications && is_own_notification_origin(config, origin)) return true;
  return decisions.find(origin, kind.name);
}

}  // namespace

bool is_own_notification_origin(const PermissionConfig& config, std::string_view origin) {
  constexpr std::string_view kSecure = "https://";
  if (!origin.starts_with(kSecure)) return false;
  const std::string_view host = origin.substr(kSecure.size());
  return std::find(config.notification_hosts.begin(), config.notification_hosts.end(), host) !=
         config.notification_hosts.end();
}

PermissionAnswer decide_permission(const PermissionConfig& config,
                                   const PermissionDecisions& decisions, std::string_view origin,
                                   std::span<const std::string> kinds) {
  // An empty origin or an empty request is denied outright.
  if (origin.empty() || kinds.empty()) return PermissionAnswer::Deny;
  bool all_allowed = true;
  for (const std::string& name : kinds) {
    const Kind* kind = find_kind(name);
    // One unknown or denied kind denies the whole request. Ask results only when none is denied
    // and at least one is unknown. Example: camera remembered as allowed plus display-capture
    // gives Ask.
    if (kind == nullptr) return PermissionAnswer::Deny;
    const std::optional<bool> known = known_answer(config, decisions, origin, *kind);
    if (known == false) return PermissionAnswer::Deny;
    if (!known) all_allowed = false;
  }
  return all_allowed ? PermissionAnswer::Allow : PermissionAnswer::Ask;
}

PermissionState permission_state(const PermissionConfig& config,
                                 const PermissionDecisions& decisions, std::string_view origin,
                                 std::string_view name) {
  const Kind* kind = find_kind(name);
  // Unlike decide_permission, unknown kinds and an empty origin report Prompt, not Denied.
  if (origin.empty() || kind == nullptr) return PermissionState::Prompt;
  const std::optional<bool> known = known_answer(config, decisions, origin, *kind);
  if (!known) return PermissionState::Prompt;
  return *known ? PermissionState::Granted : PermissionState::Denied;
}

bool record_permission_answer(PermissionDecisions& decisions, std::string_view origin,
                              std::span<const std::string> kinds, bool allowed) {
  if (origin.empty()) return false;
  bool changed = false;
  for (const std::string& name : kinds) {
    const Kind* kind = find_kind(name);
    // Only Remember kinds are stored; answers for ask-each-time, fixed, capture-following or
    // unknown kinds are dropped.
    if (kind != nullptr && kind->handling == Handling::Remember) {
      // set comes before ||, so every kind is stored; the other order would stop storing after the
      // first change.
      changed = decisions.set(origin, name, allowed) || changed;
    }
  }
  return changed;
}

std::string permission_question(std::string_view origin, std::span<const std::string> kinds) {
  std::string question(origin);
  question += " wants to ";
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    // Three kinds give "A, B and C"; two give "A and B".
    if (i > 0) question += i + 1 == kinds.size() ? " and " : ", ";
    const Kind* kind = find_kind(kinds[i]);
    // An unknown kind is shown by its raw name.
    question += kind != nullptr ? kind->phrase : std::string_view(kinds[i]);
  }
  question += ".";
  return question;
}

}  // namespace vessa
