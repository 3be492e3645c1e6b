// Pages run in the engine's sandbox, apart from the program and from each
// other's sites, and still do what users need; where the sandbox cannot
// start, the window says why.
#include "../../shell/src/gtk/sandbox.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "../../shell/src/gtk/backend.h"
#include "harness.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "web_processes.h"

// Last: X11 defines macros, None among them, that other headers use as names.
#include <gdk/gdkx.h>

namespace {

namespace fs = std::filesystem;
using harness::eval;
using namespace std::chrono_literals;

WebKitWebView* native(vessa::WebView& view) {
  return vessa::gtk::web_view(view);
}

std::string label_text(GtkWidget* widget) {
  if (GTK_IS_LABEL(widget)) return gtk_label_get_text(GTK_LABEL(widget));
  if (!GTK_IS_CONTAINER(widget)) return "";
  std::string text;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* item = children; item != nullptr; item = item->next) {
    text += label_text(GTK_WIDGET(item->data));
  }
  g_list_free(children);
  return text;
}

std::string namespace_of(pid_t pid, const char* kind) {
  std::error_code error;
  const auto link = fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/" + kind, error);
  return error ? "unreadable: " + error.message() : link.string();
}

bool gone(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("State:")) return line.find('Z') != std::string::npos;
  }
  return true;
}

class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override { server_.serve_html("/page", "<!doctype html><title>Page</title>"); }
  void TearDown() override { harness::close_all_windows(); }
  testsupport::HttpServer server_;
};

TEST_F(SandboxTest, PagesRunApartFromTheProgramAndTheHomeDirectory) {
  auto window = harness::open_window("isolated", server_.url("/page"), false);
  ASSERT_TRUE(window);
  GtkWidget* toplevel = GTK_WIDGET(harness::native_window(*window));
  GtkWidget* notice = harness::find_named(toplevel, vessa::gtk::kSandboxNoticeName);
  if (const auto& cause = vessa::gtk::sandbox_off_cause()) {
    // A machine where bwrap cannot work (a chroot, say): the user is told.
    ASSERT_NE(notice, nullptr) << "pages run unsandboxed without a word: " << *cause;
    EXPECT_TRUE(gtk_widget_get_visible(notice));
    const std::string text = label_text(notice);
    EXPECT_NE(text.find("without a sandbox"), std::string::npos) << text;
    EXPECT_NE(text.find(*cause), std::string::npos) << text;
    std::cout << "no sandbox on this machine; the window says: " << text << "\n";
    return;
  }
  EXPECT_EQ(notice, nullptr) << label_text(notice);

  const auto pids = harness::web_processes();
  ASSERT_FALSE(pids.empty()) << "no web process below this program";
  const char* home = getenv("HOME");
  ASSERT_NE(home, nullptr);
  const fs::path canary = fs::path(home) / ("morvane-canary-" + std::to_string(getpid()));
  std::ofstream(canary) << "private";
  ASSERT_TRUE(fs::exists(canary));
  for (const pid_t pid : pids) {
    SCOPED_TRACE("web process " + std::to_string(pid));
    for (const char* kind : {"mnt", "pid", "net", "uts"}) {
      EXPECT_NE(namespace_of(pid, kind), namespace_of(getpid(), kind)) << kind;
    }
    // The process's own view of the file system, through its root.
    const fs::path seen =
        fs::path("/proc/" + std::to_string(pid) + "/root") / canary.relative_path();
    std::error_code error;
    EXPECT_FALSE(fs::exists(seen, error)) << seen << " is visible to the page's process";
    EXPECT_TRUE(fs::exists(fs::path("/proc/" + std::to_string(pid) + "/root/usr/lib"), error))
        << "the process's root cannot be read, so the check above proves nothing";
  }
  fs::remove(canary);
  EXPECT_EQ(eval(window->webview(), "document.title"), "Page") << "the sandboxed page runs";
}

TEST_F(SandboxTest, AnotherSiteGetsAnotherWebProcess) {
  // Two sites on one loopback server: an address and a name are not the same
  // site, whatever they point to.
  server_.serve_html("/there", "<!doctype html><title>There</title>");
  const std::string first = server_.url("/page");
  const std::string second = "http://localhost:" + std::to_string(server_.port()) + "/there";
  auto window = harness::open_window("swap", first, false);
  ASSERT_TRUE(window);
  vessa::WebView& view = window->webview();
  int terminated = 0;
  g_signal_connect_swapped(native(view), "web-process-terminated",
                           G_CALLBACK(+[](int* count) { ++*count; }), &terminated);
  const auto before = harness::web_processes();
  ASSERT_FALSE(before.empty());

  webkit_web_view_load_uri(native(view), second.c_str());
  ASSERT_TRUE(harness::wait_for_document(view, second));
  const auto after = harness::web_processes();
  const std::set<pid_t> old(before.begin(), before.end());
  std::vector<pid_t> fresh;
  for (const pid_t pid : after) {
    if (!old.contains(pid)) fresh.push_back(pid);
  }
  EXPECT_FALSE(fresh.empty()) << "the other site got no process of its own";

  // Ending every process that served the first site leaves the second one
  // running: it never lived in any of them.
  for (const pid_t pid : before) kill(pid, SIGKILL);
  ASSERT_TRUE(harness::pump_until([&] {
    for (const pid_t pid : before) {
      if (!gone(pid)) return false;
    }
    return true;
  }));
  EXPECT_EQ(eval(view, "location.href"), second);
  EXPECT_EQ(eval(view, "document.title"), "There");
  EXPECT_EQ(terminated, 0);
  g_signal_handlers_disconnect_by_data(native(view), &terminated);
}

