// Pages run in the engine's bubblewrap sandbox wherever it can start; where
// it cannot, every window says so, with the cause, above its page.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace vessa::gtk {

// Why this process runs its pages unsandboxed; nullopt when they are
// sandboxed. Decided once, without starting any process.
const std::optional<std::string>& sandbox_off_cause();

// Turns the sandbox on for the context's web processes where it can start;
// it must come before the context's first web process.
void sandbox_web_processes(WebKitWebContext* context);

// Lays the notice over the top of the window's content when pages run
// unsandboxed. Laid over, not packed in, so that it leaves the window's size
// limits as they were; the user dismisses it once read.
void show_sandbox_notice(GtkOverlay* content);

// The notice's widget name, for those who look for it in the window.
inline constexpr const char* kSandboxNoticeName = "vessa-sandbox-notice";

}  // namespace vessa::gtk
