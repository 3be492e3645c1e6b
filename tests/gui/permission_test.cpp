// Permission requests in real web views: the question in the window,
// answered with real clicks, remembered across a restart of the shell, the
// answers navigator.permissions gives, and web notifications on the desktop.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "command/cmds.h"
#include "description/description.h"
#include "harness.h"
#include "menu.h"
#include "support/temp_dir.h"
#include "tls_server.h"
#include "vessa/permission_decisions.h"
#include "vessa/platform.h"
// Tests look behind the shell at the widgets it built.
#include "../../shell/src/gtk/backend.h"
#include "../../shell/src/gtk/permission_bar.h"

// The process environment, handed whole to the spawned dbus-run-session and dunst so they see the
// variables this file sets with setenv, such as kInside, NO_AT_BRIDGE, HOME and the XDG paths.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using harness::eval;
using harness::eval_promise;
using nlohmann::json;
using namespace std::chrono_literals;

// Pages come from https://127.0.0.1, the default port: a secure context, as
// the APIs that ask for permission require.
constexpr const char* kOrigin = "https://127.0.0.1";

// One run of the shell with its data under `data_home`, as one start of the
// program; destroying it ends the run (the decisions reach the disk).
class Shell {
 public:
  Shell(const fs::path& data_home, std::vector<std::string> notification_hosts,
        const harness::TlsServer& server) {
    // Overwritten on every construction, so each Shell in the process, including a restarted one,
    // uses the data home it was given.
    setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    vessa::Builder builder(vessa::platform_backend());
    builder.menu(morvane::edit_menu).command_handler(morvane::command::handle);
    auto description = morvane::description::build_description();
    description.permissions.notification_hosts = std::move(notification_hosts);
    auto built = builder.build(std::move(description));
    // The build result carries either the app or an error message, which is rethrown here so the
    // test stops with the reason.
    if (!built) throw std::runtime_error("cannot build the shell: " + built.error());
    app_ = std::move(*built);
    GError* error = nullptr;
    GTlsCertificate* certificate =
        g_tls_certificate_new_from_file(server.certificate().c_str(), &error);
    // On failure the GLib call returns null and fills `error`, whose message becomes the
    // exception.
    if (certificate == nullptr) throw std::runtime_error(error->message);
    webkit_web_context_allow_tls_certificate_for_host(vessa::gtk::web_context(*app_), certificate,
                                                      "127.0.0.1");
    // Drops this constructor's own reference to the certificate.
    g_object_unref(certificate);
  }
  // Closes every window while the app is still alive, waits up to five seconds for the app to list
  // none, and only then destroys the app. If the windows linger past the timeout the app is
  // destroyed anyway.
  ~Shell() {
    // The result of close() is ignored; the pump below is what waits for the windows to go.
    for (auto& window : app_->windows()) (void)window->close();
    harness::pump_until([&] { return app_->windows().empty(); }, 5s);
    app_.reset();
  }

  vessa::App& app() { return *app_; }

  // Creates a window as the program itself, then waits for its document at `url` and for its
  // native GTK window to be mapped. Waiting failures are recorded as non-fatal expectations and
  // the window is still returned; only a failed creation throws. The label defaults to "main", so
  // a second window needs another label, as the notification tests use "other".
  std::shared_ptr<vessa::Window> open(const std::string& url, const std::string& label = "main") {
    const vessa::WindowConfig config = harness::main_window_config(label, url);
    auto window = app_->create_window(vessa::WindowBuilder(config), vessa::WebViewBuilder(config),
                                      vessa::Requester::program());
    if (!window) throw std::runtime_error(window.error());
    // EXPECT rather than ASSERT, since gtest's ASSERT macros cannot return from a function that
    // returns a value.
    EXPECT_TRUE(harness::wait_for_document((*window)->webview(), url)) << url;
    GtkWindow* top = harness::native_window(**window);
    // Mapped before returning, so later clicks and focus checks act on a window that is on screen.
    EXPECT_TRUE(harness::pump_until([&] { return bool(gtk_widget_get_mapped(GTK_WIDGET(top))); }));
    return *window;
  }