// The chooser is WebKit's to open; the test answers it as a user would.
int chooser_opened = 0;
gboolean choose_file(WebKitWebView*, WebKitFileChooserRequest* request, gpointer path) {
  ++chooser_opened;
  const char* files[] = {static_cast<const char*>(path), nullptr};
  webkit_file_chooser_request_select_files(request, files);
  return TRUE;
}

TEST_F(SandboxTest, AChosenFileIsReadAndUploaded) {
  testsupport::TempDir dir;
  const std::string path = dir.file("notes.txt");
  std::ofstream(path) << "written outside the sandbox";
  server_.on("/upload", [](const testsupport::Request&, testsupport::Response& response) {
    response.body = "stored";
  });
  server_.serve_html("/form", R"html(<!doctype html><title>Form</title>
<input id="file" type="file" style="position:fixed;left:0;top:0;width:100vw;height:100vh">
<script>
window.outcome = null;
file.onchange = async () => {
  try {
    const chosen = file.files[0];
    const text = await new Promise((done, failed) => {
      const reader = new FileReader();
      reader.onload = () => done(reader.result);
      reader.onerror = () => failed(reader.error);
      reader.readAsText(chosen);
    });
    const body = new FormData();
    body.append("upload", chosen);
    const answer = await fetch("/upload", {method: "POST", body});
    window.outcome = {name: chosen.name, text, answer: await answer.text()};
  } catch (error) {
    window.outcome = {error: String(error)};
  }
};
</script>)html");
  auto window = harness::open_window("upload", server_.url("/form"), false);
  ASSERT_TRUE(window);
  WebKitWebView* web = native(window->webview());
  g_signal_connect(web, "run-file-chooser", G_CALLBACK(choose_file),
                   const_cast<char*>(path.c_str()));
  // A file input opens its chooser only for a real press: the pointer goes
  // to the middle of the view, which the input covers, and clicks there
  // through the X server.
  ASSERT_TRUE(window->set_focus());
  GtkWindow* toplevel = harness::native_window(*window);
  // Where the view is on the screen is known once it is mapped and laid out.
  ASSERT_TRUE(harness::pump_until([&] {
    return gtk_window_is_active(toplevel) && gtk_widget_get_mapped(GTK_WIDGET(web)) &&
           gtk_widget_get_allocated_height(GTK_WIDGET(web)) > 1;
  }));
  GtkAllocation area;
  gtk_widget_get_allocation(GTK_WIDGET(web), &area);
  int x = 0;
  int y = 0;
  gtk_widget_translate_coordinates(GTK_WIDGET(web), GTK_WIDGET(toplevel), area.width / 2,
                                   area.height / 2, &x, &y);
  // Relative to the window, wherever the window manager has put it by now.
  const auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(toplevel)));
  const std::string click = "xdotool mousemove --sync --window " + std::to_string(xid) + " " +
                            std::to_string(x) + " " + std::to_string(y) + " click 1";
  ASSERT_EQ(std::system(click.c_str()), 0) << click;
  nlohmann::json outcome;
  ASSERT_TRUE(harness::pump_until([&] {
    outcome = eval(window->webview(), "window.outcome");
    return !outcome.is_null();
  })) << "the chooser opened "
      << chooser_opened << " times; the page has " << eval(window->webview(), "file.files.length")
      << " files";
  EXPECT_EQ(outcome.value("error", ""), "");
  EXPECT_EQ(outcome.value("name", ""), "notes.txt");
  EXPECT_EQ(outcome.value("text", ""), "written outside the sandbox");
  EXPECT_EQ(outcome.value("answer", ""), "stored");
  const auto upload = server_.wait_for_request("/upload", 10s);
  ASSERT_TRUE(upload);
  EXPECT_NE(upload->body.find("written outside the sandbox"), std::string::npos);
  EXPECT_NE(upload->body.find("filename=\"notes.txt\""), std::string::npos);
  g_signal_handlers_disconnect_by_func(web, reinterpret_cast<gpointer>(choose_file),
                                       const_cast<char*>(path.c_str()));
}

// Pages speak to assistive technology from their sandboxed process, through
// the proxy the engine puts between it and the accessibility bus. The test
// runs itself again on a session bus of its own, which starts the
// accessibility bus on demand, and reads the tree from outside, as a screen
// reader does.
constexpr const char* kOnSessionBus = "MORVANE_SANDBOX_TEST_ON_SESSION_BUS";

int run_and_wait(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot run " << args[0] << ": " << strerror(spawned);
    return -1;
  }
  int status = 0;
  // The main loop keeps turning, so that this program's own part of the
  // tree answers while the reader asks.
  harness::pump_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60s);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(SandboxTest, ThePageReachesTheAccessibilityTree) {
  if (std::getenv(kOnSessionBus) == nullptr) {
    setenv(kOnSessionBus, "1", 1);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const int status = run_and_wait(
        {"dbus-run-session", "--", fs::read_symlink("/proc/self/exe").string(),
         std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()});
    unsetenv(kOnSessionBus);
    EXPECT_EQ(status, 0) << "the test failed on its own session bus (its output is above)";
    return;
  }
  server_.serve_html("/read", "<!doctype html><title>Read</title><h1>A heading to be read</h1>");
  auto window = harness::open_window("read", server_.url("/read"), false);
  ASSERT_TRUE(window);
  // The page's part of the tree is built as the reader first asks for it.
  int status = -1;
  EXPECT_TRUE(harness::pump_until(
      [&] {
        status = run_and_wait({MORVANE_A11Y_PROBE, "A heading to be read"});
        return status == 0;
      },
      60s))
      << "the heading never showed in the tree; the reader's last status was " << status;
}

}  // namespace
