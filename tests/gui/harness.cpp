/*
 * Tests share one lazily built shell whose data lives in a fresh temporary directory, and they
 * wait on GLib's main loop until a condition holds. Scripts run in a web view through two entry
 * points: eval waits for a plain value, and eval_promise awaits a promise in the page and returns
 * a JSON object with "ok" or "error". The rest opens and closes windows, waits for documents to
 * load, trusts test certificates, searches GTK widget trees, reads this process's resident memory
 * and sends real X clicks. Every helper that needs the shell goes through app(), so whichever
 * helper runs first builds it.
 */
#include "harness.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/cmds.h"
#include "description/description.h"
#include "menu.h"
#include "page/page_script.h"
#include "utils/window_description.h"
#include "vessa/platform.h"
// Tests look behind the shell at the widgets it built.
#include "../../shell/src/gtk/backend.h"

// Last: X11's macros (None, Bool...) would break the names of the headers above.
#include <gdk/gdkx.h>

namespace harness {

vessa::App& app() {
  // The lambda runs once, on the first call. XDG_DATA_HOME is set before the builder exists so the
  // shell's data goes into the new directory. Any failure aborts, because no test can run without
  // the shell.
  static std::unique_ptr<vessa::App> instance = [] {
    // mkdtemp fills in the six X's in place, so the array must be writable and outlive the setenv
    // call.
    char pattern[] = "/tmp/morvane-gui-test-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (dir == nullptr) std::abort();
    setenv("XDG_DATA_HOME", dir, 1);
    vessa::Builder builder(vessa::platform_backend());
    builder.menu(morvane::edit_menu).command_handler(morvane::command::handle);
    auto built = builder.build(morvane::description::build_description());
    if (!built) {
      std::fprintf(stderr, "cannot build the shell: %s\n", built.error().c_str());
      std::abort();
    }
    return std::move(*built);
  }();
  return *instance;
}

// The predicate is checked before each iteration, so a condition that already holds returns true
// without running the loop at all.
bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Wake at least every 10 ms so that the deadline is honoured.
    bool fired = false;
    const guint tick = g_timeout_add(
        10,
        [](gpointer data) {
          *static_cast<bool*>(data) = true;
          return G_SOURCE_REMOVE;
        },
        &fired);
    g_main_context_iteration(nullptr, TRUE);
    // When another source woke the loop first, the unfired tick is removed so ticks do not pile up
    // and none writes to this iteration's `fired` after it is gone; a fired tick removes itself.
    if (!fired) g_source_remove(tick);
  }
  return true;
}

void pump_for(std::chrono::milliseconds duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  // The extra second keeps the time-out from ending the wait before the deadline predicate does,
  // so this always pumps for about `duration`.
  pump_until([&] { return std::chrono::steady_clock::now() >= deadline; }, duration + 1s);
}

nlohmann::json eval(vessa::WebView& view, const std::string& script) {
  std::optional<vessa::Result<nlohmann::json>> outcome;
  view.evaluate(script, [&](vessa::Result<nlohmann::json> result) { outcome = std::move(result); });
  // A failure is recorded without stopping the test, and null lets the caller go on to its own
  // checks.
  if (!pump_until([&] { return outcome.has_value(); })) {
    ADD_FAILURE() << "script did not finish: " << script;
    return nullptr;
  }
  if (!*outcome) {
    ADD_FAILURE() << "script failed: " << outcome->error() << "\n  in: " << script;
    return nullptr;
  }
  return **outcome;
}

// The expression becomes the body of an async function that always returns a string. Undefined is
// turned into null because JSON.stringify drops keys whose value is undefined, so {ok: undefined}
// would come back as "{}". Error objects become their text, such as "Error: boom", and any other
// thrown value is kept as it is. The newlines around the expression keep a trailing line comment
// in it from swallowing the closing parenthesis.
nlohmann::json eval_promise(vessa::WebView& view, const std::string& expression,
                            std::chrono::milliseconds timeout) {
  // WebKit awaits the promise in the page and answers once. Asking the page
  // again and again whether it has settled would keep both main threads
  // busy with round trips for as long as it runs, which the download
  // benchmark driven through here would count against the download.
  const std::string body =
      "try { const v = await (\n" + expression +
      "\n); return JSON.stringify({ok: v === undefined ? null : v}); } catch (e) {"
      " return JSON.stringify({error: e instanceof Error ? String(e) :"
      " (e === undefined ? null : e)}); }";
  // Shared with the callback, which may come after a time-out gave up.
  using Outcome = std::optional<vessa::Result<std::string>>;
  // The callback receives its own heap copy of this shared pointer and deletes it, so the outcome
  // outlives a time-out that has already returned.
  auto outcome = std::make_shared<Outcome>();
  webkit_web_view_call_async_javascript_function(
      vessa::gtk::web_view(view), body.data(), static_cast<gssize>(body.size()), nullptr, nullptr,
      nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Outcome>> held(
            static_cast<std::shared_ptr<Outcome>*>(data));
        GError* raw_error = nullptr;
        vessa::gtk::GObjectPtr<JSCValue> value(
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result,
                                                                  &raw_error));
        vessa::gtk::GErrorPtr error(raw_error);
        // A null or non-string value means the call failed, and the GError's message is kept when
        // there is one.
        if (!value || !jsc_value_is_string(value.get())) {
          **held = vessa::fail(error ? error->message : "the script gave no outcome");
          return;
        }
        vessa::gtk::GCharPtr text(jsc_value_to_string(value.get()));
        **held = std::string(text.get());
      },
      new std::shared_ptr<Outcome>(outcome));
  if (!pump_until([&] { return outcome->has_value(); }, timeout)) {
    ADD_FAILURE() << "promise did not settle: " << expression;
    return nullptr;
  }
  if (!**outcome) {
    ADD_FAILURE() << "script failed: " << (*outcome)->error() << "\n  in: " << expression;
    return nullptr;
  }
  // This dereferences the shared pointer, then the optional, then the Result, and parses the JSON
  // text that the page built.
  return nlohmann::json::parse(***outcome);
}

