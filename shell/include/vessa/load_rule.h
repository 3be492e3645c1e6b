// Which addresses a web view may be asked to load, and by whom.
//
// A page that is not local must never get a local page loaded anywhere: a
// local page may call every native command, so one such load would hand the
// remote page the user's rights. The engine already keeps remote frames from
// navigating to the shell's local schemes, but it never sees loads that
// native code starts on a page's behalf (a command that opens a window), and
// it counts `file:` pages as local, which the shell does not. This rule
// closes both gaps; every load the shell starts passes through it.
#pragma once

#include <string>
#include <string_view>

#include "vessa/result.h"

namespace vessa {

// Who asked for a load: the program's own code, or a page through the bridge,
// local or remote as the bridge classified the calling frame.
struct Requester {
  bool local = false;

  static Requester program() { return {true}; }
  static Requester page(bool local_page) { return {local_page}; }
};

// Marks the current thread as serving one bridge call for the scope's life.
// While a remote page's call is served, every load counts as that page's,
// whatever requester the code passes: a command that forgets to name its
// caller still cannot load a local page for a remote one.
class CallerScope {
 public:
  explicit CallerScope(bool local_caller);
  ~CallerScope();
  CallerScope(const CallerScope&) = delete;
  CallerScope& operator=(const CallerScope&) = delete;

  static bool serving_remote_call();

 private:
  bool remote_;
};

// The address as a URL parser reads it: ASCII tab and newline removed,
// leading and trailing spaces and control characters trimmed. Text without
// a scheme is a path under the application address.
std::string normalize_address(std::string_view address);

// Whether the address is one of the shell's own: the application address,
// or a scheme the shell answers itself (see kShellSchemes).
bool is_local_address(std::string_view address);

// The normalised address to load, or why `by` may not load it. Local
// requesters may load anything. Remote ones may load only http and https
// pages and about:blank: never a local address, and never `file:`, since a
// `file:` page may navigate on into the local schemes.
Result<std::string> permit_load(std::string_view address, Requester by);

// The refusal text for a remote requester and a URL scheme (without ':').
std::string load_refusal(std::string_view scheme);

}  // namespace vessa
