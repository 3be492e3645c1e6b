// In-process web-view tests: one shell per test program (GTK initializes
// once), driven by pumping its main loop until a condition holds.
#pragma once

#include <gtk/gtk.h>
#include <vessa/app.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace harness {

using namespace std::chrono_literals;

// The shell with the application's real description and Edit menu; its data
// lives in a fresh directory of this test process.
vessa::App& app();

// Runs the main loop until pred() holds; false on time-out.
bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s);
void pump_for(std::chrono::milliseconds duration);

// Evaluates a script in the main frame and waits for its value; a thrown
// exception or a time-out fails the current test and gives null.
nlohmann::json eval(vessa::WebView& view, const std::string& script);

// Awaits a promise-valued expression in the main frame: {"ok": value} or
// {"error": reason}.
nlohmann::json eval_promise(vessa::WebView& view, const std::string& expression,
                            std::chrono::milliseconds timeout = 10s);

// Calls a command through the page side of the bridge, as page script would.
nlohmann::json invoke(vessa::WebView& view, const std::string& command,
                      const nlohmann::json& args = nlohmann::json::object());

// The application's own main window settings with another label and URL.
vessa::WindowConfig main_window_config(const std::string& label, const std::string& url);

// Opens a window like the main window, with the application's page script,
// and waits until its document has loaded.
std::shared_ptr<vessa::Window> open_window(const std::string& label, const std::string& url,
                                           bool with_page_script = true);

// Waits until the main frame shows a document at a URL starting with
// prefix whose readyState is "complete".
bool wait_for_document(vessa::WebView& view, const std::string& prefix,
                       std::chrono::milliseconds timeout = 10s);

// The GTK window behind a shell window, for tests that inspect widgets.
GtkWindow* native_window(vessa::Window& window);

// The first widget under `root` (itself included, internal children too)
// for which `matches` holds; null if none.
GtkWidget* find_widget(GtkWidget* root, const std::function<bool(GtkWidget*)>& matches);
// The first widget under `root` with the widget name `name`.
GtkWidget* find_named(GtkWidget* root, const char* name);

// This process's resident memory, which holds the UI of every window.
std::size_t resident_kib();
// What a memory cap allows on top under AddressSanitizer, whose quarantine
// keeps up to 256 MiB of freed memory on purpose; nothing otherwise.
std::size_t sanitizer_allowance_kib();

// A real click into the window's page, through the X server as the user's
// mouse sends it; waits until the view holds the user's activation.
void click(vessa::Window& window);

// Lets the web views accept a test server's self-signed certificate.
void trust_certificate(const std::filesystem::path& pem, const std::string& host);

// Closes every window and lets GTK finish destroying them.
void close_all_windows();

}  // namespace harness