 private:
  std::unique_ptr<vessa::App> app_;
};

// Searches the window's widget tree for the widget named kPermissionBarName. It returns nullptr
// while no question shows, which the tests use both to wait for a question and to check that it
// has gone.
GtkWidget* bar_of(vessa::Window& window) {
  return harness::find_named(GTK_WIDGET(harness::native_window(window)),
                             vessa::gtk::kPermissionBarName);
}

// Joins the text of every label in the info bar's content area in child order, with no separator,
// so a single label yields exactly the question the tests compare.
std::string bar_text(GtkWidget* bar) {
  GList* children =
      gtk_container_get_children(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))));
  std::string text;
  for (GList* child = children; child != nullptr; child = child->next) {
    if (GTK_IS_LABEL(child->data)) text += gtk_label_get_text(GTK_LABEL(child->data));
  }
  // Only the list is freed; gtk_container_get_children does not add references to the widgets it
  // lists.
  g_list_free(children);
  return text;
}

// Finds the action-area button whose label is `label` with a leading underscore, GTK's mnemonic
// form, so "Allow" matches "_Allow". It returns the last match, or nullptr when no button matches.
GtkWidget* bar_button(GtkWidget* bar, const std::string& label) {
  GList* children =
      gtk_container_get_children(GTK_CONTAINER(gtk_info_bar_get_action_area(GTK_INFO_BAR(bar))));
  GtkWidget* found = nullptr;
  for (GList* child = children; child != nullptr; child = child->next) {
    if (GTK_IS_BUTTON(child->data) &&
        gtk_button_get_label(GTK_BUTTON(child->data)) == std::string("_") + label) {
      found = GTK_WIDGET(child->data);
    }
  }
  g_list_free(children);
  return found;
}

// A real click of the X server's pointer in the middle of `widget`.
void click(GtkWidget* widget) {
  // Waits until the widget is mapped and laid out. GTK reports a 1×1 allocation for a widget not
  // yet allocated, so a side of at most one pixel counts as not ready. A failed ASSERT here leaves
  // click() only; the calling test carries on.
  ASSERT_TRUE(harness::pump_until([&] {
    GtkAllocation box;
    gtk_widget_get_allocation(widget, &box);
    return gtk_widget_get_mapped(widget) && box.width > 1 && box.height > 1;
  })) << "the button never showed";
  // The allocation is relative to the widget's GdkWindow and the origin gives that GdkWindow's
  // place on the screen. For example, origin (100, 200) with a box at (10, 5) of 80×30 puts the
  // click at (150, 220).
  GtkAllocation box;
  gtk_widget_get_allocation(widget, &box);
  int x = 0;
  int y = 0;
  gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
  // xdotool moves the X pointer, waits (--sync) until it arrives, then presses button 1, so GTK
  // receives a real input event instead of a synthesized signal.
  const std::string command = "xdotool mousemove --sync " +
                              std::to_string(x + box.x + box.width / 2) + " " +
                              std::to_string(y + box.y + box.height / 2) + " click 1";
  // A nonzero status means xdotool could not be run or failed.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Starts `expression` (a promise) in the page without waiting for it; its
// outcome lands in window.__outcome.
void start(vessa::WebView& view, const std::string& expression) {
  // Resets __outcome so an earlier answer cannot pass for this one. The expression runs inside
  // then(), so even a synchronous throw becomes a rejection. Values are stringified and rejections
  // are prefixed "error: ". The trailing undefined makes eval return nothing instead of the
  // promise.
  eval(view, "window.__outcome = undefined; Promise.resolve().then(() => (" + expression +
                 ")).then((v) => { window.__outcome = String(v); }, (e) => { window.__outcome = "
                 "'error: ' + e; }); undefined");
}

json outcome(vessa::WebView& view) {
  json value;
  EXPECT_TRUE(harness::pump_until([&] {
    return (value = eval(view, "window.__outcome ?? null")).is_string();
  })) << "the page's request was never answered";
  return value;
}

// A fulfilled query comes back as {"ok": state}. Any other reply is dumped whole, so a failure
// shows up in the comparison instead of throwing from get().
std::string state_of(vessa::WebView& view, const std::string& name) {
  const json state = eval_promise(
      view, "navigator.permissions.query({name: '" + name + "'}).then((s) => s.state)");
  return state.contains("ok") ? state["ok"].get<std::string>() : state.dump();
}

constexpr const char* kAskNotifications = "Notification.requestPermission()";
// Resolves "denied" only for a refusal: a granted request with no location
// source gives another error.
constexpr const char* kAskLocation =
    "new Promise((resolve) => navigator.geolocation.getCurrentPosition(() => resolve('located'),"
    " (e) => resolve(e.code === e.PERMISSION_DENIED ? 'denied' : 'granted')))";

// Each test gets a fresh server and a fresh temporary data home, so no decision carries over from
// one test to the next.
class PermissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stops the test when the server could not bind its port.
    ASSERT_TRUE(server_.ready());
    server_.serve("page.html", "<!doctype html><title>asks</title><p>asks</p>");
    server_.serve("other.html", "<!doctype html><title>other</title><p>other</p>");
  }

  std::string page() const { return server_.url("page.html"); }

  // Port 443 is https's default, so the origin carries no port and matches kOrigin and the text of
  // the question.
  harness::TlsServer server_{443};
  testsupport::TempDir data_home_;
};

