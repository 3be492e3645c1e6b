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

// Puts the notice above `view` in `box` when pages run unsandboxed. It holds
// nothing that takes focus, so that the page keeps the keyboard and the
// Edit menu acts on it.
void show_sandbox_notice(GtkBox* box, GtkWidget* view);

// The notice's widget name, for those who look for it in the window.
inline constexpr const char* kSandboxNoticeName = "vessa-sandbox-notice";

}  // namespace vessa::gtk
