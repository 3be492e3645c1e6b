// The application as a user starts it: the real program (with its start URL
// on loopback) in a real window under the window manager.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "launch.h"
#include "support/http_server.h"

namespace {

using namespace std::chrono_literals;

using gui_launch::number_after;
using gui_launch::shell_output;

// The program under test with its start URL replaced.
class Launch : public gui_launch::Launch {
 public:
  Launch(const std::filesystem::path& data_home, const std::string& url,
         std::vector<std::string> extra = {})
      : gui_launch::Launch(MORVANE_TEST_APP, data_home, with_url(url, std::move(extra))) {}

 private:
  static std::vector<std::string> with_url(const std::string& url, std::vector<std::string> extra) {
    extra.insert(extra.begin(), {"--url", url});
    return extra;
  }
};

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/morvane-app-test-XXXXXX";
    data_home_ = mkdtemp(pattern);
    server_.serve_html("/", "<title>site</title><p>the wrapped site</p>");
  }
  void TearDown() override { std::filesystem::remove_all(data_home_); }

  std::filesystem::path data_home_;
  testsupport::HttpServer server_;
};

TEST_F(AppTest, FirstRunShowsOneCentredWindowWithinItsSizeLimits) {
  Launch app(data_home_, server_.url("/"));
  const unsigned long id = app.wait_for_window();
  ASSERT_NE(id, 0u) << app.error_output();
  const std::string window = std::to_string(id);
  EXPECT_EQ(
      shell_output("xdotool search --onlyvisible --pid " + std::to_string(app.pid()) + " | wc -l"),
      "1\n");
  EXPECT_EQ(shell_output("xdotool getwindowname " + window), "Morvane\n");

  const std::string geometry = shell_output("xwininfo -id " + window);
  const std::string screen = shell_output("xwininfo -root");
  const int width = number_after(geometry, "Width:");
  const int height = number_after(geometry, "Height:");
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);
  // Centred on the screen; the frame may shift the client area by its size.
  const int x = number_after(geometry, "Absolute upper-left X:");
  const int y = number_after(geometry, "Absolute upper-left Y:");
  EXPECT_NEAR(x + width / 2, number_after(screen, "Width:") / 2, 12);
  EXPECT_NEAR(y + height / 2, number_after(screen, "Height:") / 2, 40);

  const std::string hints = shell_output("xprop -id " + window + " WM_NORMAL_HINTS");
  // Where the machine cannot sandbox its pages (a chroot), the notice that
  // says so sits above the page and adds its height to the window's least.
  const bool notice = app.error_output().find("Pages run without a sandbox: ") != std::string::npos;
  const int min_height = number_after(hints, "minimum size: 400 by");
  EXPECT_NE(hints.find("minimum size: 400 by "), std::string::npos) << hints;
  if (notice) {
    EXPECT_GT(min_height, 300) << hints;
  } else {
    EXPECT_EQ(min_height, 300) << hints;
  }
  EXPECT_NE(hints.find("maximum size: 1920 by 1080"), std::string::npos) << hints;
  struct Attempt {
    int width, height, expected_width, expected_height;
  };
  for (const Attempt& a : {Attempt{200, 100, 400, min_height}, Attempt{2400, 1500, 1920, 1080},
                           Attempt{1000, 700, 1000, 700}}) {
    SCOPED_TRACE(std::to_string(a.width) + "x" + std::to_string(a.height));
    shell_output("xdotool windowsize " + window + " " + std::to_string(a.width) + " " +
                 std::to_string(a.height));
    std::this_thread::sleep_for(500ms);
    const std::string now = shell_output("xwininfo -id " + window);
    EXPECT_EQ(number_after(now, "Width:"), a.expected_width);
    EXPECT_EQ(number_after(now, "Height:"), a.expected_height);
  }
}

TEST_F(AppTest, CookiesAndLocalStorageSurviveARestart) {
  // The page reports what it finds, then stores values for the next run.
  server_.serve_html("/", R"(<script>
    const report = "cookie=" + encodeURIComponent(document.cookie) + "&stored=" +
        encodeURIComponent(localStorage.getItem("login") || "");
    localStorage.setItem("login", "ada");
    document.cookie = "session=42; max-age=86400; path=/";
    fetch("/report?" + report);
  </script>)");
  const std::string expected_reports[] = {"cookie=&stored=", "cookie=session%3D42&stored=ada"};
  for (std::size_t run = 0; run < 2; ++run) {
    const std::string& expected = expected_reports[run];
    SCOPED_TRACE(expected);
    Launch app(data_home_, server_.url("/"));
    auto report = server_.wait_for_request("/report", 20s, run);
    ASSERT_TRUE(report) << app.error_output();
    const unsigned long id = app.wait_for_window();
    ASSERT_NE(id, 0u);
    // Give WebKit a moment to hand the page's storage to its storage process.
    std::this_thread::sleep_for(1500ms);
    shell_output("wmctrl -i -c " + std::to_string(id));
    EXPECT_EQ(app.wait_exit(), 0) << app.error_output();
    EXPECT_EQ(report->query, expected);
  }
}

// A window a page opened hidden must not keep the program running once the
// user has closed the main window through the window manager.
TEST_F(AppTest, ClosingTheMainWindowEndsThePagesHiddenWindowToo) {
  // On port 80: the access policy grants remote pages the bridge on the
  // default ports only.
  std::unique_ptr<testsupport::HttpServer> site;
  try {
    site = std::make_unique<testsupport::HttpServer>(80);
  } catch (const std::system_error& e) {
    GTEST_SKIP() << "cannot serve http on 127.0.0.1:80: " << e.what();
  }
  site->serve_html("/opener", R"(<!doctype html><body style="margin:0;height:100vh"><script>
document.addEventListener("click", () => {
  window.__vessaIpc.invoke("plugin:webview|create_webview_window",
      {options: {label: "hidden", url: location.origin + "/hidden", visible: false}})
    .then(() => fetch("/made?ok"), (error) => fetch("/made?" + encodeURIComponent(error)));
});
</script></body>)");
  site->serve_html("/hidden", "<script>setInterval(() => fetch('/ping'), 100);</script>");
  Launch app(data_home_, site->url("/opener"));
  const unsigned long id = app.wait_for_window();
  ASSERT_NE(id, 0u) << app.error_output();
  ASSERT_TRUE(site->wait_for_request("/opener", 20s));
  // A real click: a remote page opens windows only in answer to one.
  shell_output("xdotool mousemove --window " + std::to_string(id) + " 200 200 click 1");
  const auto made = site->wait_for_request("/made", 20s);
  ASSERT_TRUE(made) << app.error_output();
  EXPECT_EQ(made->query, "ok");
  ASSERT_TRUE(site->wait_for_request("/ping", 20s)) << "the hidden page never ran";

  shell_output("wmctrl -i -c " + std::to_string(id));
  EXPECT_EQ(app.wait_exit(10s), 0) << app.error_output();
}

TEST_F(AppTest, FailingDescriptionEndsWithOneLineAndStatus101) {
  Launch app(data_home_, server_.url("/"), {"--fail-description"});
  EXPECT_EQ(app.wait_exit(), 101);
  EXPECT_EQ(app.error_output(),
            "failed to create the generated application description: asset table is damaged\n");
  EXPECT_EQ(server_.request_count(), 0u) << "no window, so no page was requested";
}

}  // namespace