TEST_F(PermissionTest, QuestionAnsweredBothWaysIsRememberedAfterRestart) {
  struct Case {
    const char* kind;
    const char* ask;
    const char* question;
    const char* button;
    const char* answer;
  };
  // One kind is answered Allow and the other Deny, so one run covers both answers. Each row's
  // `answer` is both what the page's request resolves to and what permissions.query then reports.
  const Case cases[] = {
      {"notifications", kAskNotifications, "https://127.0.0.1 wants to show notifications.",
       "Allow", "granted"},
      {"geolocation", kAskLocation, "https://127.0.0.1 wants to know your location.", "Deny",
       "denied"},
  };
  // Declared outside the block below, so the path outlives the first Shell.
  fs::path decisions_file;
  {
    // The first run sits in its own block, so its destructor ends the run before the file is read.
    Shell shell(data_home_.path(), {"app.example.com"}, server_);
    auto window = shell.open(page());
    vessa::WebView& view = window->webview();
    // No decision has been made yet, so the notification permission is still "default".
    EXPECT_EQ(eval(view, "Notification.permission"), "default");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.kind);
      EXPECT_EQ(state_of(view, c.kind), "prompt");
      start(view, c.ask);
      GtkWidget* bar = nullptr;
      // The request was started without waiting, so the main loop is pumped until the question's
      // bar appears.
      ASSERT_TRUE(harness::pump_until([&] { return (bar = bar_of(*window)) != nullptr; }))
          << "no question in the window";
      EXPECT_EQ(bar_text(bar), c.question);
      GtkWidget* button = bar_button(bar, c.button);
      ASSERT_NE(button, nullptr);
      click(button);
      // The click settles the page's request with the chosen answer.
      EXPECT_EQ(outcome(view), c.answer);
      EXPECT_EQ(bar_of(*window), nullptr);
      EXPECT_EQ(state_of(view, c.kind), c.answer);
    }
    // The camera was never asked about: answering two kinds decides only those two.
    EXPECT_EQ(state_of(view, "camera"), "prompt");
    // Taken while the app is still alive; data_dir() returns an optional, which is dereferenced
    // here.
    decisions_file = *shell.app().data_dir() / "permissions.json";
  }

  // The first Shell is gone by now, so its decisions are on disk.
  std::ifstream in(decisions_file);
  // Parses the whole file. find() gives true for an Allow and false for a Deny, keyed by the
  // port-less origin and the permission's name.
  const auto on_disk = vessa::parse_permission_decisions(
      std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  ASSERT_TRUE(on_disk) << decisions_file << ": " << on_disk.error();
  EXPECT_EQ(on_disk->find(kOrigin, "notifications"), true);
  EXPECT_EQ(on_disk->find(kOrigin, "geolocation"), false);

  // The next start answers from what was remembered: no question shows, and
  // an unanswered request would never settle.
  Shell restarted(data_home_.path(), {"app.example.com"}, server_);
  // A fresh page in the restarted shell. Any request left without a remembered decision would keep
  // outcome() waiting until it timed out.
  auto window = restarted.open(page());
  vessa::WebView& view = window->webview();
  // Granted as soon as the page loads, taken from the remembered decision.
  EXPECT_EQ(eval(view, "Notification.permission"), "granted");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    start(view, c.ask);
    EXPECT_EQ(outcome(view), c.answer);
    EXPECT_EQ(bar_of(*window), nullptr);
    // Asked after the request: WebKit tells a document of a refusal only
    // once it has asked itself, and reports "prompt" before.
    EXPECT_EQ(state_of(view, c.kind), c.answer);
  }
}

