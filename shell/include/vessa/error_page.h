// The page a web view shows in place of one it could not load or lost to a
// crash: the shell's own, styled, never the engine's one line of text.
#pragma once

#include <string>
#include <string_view>

#include "vessa/load_failure.h"

namespace vessa {

struct ErrorPage {
  ErrorKind kind = ErrorKind::other;
  // The address that failed and the engine's own message; both come from
  // outside (a page chose the address, a server caused the message).
  std::string address;
  std::string detail;
  // Says that the page reloads by itself, after a crash the shell retries.
  bool reloading = false;
};

// The heading the page shows for a kind; also its document title.
std::string_view error_title(ErrorKind kind);

// A whole HTML document: what failed, the address, the engine's message and
// a "Try again" button that reloads the failed address. It follows the
// desktop's light or dark preference. Every piece of the input is escaped.
std::string build_error_page(const ErrorPage& page);

}  // namespace vessa
