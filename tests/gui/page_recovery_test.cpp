// The shell's own pages for failed loads and lost web processes, in real web
// views: what they say, that they stand at the failed address in history,
// and that they give way to the real page when it can be had again.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "../../shell/src/gtk/backend.h"
#include "harness.h"
#include "support/http_server.h"
#include "tls_server.h"
#include "vessa/error_page.h"
#include "web_processes.h"

namespace {

using harness::eval;
using nlohmann::json;
using namespace std::chrono_literals;

WebKitWebView* native(vessa::WebView& view) {
  return vessa::gtk::web_view(view);
}

std::string title_of(vessa::WebView& view) {
  const char* title = webkit_web_view_get_title(native(view));
  return title != nullptr ? title : "";
}

// Waits for the document titled `title` at `url` to have loaded.
bool shows(vessa::WebView& view, std::string_view title, const std::string& url,
           std::chrono::milliseconds timeout = 30s) {
  return harness::pump_until(
      [&] {
        return title_of(view) == title && view.url() == url &&
               !webkit_web_view_is_loading(native(view));
      },
      timeout);
}

std::string real_page(const std::string& title) {
  return "<!doctype html><title>" + title + "</title><p>the real page</p>";
}

class ErrorPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.serve_html("/start", real_page("Start"));
    vessa::gtk::network_changed(true);
  }
  void TearDown() override {
    harness::close_all_windows();
    vessa::gtk::network_changed(true);
  }

  std::shared_ptr<vessa::Window> open_start(const std::string& label) {
    return harness::open_window(label, server_.url("/start"), false);
  }

  testsupport::HttpServer server_;
};

struct FailureCase {
  const char* name;
  std::string url;
  bool network_available;
  vessa::ErrorKind kind;
};

TEST_F(ErrorPageTest, FailedLoadsShowTheirOwnPageAtTheFailedAddress) {
  harness::TlsServer tls;
  ASSERT_TRUE(tls.ready()) << "cannot start a TLS server on loopback";
  tls.serve("secret.html", real_page("Never shown"));
  const std::string refused =
      "http://127.0.0.1:" + std::to_string(testsupport::unused_loopback_port()) + "/a?b=1";
  const FailureCase cases[] = {
      {"closed port", refused, true, vessa::ErrorKind::connection_refused},
      {"unknown host", "http://no-such-host.invalid/x", true, vessa::ErrorKind::host_not_found},
      {"unknown host offline", "http://no-such-host.invalid/y", false, vessa::ErrorKind::offline},
      {"bad certificate", tls.url("secret.html"), true, vessa::ErrorKind::tls},
  };
  int n = 0;
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    vessa::gtk::network_changed(c.network_available);
    auto window = open_start("failure-" + std::to_string(++n));
    ASSERT_TRUE(window);
    vessa::WebView& view = window->webview();
    ASSERT_TRUE(view.load_url(c.url, vessa::Requester::program()));
    ASSERT_TRUE(shows(view, vessa::error_title(c.kind), c.url))
        << "shows \"" << title_of(view) << "\" at " << view.url();
    EXPECT_EQ(eval(view,
                   "[location.href, document.getElementById('address').textContent,"
                   " document.getElementById('retry').textContent,"
                   " document.querySelector('h1').textContent]"),
              json({c.url, c.url, "Try again", vessa::error_title(c.kind)}));
    EXPECT_NE(eval(view, "document.getElementById('detail').textContent"), "");
    harness::close_all_windows();
  }
}

TEST_F(ErrorPageTest, ThePageComesBackWhenTheNetworkDoesAndHistoryStaysRight) {
  const std::uint16_t port = testsupport::unused_loopback_port();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/later";
  auto window = open_start("back");
  ASSERT_TRUE(window);
  vessa::WebView& view = window->webview();
  WebKitWebView* web = native(view);
  ASSERT_TRUE(view.load_url(url, vessa::Requester::program()));
  const std::string refused(vessa::error_title(vessa::ErrorKind::connection_refused));
  ASSERT_TRUE(shows(view, refused, url));

  // Back reaches the page before; forward the failed address again.
  webkit_web_view_go_back(web);
  ASSERT_TRUE(shows(view, "Start", server_.url("/start")));
  webkit_web_view_go_forward(web);
  ASSERT_TRUE(shows(view, refused, url));

  // "Try again" asks for the failed address itself, which still fails.
  eval(view, "document.getElementById('retry').click()");
  harness::pump_until([&] { return webkit_web_view_is_loading(web); }, 2s);
  ASSERT_TRUE(shows(view, refused, url));

  // Nothing changes for a network that is still down.
  testsupport::HttpServer later(port);
  later.serve_html("/later", real_page("Later"));
  vessa::gtk::network_changed(false);
  harness::pump_for(300ms);
  EXPECT_EQ(later.request_count(), 0u);
  vessa::gtk::network_changed(true);
  ASSERT_TRUE(shows(view, "Later", url));
  EXPECT_EQ(later.request_count(), 1u);

  // One entry for the address, whether it failed or not.
  WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(web);
  EXPECT_EQ(webkit_back_forward_list_get_length(list), 2u);
  EXPECT_FALSE(webkit_web_view_can_go_forward(web));
  webkit_web_view_go_back(web);
  ASSERT_TRUE(shows(view, "Start", server_.url("/start")));
  webkit_web_view_go_forward(web);
  ASSERT_TRUE(shows(view, "Later", url));
}