// Lists the page's own host, so notifications are granted before any request is made, with no bar
// and no file of decisions written.
TEST_F(PermissionTest, OwnSiteShowsNotificationsWithoutAsking) {
  Shell shell(data_home_.path(), {"127.0.0.1"}, server_);
  auto window = shell.open(page());
  vessa::WebView& view = window->webview();
  EXPECT_EQ(eval(view, "Notification.permission"), "granted");
  EXPECT_EQ(state_of(view, "notifications"), "granted");
  start(view, kAskNotifications);
  EXPECT_EQ(outcome(view), "granted");
  EXPECT_EQ(bar_of(*window), nullptr);
  // Nothing else of the site's is allowed beforehand.
  EXPECT_EQ(state_of(view, "geolocation"), "prompt");
  // Nothing was written: the grant comes from the description, not from an answer.
  EXPECT_FALSE(fs::exists(*shell.app().data_dir() / "permissions.json"));
}

// A question left unanswered when the page navigates away is taken down, leaves no decision
// behind, and is asked afresh by the next request.
TEST_F(PermissionTest, LeavingThePageTakesItsQuestionAway) {
  Shell shell(data_home_.path(), {"app.example.com"}, server_);
  auto window = shell.open(page());
  vessa::WebView& view = window->webview();
  start(view, kAskLocation);
  ASSERT_TRUE(harness::pump_until([&] { return bar_of(*window) != nullptr; }));
  (void)view.load_url(server_.url("other.html"), vessa::Requester::program());
  ASSERT_TRUE(harness::wait_for_document(view, server_.url("other.html")));
  EXPECT_EQ(bar_of(*window), nullptr);
  // Refused for that page only; nothing is remembered.
  EXPECT_EQ(state_of(view, "geolocation"), "prompt");
  // A new request shows the question again, which is only possible because the abandoned question
  // left nothing decided.
  start(view, kAskLocation);
  ASSERT_TRUE(harness::pump_until([&] { return bar_of(*window) != nullptr; }));
}

// The desktop's side: a real notification server (dunst) on a session bus
// of the test's own, which starts nothing by itself, so that the test
// decides when a server is there.
class NotificationTest : public ::testing::Test {
 protected:
  // The presence of this variable marks the child run. It is set only around the spawn, so the
  // parent's own environment is left without it.
  static constexpr const char* kInside = "VESSA_TEST_PRIVATE_BUS";

