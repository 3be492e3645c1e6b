// Handing a URL to the desktop's default handler.
#pragma once

#include <vessa/result.h>

#include <string>

namespace morvane::command {

// Runs `xdg-open url` (looked up through PATH, no input or output) and waits
// for it. The URL is passed as it came, unvalidated. A missing or failing
// opener is reported, so the page that asked is always answered.
vessa::Result<void> open_url(const std::string& url);

}  // namespace morvane::command