// When a process started, in clock ticks since boot (field 22 of its stat).
unsigned long long started(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The name in parentheses may hold spaces; the fields after it do not.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int index = 3; index < 22 && fields >> field; ++index) {
  }
  unsigned long long ticks = 0;
  fields >> ticks;
  return ticks;
}

// Kills the web process that serves the page, as a crash would end it: the
// newest one. The engine keeps the processes of pages that have gone for
// reuse; killing those too would be a second crash, met when one is reused.
void crash_web_processes() {
  const auto pids = harness::web_processes();
  ASSERT_FALSE(pids.empty()) << "no web process to crash";
  const pid_t newest = *std::max_element(pids.begin(), pids.end(),
                                         [](pid_t a, pid_t b) { return started(a) < started(b); });
  kill(newest, SIGKILL);
}

class CrashTest : public ErrorPageTest {
 protected:
  void SetUp() override {
    ErrorPageTest::SetUp();
    server_.on("/page", [this](const testsupport::Request&, testsupport::Response& response) {
      ++loads_;
      response.set_header("Content-Type", "text/html; charset=utf-8");
      response.body = real_page("Page");
    });
  }
  std::atomic<int> loads_{0};
};

TEST_F(CrashTest, ALostProcessReloadsOnceThenShowsItsPage) {
  struct Crash {
    const char* name;
    std::function<void(WebKitWebView*)> make;
  };
  const Crash crashes[] = {
      {"terminated", [](WebKitWebView* web) { webkit_web_view_terminate_web_process(web); }},
      {"killed", [](WebKitWebView*) { crash_web_processes(); }},
  };
  const std::string crashed(vessa::error_title(vessa::ErrorKind::crashed));
  int n = 0;
  for (const Crash& first : crashes) {
    SCOPED_TRACE(first.name);
    loads_ = 0;
    auto window = harness::open_window("crash-" + std::to_string(++n), server_.url("/page"), false);
    ASSERT_TRUE(window);
    vessa::WebView& view = window->webview();
    WebKitWebView* web = native(view);
    ASSERT_EQ(loads_, 1);

    first.make(web);
    ASSERT_TRUE(shows(view, crashed, server_.url("/page")));
    ASSERT_TRUE(shows(view, "Page", server_.url("/page"))) << "no automatic reload";
    EXPECT_EQ(loads_, 2);

    // Right after, the page stays: the user decides whether to try again.
    crash_web_processes();
    ASSERT_TRUE(shows(view, crashed, server_.url("/page")));
    EXPECT_EQ(eval(view, "document.getElementById('reloading')"), nullptr);
    harness::pump_for(2s);
    EXPECT_EQ(title_of(view), crashed);
    EXPECT_EQ(loads_, 2);
    eval(view, "document.getElementById('retry').click()");
    ASSERT_TRUE(shows(view, "Page", server_.url("/page")));
    EXPECT_EQ(loads_, 3);
    harness::close_all_windows();
  }
}

// A key the user types into the view. The engine expects the web process to
// take it at once, so a page that does not is found unresponsive.
void type_into(WebKitWebView* web) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(web))));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = GDK_KEY_a;
  event->key.hardware_keycode = 38;
  gdk_event_set_device(
      event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_widget_event(GTK_WIDGET(web), event);
  gdk_event_free(event);
}

// A page that stops answering has its process stopped after a grace period,
// says so, and comes back once by itself.
TEST_F(ErrorPageTest, AHungPageIsStoppedThenReloadedOnce) {
  std::atomic<int> loads = 0;
  server_.on("/busy", [&](const testsupport::Request&, testsupport::Response& response) {
    response.set_header("Content-Type", "text/html; charset=utf-8");
    response.body = ++loads == 1 ? "<!doctype html><title>Busy</title><script>"
                                   "setTimeout(() => { for (;;) {} }, 200)</script>"
                                 : real_page("Page");
  });
  auto window = harness::open_window("hang", server_.url("/busy"), false);
  ASSERT_TRUE(window);
  vessa::WebView& view = window->webview();
  harness::pump_for(500ms);
  type_into(native(view));
  const std::string stopped(vessa::error_title(vessa::ErrorKind::unresponsive));
  ASSERT_TRUE(shows(view, stopped, server_.url("/busy"), 40s))
      << "the page shows \"" << title_of(view) << "\"";
  EXPECT_TRUE(shows(view, "Page", server_.url("/busy"))) << "no automatic reload";
  EXPECT_EQ(loads, 2);
}

}  // namespace