  // Runs this test again in a child process on a private bus; true in the
  // child, which does the work.
  bool on_private_bus() {
    // In the child the work happens right here.
    if (std::getenv(kInside) != nullptr) return true;
    // Written in the parent's data home. The bus listens on a fresh socket under /tmp, allows
    // every send, eavesdrop and ownership, and names no service directory, so nothing is started
    // on demand. That is why the first notifications later find no server.
    const fs::path config = data_home_.path() / "bus.conf";
    std::ofstream(config)
        << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>)";
    // The filter names only the current test, so the child runs just this one.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    const std::string config_arg = "--config-file=" + config.string();
    // dbus-run-session starts a bus from the config, points DBUS_SESSION_BUS_ADDRESS at it for the
    // child, and ends the bus when the child exits. /proc/self/exe names this test binary.
    std::vector<std::string> args = {"dbus-run-session", config_arg, "--",
                                     fs::read_symlink("/proc/self/exe").string(), filter};
    std::vector<char*> argv;
    // The char pointers point into `args`, which outlives the spawn.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    setenv(kInside, "1", 1);
    // The private bus has no accessibility bus to offer.
    setenv("NO_AT_BRIDGE", "1", 1);
    pid_t pid = -1;
    const int spawned =
        posix_spawnp(&pid, "dbus-run-session", nullptr, nullptr, argv.data(), environ);
    unsetenv(kInside);
    // posix_spawnp returns an error number rather than setting errno, so that number is what gets
    // printed.
    EXPECT_EQ(spawned, 0) << "cannot run dbus-run-session: " << strerror(spawned);
    if (spawned != 0) return false;
    int status = 0;
    // Blocks for the whole child run. Exit status 0 means every check in the child passed.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the test failed on its private bus (its output is above)";
    // The parent always returns false, so its test body returns at once; the outcome reaches it
    // only through the expectations above.
    return false;
  }

  // Connects to the session bus on first use and caches the connection. In the child that is the
  // private bus. Errors are dropped, so the result is null on failure.
  GDBusConnection* bus() {
    if (bus_ == nullptr) bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    return bus_;
  }

  // A call to the server's control interface (dunst's own); null on failure.
  GVariant* call(const char* interface, const char* method, GVariant* parameters = nullptr) {
    // A synchronous call with a 5000 ms timeout. Errors are dropped, so null is the only sign of
    // failure; the caller owns and must unref the reply.
    return g_dbus_connection_call_sync(
        bus(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications", interface, method,
        parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  }

  // How many notifications the server shows; -1 when it does not answer.
  int displayed() {
    // Reads dunst's displayedLength property through the standard Properties interface. The reply
    // is a "(v)" tuple holding a uint32.
    GVariant* reply = call("org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.dunstproject.cmd0", "displayedLength"));
    // -1 tells "no server answers" apart from zero notifications shown, which start_server relies
    // on.
    if (reply == nullptr) return -1;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const int count = static_cast<int>(g_variant_get_uint32(value));
    g_variant_unref(value);
    g_variant_unref(reply);
    return count;
  }

  // Spawns dunst with the system configuration and keeps its PID for TearDown. Before dunst owns
  // its name, displayed() is -1, so waiting for 0 waits until it is ready.
  void start_server() {
    std::vector<std::string> args = {"dunst", "-config", "/etc/xdg/dunst/dunstrc"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawnp(&dunst_pid_, "dunst", nullptr, nullptr, argv.data(), environ), 0)
        << "cannot start dunst";
    ASSERT_TRUE(harness::pump_until([&] { return displayed() == 0; }))
        << "dunst did not come up on the bus";
  }

  // Stops dunst if this run started one; the parent never does, so its PID stays -1. Also releases
  // the cached bus connection.
  void TearDown() override {
    if (dunst_pid_ > 0) {
      kill(dunst_pid_, SIGTERM);
      waitpid(dunst_pid_, nullptr, 0);
    }
    if (bus_ != nullptr) g_object_unref(bus_);
  }

  // In the parent it holds bus.conf. The child is a separate process with its own fixture, whose
  // data home holds the shell's data, the captured stderr and the download home.
  testsupport::TempDir data_home_;
  GDBusConnection* bus_ = nullptr;
  pid_t dunst_pid_ = -1;
};