nlohmann::json invoke(vessa::WebView& view, const std::string& command,
                      const nlohmann::json& args) {
  // The command is JSON-encoded so it reaches the page as a quoted, escaped string literal, and
  // the arguments are dumped as an object literal.
  return eval_promise(view, "window.__vessaIpc.invoke(" + nlohmann::json(command).dump() + ", " +
                                args.dump() + ")");
}

vessa::WindowConfig main_window_config(const std::string& label, const std::string& url) {
  vessa::WindowConfig config = morvane::utils::main_window_config();
  config.label = label;
  config.url = url;
  config.visible = true;
  return config;
}

// Each probe reads the URL and readyState together. A probe that fails or does not match is
// retried after a 20 ms pause until the overall time-out.
bool wait_for_document(vessa::WebView& view, const std::string& prefix,
                       std::chrono::milliseconds timeout) {
  // The web view reports a new URL as soon as a load starts; only the
  // document itself tells when it has arrived.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::optional<vessa::Result<nlohmann::json>> state;
    view.evaluate("[location.href, document.readyState]", [&](auto r) { state = std::move(r); });
    // Each probe is bounded by 2 s, so a stuck evaluation cannot consume the whole time-out
    // unnoticed.
    pump_until([&] { return state.has_value(); }, 2s);
    if (state && *state && (**state)[0].get<std::string>().starts_with(prefix) &&
        (**state)[1] == "complete") {
      return true;
    }
    pump_for(20ms);
  }
  return false;
}

std::shared_ptr<vessa::Window> open_window(const std::string& label, const std::string& url,
                                           bool with_page_script) {
  vessa::WindowConfig config = main_window_config(label, url);
  vessa::WebViewBuilder webview(config);
  // The application's page script is injected only when asked; without it, a page sees the bridge
  // as the shell alone provides it.
  if (with_page_script) webview.initialization_script(std::string(morvane::page::page_script()));
  auto window = app().create_window(vessa::WindowBuilder(config), std::move(webview),
                                    vessa::Requester::program());
  EXPECT_TRUE(window) << window.error();
  if (!window) return nullptr;
  // A page that does not load is reported, but the window is still returned.
  EXPECT_TRUE(wait_for_document((*window)->webview(), url)) << "page did not load: " << url;
  return *window;
}

GtkWindow* native_window(vessa::Window& window) {
  // The top-level widget of the web view's widget is the GTK window that holds it.
  return GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(vessa::gtk::web_view(window.webview()))));
}

void trust_certificate(const std::filesystem::path& pem, const std::string& host) {
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(pem.c_str(), &error);
  // On failure, ASSERT_NE returns only from this function, not from the calling test.
  ASSERT_NE(certificate, nullptr) << (error ? error->message : "unreadable certificate");
  webkit_web_context_allow_tls_certificate_for_host(vessa::gtk::web_context(app()), certificate,
                                                    host.c_str());
  // This releases this function's own reference after the web context has been given the
  // certificate.
  g_object_unref(certificate);
}

void close_all_windows() {
  // Each close result is ignored, and destruction then finishes on the main loop during the pump
  // below.
  for (auto& window : app().windows()) (void)window->close();
  pump_until([] { return app().windows().empty(); }, 5s);
}

GtkWidget* find_widget(GtkWidget* root, const std::function<bool(GtkWidget*)>& matches) {
  if (root == nullptr) return nullptr;
  if (matches(root)) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  // Internal children too: the view keeps the dialogs it draws as such.
  std::vector<GtkWidget*> children;
  // Unlike gtk_container_foreach, forall also visits internal children. They are collected first
  // and searched afterwards, depth-first with each parent before its children.
  gtk_container_forall(
      GTK_CONTAINER(root),
      [](GtkWidget* child, gpointer list) {
        static_cast<std::vector<GtkWidget*>*>(list)->push_back(child);
      },
      &children);
  for (GtkWidget* child : children) {
    if (GtkWidget* found = find_widget(child, matches)) return found;
  }
  return nullptr;
}

GtkWidget* find_named(GtkWidget* root, const char* name) {
  return find_widget(root, [name](GtkWidget* widget) {
    return std::string_view(gtk_widget_get_name(widget)) == name;
  });
}

std::size_t resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // A line looks like "VmRSS:   123456 kB"; stoul skips the spaces and stops at the unit, giving
    // 123456.
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
  }
  ADD_FAILURE() << "no VmRSS in /proc/self/status";
  return 0;
}

std::size_t sanitizer_allowance_kib() {
#if defined(__SANITIZE_ADDRESS__)
  // 256 × 1024 KiB is 256 MiB.
  return 256 * 1024;
#else
  return 0;
#endif
}

void click(vessa::Window& window) {
  // The XID of the top-level window lets xdotool aim at it; coordinates 200,200 are relative to
  // that window.
  const unsigned long xid =
      gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(native_window(window))));
  const std::string command =
      "xdotool mousemove --window " + std::to_string(xid) + " 200 200 click 1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  // The wait confirms that the page actually registered the click as user activation.
  ASSERT_TRUE(pump_until([&] { return window.webview().has_user_activation(); }));
}

}  // namespace harness
