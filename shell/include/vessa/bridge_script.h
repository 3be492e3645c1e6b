#pragma once

#include <string_view>

namespace vessa {

// The page side of the bridge, run at the start of every document in every
// frame. It defines one hidden, frozen entry point for the shell's own use
// and no programming interface of its own.
std::string_view bridge_script();

// Scheme the page side posts calls to; the engine sets each request's Origin
// header from the calling frame, which page script cannot change.
inline constexpr std::string_view kIpcScheme = "vessa-ipc";

}  // namespace vessa