TEST_F(NotificationTest, ShownOnTheDesktopAndAClickBringsTheWindowForward) {
  // In the parent this returns once the child has run the body.
  if (!on_private_bus()) return;
  harness::TlsServer server(443);
  ASSERT_TRUE(server.ready());
  server.serve("page.html", "<!doctype html><title>notifies</title><p>notifies</p>");
  Shell shell(data_home_.path(), {"127.0.0.1"}, server);
  auto window = shell.open(server.url("page.html"));
  vessa::WebView& view = window->webview();
  // Defines notify() in the page, which creates a Notification and records each click and close
  // event as "<title> <type>" in __events.
  eval(view,
       "window.__events = []; window.notify = (title, body) => { const n = new "
       "Notification(title, {body}); for (const type of ['click', 'close']) "
       "n.addEventListener(type, () => __events.push(title + ' ' + type)); }; undefined");
  // Reads the recorded events as one comma-joined string, so callers can search it with find.
  const auto events = [&] { return eval(view, "__events.join(',')").get<std::string>(); };

  // No server yet: one line says so, and the page carries on.
  const fs::path log = data_home_.path() / "stderr";
  // Points file descriptor 2 at a file while two notifications are sent with no server on the bus.
  // It waits for the first full line and then 200 ms more before restoring.
  const int saved_stderr = dup(2);
  std::FILE* log_file = std::fopen(log.c_str(), "w");
  dup2(fileno(log_file), 2);
  eval(view, "notify('first', 'lost'); notify('second', 'lost'); undefined");
  const bool reported = harness::pump_until([&] {
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), {}).find('\n') != std::string::npos;
  });
  // The extra time lets a second report, if any were written, reach the file, where it would break
  // the exact comparison below: two lost notifications must yield one line.
  harness::pump_for(200ms);
  // Restored before the ASSERT, so any failure message goes to the real stderr.
  dup2(saved_stderr, 2);
  close(saved_stderr);
  std::fclose(log_file);
  ASSERT_TRUE(reported) << "nothing said that no server showed the notification";
  {
    std::ifstream in(log);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    // The whole file is one line, ending with the bus's own error: the private bus has no service
    // file that could start a server.
    EXPECT_EQ(text,
              "vessa: desktop notifications are not shown: the notification server did not answer "
              "(GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name "
              "org.freedesktop.Notifications was not provided by any .service files)\n");
  }

  start_server();
  GtkWindow* top = harness::native_window(*window);
  // Another window takes the focus from the one that shows notifications.
  auto other = shell.open(server.url("page.html"), "other");
  ASSERT_TRUE(harness::pump_until([&] { return !gtk_window_is_active(top); }))
      << "the window kept the focus";
  // The body holds <, > and &, to check how markup characters reach the server.
  eval(view, "notify('Build finished', '3 <b>tests</b> & more'); undefined");
  ASSERT_TRUE(harness::pump_until([&] { return displayed() == 1; })) << "nothing on the desktop";

  // dunst's own "click": the notification's default action.
  GVariant* clicked = call("org.dunstproject.cmd0", "NotificationAction", g_variant_new("(u)", 0));
  // Null means dunst did not answer or refused the action.
  ASSERT_NE(clicked, nullptr);
  g_variant_unref(clicked);
  // The page hears the click through its listener.
  ASSERT_TRUE(harness::pump_until([&] {
    return events().find("Build finished click") != std::string::npos;
  })) << events();
  // The click also raises the page's window over the other one.
  EXPECT_TRUE(harness::pump_until([&] { return gtk_window_is_active(top); }))
      << "the window did not come forward";

  // Closed on the desktop, closed for the page.
  GVariant* closed = call("org.dunstproject.cmd0", "NotificationCloseAll");
  ASSERT_NE(closed, nullptr);
  g_variant_unref(closed);
  // Closing every notification on the desktop reaches the page as a close event.
  EXPECT_TRUE(harness::pump_until([&] {
    return events().find("Build finished close") != std::string::npos;
  })) << events();

  // What the server was given: the page's title as is, its body escaped,
  // as dunst reads markup in bodies.
  GVariant* history = call("org.dunstproject.cmd0", "NotificationListHistory");
  ASSERT_NE(history, nullptr);
  // The history reply is a tuple; its first child is the list of entries.
  GVariant* entries = g_variant_get_child_value(history, 0);
  // Exactly one entry: the two notifications sent before dunst started never reached a server.
  ASSERT_EQ(g_variant_n_children(entries), 1u) << g_variant_print(history, TRUE);
  GVariant* entry = g_variant_get_child_value(entries, 0);
  // Borrows the string stored under `key` in the entry ("&s" gives a pointer owned by `entry`) and
  // yields "(none)" when the key is missing, so a mismatch shows plainly.
  const auto text_of = [&](const char* key) {
    const char* text = nullptr;
    return g_variant_lookup(entry, key, "&s", &text) ? std::string(text) : std::string("(none)");
  };
  EXPECT_EQ(text_of("summary"), "Build finished");
  // The summary arrives as written, while the body's <, > and & arrive as entities.
  EXPECT_EQ(text_of("body"), "3 &lt;b&gt;tests&lt;/b&gt; &amp; more");
  g_variant_unref(entry);
  g_variant_unref(entries);
  g_variant_unref(history);
}

