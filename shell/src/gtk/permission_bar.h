// The question a web view's page asks the user, in a bar above the page:
// "<origin> wants to ...", with Allow and Deny. One bar at a time per view;
// further requests wait their turn.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "gobject_ptr.h"
#include "vessa/permissions.h"

namespace vessa::gtk {

struct PermissionPrompt {
  std::string origin;
  std::vector<std::string> kinds;
  // Where the answer goes: the engine's request, or for a question the
  // shell asks of its own accord (a page's many downloads), `settled`.
  GRef<WebKitPermissionRequest> request;
  std::function<void(bool allowed)> settled;
  // The refusing button, with its mnemonic: downloads are "_Block"ed.
  std::string refuse_label = "_Deny";
};

// Settles a waiting prompt without asking where an earlier answer now
// covers it; Ask to put it to the user.
using PromptDecider = std::function<PermissionAnswer(const PermissionPrompt&)>;
// The user's answer, to be remembered.
using PromptAnswered = std::function<void(const PermissionPrompt&, bool allowed)>;

// Gives `view` its bar. Views without one refuse whatever would be asked.
void enable_permission_bar(WebKitWebView* view, PromptDecider decide, PromptAnswered answered);
// Removes the bar and drops the callbacks; waiting requests are refused.
void disable_permission_bar(WebKitWebView* view);

// Asks, or queues the question behind the one showing; a question an
// earlier answer covers is settled at once instead. A page that leaves (a
// new document commits) takes its questions with it, refused.
void ask_in_bar(WebKitWebView* view, PermissionPrompt prompt);

// The bar's widget name, for those who look for it in the window.
inline constexpr const char* kPermissionBarName = "vessa-permission-bar";

}  // namespace vessa::gtk
