// Windows that pages open, held to what a browser lets a page's pop-ups do:
// a remote page gets one only in answer to the user's click or key press, a
// few at a time, and the user can always tell it from another program's
// window and close it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "vessa/command.h"
#include "vessa/result.h"
#include "vessa/window.h"
#include "vessa/window_config.h"

namespace vessa {

// How many windows remote pages may have open at once. A site has use for
// one or two (a sign-in, a detached player, a print preview); each costs a
// web process of its own (40 MiB and more), so four leave room for real use
// while a page that opens windows in a loop stops at a fraction of the
// memory it would otherwise take.
inline constexpr std::size_t kMaxRemotePageWindows = 4;

// The refusals a remote page receives, word for word.
std::string_view needs_gesture_refusal();
std::string too_many_windows_refusal();

// The start of the title of every window a remote page opens: the program's
// name and the site, so that a page cannot pass its window off as another
// program's. `site` is the calling page's origin.
std::string page_window_title_prefix(std::string_view product_name, std::string_view site);

// What is left of a remote page's window settings: it stays decorated and
// closable through the window manager, keeps its title shown, and goes over
// no other window it is not asked to.
void restrict_remote_window(WindowConfig& config);

// Opens the window a page's call asks for. Local pages open what they ask
// for, as the program's own windows would. A remote page's call is refused
// when its address is not one it may load, when kMaxRemotePageWindows of its
// windows are open, or when its web view has no user activation to use up.
Result<std::shared_ptr<Window>> open_page_window(const CommandCall& call, WindowConfig config);

}  // namespace vessa