// A download that ends while its window is in the background is announced
// on the desktop, and the announcement leads back to the window.
TEST_F(NotificationTest, ADownloadEndingInTheBackgroundIsAnnounced) {
  if (!on_private_bus()) return;
  // Gives the shell a home whose user-dirs.dirs names "Fetched" as the download directory, so the
  // saved file can be found and checked.
  const fs::path home = data_home_.path() / "home";
  fs::create_directories(home / "config");
  std::ofstream(home / "config/user-dirs.dirs")
      << "XDG_DOWNLOAD_DIR=\"" << (home / "Fetched").string() << "\"\n";
  // Both are overwritten for the rest of this child process, which runs only this test.
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("HOME", home.c_str(), 1);
  harness::TlsServer server(443);
  ASSERT_TRUE(server.ready());
  server.serve("page.html",
               "<!doctype html><title>files</title><a id=get download href=report.txt>get</a>");
  server.serve("report.txt", "the report");
  // The host list is empty, so no page is granted notifications; the announcement of the download
  // still reaches the desktop.
  Shell shell(data_home_.path(), {}, server);
  auto window = shell.open(server.url("page.html"));
  start_server();
  GtkWindow* top = harness::native_window(*window);
  // As in the test above, a second window takes the focus so the download ends in the background.
  auto other = shell.open(server.url("page.html"), "other");
  ASSERT_TRUE(harness::pump_until([&] { return !gtk_window_is_active(top); }))
      << "the window kept the focus";

  // Clicking the download link from script starts the download of report.txt.
  eval(window->webview(), "document.getElementById('get').click(); undefined");
  ASSERT_TRUE(harness::pump_until([&] { return displayed() == 1; })) << "nothing on the desktop";
  // By the time the announcement shows, the file is saved whole in the download directory.
  std::ifstream saved(home / "Fetched/report.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), "the report");

  // The notification's default action raises the window that started the download.
  GVariant* clicked = call("org.dunstproject.cmd0", "NotificationAction", g_variant_new("(u)", 0));
  ASSERT_NE(clicked, nullptr);
  g_variant_unref(clicked);
  EXPECT_TRUE(harness::pump_until([&] { return gtk_window_is_active(top); }))
      << "the window did not come forward";

  GVariant* closed = call("org.dunstproject.cmd0", "NotificationCloseAll");
  ASSERT_NE(closed, nullptr);
  g_variant_unref(closed);
  // Read after closing, from dunst's history, which holds the one announcement.
  GVariant* history = call("org.dunstproject.cmd0", "NotificationListHistory");
  ASSERT_NE(history, nullptr);
  GVariant* entries = g_variant_get_child_value(history, 0);
  ASSERT_EQ(g_variant_n_children(entries), 1u) << g_variant_print(history, TRUE);
  GVariant* entry = g_variant_get_child_value(entries, 0);
  const char* summary = nullptr;
  const char* body = nullptr;
  EXPECT_TRUE(g_variant_lookup(entry, "summary", "&s", &summary));
  EXPECT_TRUE(g_variant_lookup(entry, "body", "&s", &body));
  // The summary is fixed text, and the body is the saved file's name.
  EXPECT_STREQ(summary, "Download complete");
  EXPECT_STREQ(body, "report.txt");
  g_variant_unref(entry);
  g_variant_unref(entries);
  g_variant_unref(history);
}

}  // namespace
