#pragma once

#include <string_view>

namespace morvane::page {

// Run at the start of every document of the main window's top frame: loads
// the analytics tag and keeps links and window.open inside the one window.
std::string_view page_script();

}  // namespace morvane::page
