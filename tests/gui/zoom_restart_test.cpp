// The zoom level set with the keyboard in the real program is there again
// after the program is closed and started anew.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "launch.h"
#include "support/http_server.h"

namespace {

using gui_launch::Launch;
using gui_launch::shell_output;
using gui_launch::wait_until;
using nlohmann::json;
using namespace std::chrono_literals;

// The page's width in CSS pixels shrinks as the zoom grows: at 125 % the
// same window shows 80 % of the CSS pixels it shows at 100 %.
double reported_width(const testsupport::HttpServer& server, std::size_t index) {
  // Counts across both launches because the server keeps every request: the first launch's report
  // is index 0 and the restarted one's is index 1.
  const auto request = server.wait_for_request("/report", 20s, index);
  // -1 on timeout lets the caller's ASSERT_GT or EXPECT_NEAR fail with its message.
  if (!request) return -1;
  // The query is "w=" followed by innerWidth; everything after the first '=' is parsed.
  return std::stod(request->query.substr(request->query.find('=') + 1));
}

TEST(ZoomRestart, TheLevelSetWithKeysComesBackAfterARestart) {
  // mkdtemp fills in the XXXXXX in place, so each run gets a fresh data home and no earlier zoom
  // file.
  char pattern[] = "/tmp/morvane-zoom-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path data_home = pattern;
  const std::filesystem::path file = data_home / "com.quorvex.tessel.desktop" / "zoom_levels.json";
  std::error_code ignored;
  // Removes any file left at this path before launching; errors such as a missing file are
  // ignored.
  std::filesystem::remove(gui_launch::kSocketPath, ignored);
  testsupport::HttpServer server;
  server.serve_html("/",
                    "<p>zoomed</p><script>"
                    "addEventListener('load', () => fetch('/report?w=' + innerWidth));"
                    "</script>");
  // Both launches share the data home and URL, so the second one reads what the first one wrote.
  const auto start = [&] {
    return std::make_unique<Launch>(MORVANE_TEST_APP, data_home,
                                    std::vector<std::string>{"--url", server.url("/")});
  };
  // A missing file reads as empty; parsing with exceptions off then yields a discarded value that
  // never equals the expected object.
  const auto file_text = [&] {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  double unzoomed = 0;
  {
    auto app = start();
    const unsigned long id = app->wait_for_window();
    ASSERT_NE(id, 0u) << app->error_output();
    unzoomed = reported_width(server, 0);
    ASSERT_GT(unzoomed, 0) << "the page did not report its width";
    // Key events go to the focused window, so the test waits until the app's window is active
    // before typing.
    shell_output("xdotool windowactivate --sync " + std::to_string(id));
    ASSERT_TRUE(wait_until([&] { return gui_launch::active_window() == id; }));
    shell_output("xdotool key --clearmodifiers ctrl+plus ctrl+plus");
    // Polled, since the file may be written some time after the keys.
    EXPECT_TRUE(wait_until([&] {
      return json::parse(file_text(), nullptr, false) == json({{"main", 1.25}});
    })) << "the zoom file holds: "
        << file_text();
    // Closing through the window manager must give a clean exit code of 0.
    shell_output("wmctrl -i -c " + std::to_string(id));
    ASSERT_EQ(app->wait_exit(), 0) << app->error_output();
  }
  {
    auto app = start();
    ASSERT_NE(app->wait_for_window(), 0u) << app->error_output();
    const double zoomed = reported_width(server, 1);
    // At 1.25 an unzoomed width of 1000 becomes 800, and 800 × 1.25 = 1000; the 2 px tolerance
    // allows for rounding.
    EXPECT_NEAR(zoomed * 1.25, unzoomed, 2.0)
        << "page width " << zoomed << " at the restored level, " << unzoomed << " at 100 %";
    shell_output("wmctrl -i -c " + std::to_string(app->wait_for_window()));
    EXPECT_EQ(app->wait_exit(), 0) << app->error_output();
  }
  // The restart must leave the stored level as it was.
  EXPECT_EQ(json::parse(file_text(), nullptr, false), json({{"main", 1.25}}));
  std::filesystem::remove_all(data_home, ignored);
  std::filesystem::remove(gui_launch::kSocketPath, ignored);
}

}  // namespace
