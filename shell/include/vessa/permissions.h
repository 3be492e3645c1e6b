// What pages may use beyond their own content (notifications, location,
// camera and the like), and how the shell decides each request: the
// application's own site may show notifications, a remembered answer is
// given again, and anything else is put to the user.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vessa/permission_decisions.h"

namespace vessa {

struct PermissionConfig {
  // Hosts of the application's own site. Their https pages may show
  // notifications without asking.
  std::vector<std::string> notification_hosts;
};

// Kinds are named as the Permissions API names them where it has a name.
inline constexpr std::string_view kNotifications = "notifications";
// Downloads a page starts one after another without the user (see
// download_throttle.h).
inline constexpr std::string_view kAutomaticDownloads = "automatic-downloads";

enum class PermissionAnswer { Allow, Deny, Ask };
enum class PermissionState { Granted, Denied, Prompt };

// The answer to a request from a page of `origin` (see web_origin; empty
// for a page without one) for every kind in `kinds` at once, as a camera
// and microphone request asks for both.
PermissionAnswer decide_permission(const PermissionConfig& config,
                                   const PermissionDecisions& decisions, std::string_view origin,
                                   std::span<const std::string> kinds);

// What navigator.permissions.query tells a page of `origin` about `kind`.
PermissionState permission_state(const PermissionConfig& config,
                                 const PermissionDecisions& decisions, std::string_view origin,
                                 std::string_view kind);

// Keeps the user's answer for each kind that is remembered at all (a
// screen share, for one, is asked every time). False when nothing changed.
bool record_permission_answer(PermissionDecisions& decisions, std::string_view origin,
                              std::span<const std::string> kinds, bool allowed);

// The question the window puts: "https://example.com wants to use your
// camera and use your microphone."
std::string permission_question(std::string_view origin, std::span<const std::string> kinds);

// Whether the application's own site covers `origin` for notifications.
bool is_own_notification_origin(const PermissionConfig& config, std::string_view origin);

}  // namespace vessa
