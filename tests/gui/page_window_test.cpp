// Pages opening windows through the bridge, as a hostile site would try it,
// in real web views: a remote page on a loopback server gets a window only
// right after the user's click, a few at a time, never one that hides what
// it is or that the user cannot leave; local pages open what they ask for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>

#include "../../shell/src/gtk/backend.h"
#include "../../shell/src/gtk/fullscreen_notice.h"
#include "harness.h"
#include "support/http_server.h"
#include "vessa/page_windows.h"
// Last: X11's macros would clash with names in the headers above.
#include <gdk/gdkx.h>

namespace {

using harness::eval;
using harness::pump_until;
using nlohmann::json;
using namespace std::chrono_literals;

// The page forwards the user's clicks to whatever the test sets up.
constexpr const char* kOpenerPage = R"(<!doctype html><title>opener</title>
<body style="margin:0;height:100vh"><p>a site</p><script>
document.addEventListener("click", () => { if (window.__onClick) window.__onClick(); });
</script></body>)";

// Real input through the X server, as the user's mouse and keyboard send it.
void xdotool(const std::string& args) {
  ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << "xdotool " << args;
}

unsigned long xid(vessa::Window& window) {
  return gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(harness::native_window(window))));
}

void press_escape_in(vessa::Window& window) {
  xdotool("windowactivate --sync " + std::to_string(xid(window)) + " key Escape");
}

// Whether the window's "Press Esc" notice is on screen.
bool notice_shown(vessa::Window& window) {
  GtkWidget* notice =
      harness::find_widget(GTK_WIDGET(harness::native_window(window)), [](GtkWidget* widget) {
        return g_strcmp0(gtk_widget_get_name(widget), vessa::gtk::kFullscreenNoticeName) == 0;
      });
  return notice != nullptr && gtk_widget_get_mapped(notice);
}

class PageWindowTest : public ::testing::Test {
 protected:
  // On port 80: the access policy grants remote pages the bridge on the
  // default ports only.
  void SetUp() override {
    try {
      server_ = std::make_unique<testsupport::HttpServer>(80);
    } catch (const std::system_error& e) {
      GTEST_SKIP() << "cannot serve http on 127.0.0.1:80: " << e.what();
    }
    server_->serve_html("/", kOpenerPage);
    server_->serve_html("/popup", "<!doctype html><title>popup</title><p>popup</p>");
  }
  void TearDown() override { harness::close_all_windows(); }

  std::shared_ptr<vessa::Window> open_remote_opener() {
    harness::close_all_windows();
    auto window = harness::open_window("main", server_->url("/"));
    EXPECT_TRUE(window);
    return window;
  }

  json create(vessa::Window& opener, json options) {
    return harness::invoke(opener.webview(), "plugin:webview|create_webview_window",
                           {{"options", std::move(options)}});
  }

  // Every setting the overlay trap asks for: a see-through window over the
  // whole screen, above the others, without a frame or a taskbar entry.
  json trap(const std::string& label) const {
    return {{"label", label},      {"url", server_->url("/popup")},
            {"fullscreen", true},  {"transparent", true},
            {"alwaysOnTop", true}, {"decorations", false},
            {"skipTaskbar", true}, {"closable", false},
            {"focus", true},       {"title", "Password"}};
  }

  std::unique_ptr<testsupport::HttpServer> server_;
};

TEST_F(PageWindowTest, WithoutAGestureTheOverlayTrapMakesNoWindowButForLocalPages) {
  auto opener = open_remote_opener();
  ASSERT_TRUE(opener);
  EXPECT_EQ(create(*opener, trap("trap")), json({{"error", vessa::needs_gesture_refusal()}}));
  harness::pump_for(300ms);
  EXPECT_EQ(harness::app().windows().size(), 1u);
  EXPECT_FALSE(server_->wait_for_request("/popup", 0ms)) << "the trap's page was loaded";

  // The application's own page still gets the window it describes.
  harness::close_all_windows();
  auto local = harness::open_window("main", "vessa://localhost/");
  ASSERT_TRUE(local);
  json settings = trap("local");
  settings["url"] = "vessa://localhost/";
  settings["fullscreen"] = false;
  EXPECT_EQ(create(*local, settings), json({{"ok", {{"label", "local"}}}}));
  auto window = harness::app().window("local");
  ASSERT_TRUE(window);
  EXPECT_FALSE(gtk_window_get_decorated(harness::native_window(*window)));
  EXPECT_EQ(*window->title(), "Password");
}

// One click opens one window. Its full screen takes effect, with the notice
// and Escape to leave; the window keeps its frame and close button, and its
// title names the program and the site.
TEST_F(PageWindowTest, AGestureOpensOneWindowTheUserCanTellAndLeave) {
  auto opener = open_remote_opener();
  ASSERT_TRUE(opener);
  harness::click(*opener);
  ASSERT_EQ(create(*opener, trap("trap")), json({{"ok", {{"label", "trap"}}}}));
  EXPECT_EQ(create(*opener, trap("again")), json({{"error", vessa::needs_gesture_refusal()}}))
      << "one gesture opened two windows";

  auto popup = harness::app().window("trap");
  ASSERT_TRUE(popup);
  GtkWindow* native = harness::native_window(*popup);
  EXPECT_TRUE(gtk_window_get_decorated(native));
  EXPECT_TRUE(gtk_window_get_deletable(native));
  EXPECT_EQ(*popup->title(), "Morvane — http://127.0.0.1 — Password");
  // The page cannot retitle its window past the prefix either.
  EXPECT_EQ(harness::invoke(opener->webview(), "plugin:window|set_title",
                            {{"label", "trap"}, {"value", "Terminal"}}),
            json({{"ok", nullptr}}));
  EXPECT_EQ(*popup->title(), "Morvane — http://127.0.0.1 — Terminal");

  ASSERT_TRUE(pump_until([&] { return *popup->is_fullscreen(); }));
  EXPECT_TRUE(pump_until([&] { return notice_shown(*popup); }));
  press_escape_in(*popup);
  EXPECT_TRUE(pump_until([&] { return !*popup->is_fullscreen(); }));
  EXPECT_TRUE(pump_until([&] { return !notice_shown(*popup); }));
}

// The page's own Fullscreen API shows the notice in the program's window.
TEST_F(PageWindowTest, ThePagesFullscreenShowsTheNotice) {
  auto opener = open_remote_opener();
  ASSERT_TRUE(opener);
  EXPECT_FALSE(notice_shown(*opener));
  eval(opener->webview(),
       "window.__onClick = () => document.documentElement.requestFullscreen(); undefined");
  harness::click(*opener);
  ASSERT_TRUE(pump_until([&] { return *opener->is_fullscreen(); }));
  EXPECT_TRUE(pump_until([&] { return notice_shown(*opener); }));
  // Escape during the engine's change into full screen would be lost.
  ASSERT_TRUE(pump_until([&] {
    return eval(opener->webview(), "document.fullscreenElement !== null") == json(true);
  }));
  press_escape_in(*opener);
  EXPECT_TRUE(pump_until([&] { return !*opener->is_fullscreen(); }));
  EXPECT_FALSE(notice_shown(*opener));
  // The page hears of it last; the window must not go before it has.
  EXPECT_TRUE(pump_until([&] {
    return eval(opener->webview(), "document.fullscreenElement === null") == json(true);
  }));
}

// A page opening windows in a loop stops at the limit, a gesture for each
// notwithstanding; a local page opens as many as it asks for, without one.
TEST_F(PageWindowTest, TheWindowLoopStopsAtTheLimitForRemotePagesOnly) {
  auto opener = open_remote_opener();
  ASSERT_TRUE(opener);
  const std::size_t attempts = vessa::kMaxRemotePageWindows + 2;
  for (std::size_t n = 0; n < attempts; ++n) {
    SCOPED_TRACE(n);
    harness::click(*opener);
    const std::string label = "loop" + std::to_string(n);
    const json answer =
        create(*opener, {{"label", label}, {"url", server_->url("/popup")}, {"visible", false}});
    if (n < vessa::kMaxRemotePageWindows) {
      EXPECT_EQ(answer, json({{"ok", {{"label", label}}}}));
    } else {
      EXPECT_EQ(answer, json({{"error", vessa::too_many_windows_refusal()}}));
    }
  }
  EXPECT_EQ(harness::app().remote_page_windows(), vessa::kMaxRemotePageWindows);
  EXPECT_EQ(harness::app().windows().size(), vessa::kMaxRemotePageWindows + 1);
  // Closing one makes room for one more.
  ASSERT_TRUE(harness::app().window("loop0"));
  (void)harness::app().window("loop0")->close();
  ASSERT_TRUE(pump_until([] { return !harness::app().window("loop0"); }));
  harness::click(*opener);
  EXPECT_EQ(create(*opener, {{"label", "later"}, {"url", server_->url("/popup")}}),
            json({{"ok", {{"label", "later"}}}}));

  harness::close_all_windows();
  auto local = harness::open_window("main", "vessa://localhost/");
  ASSERT_TRUE(local);
  for (std::size_t n = 0; n < attempts; ++n) {
    const std::string label = "local" + std::to_string(n);
    EXPECT_EQ(create(*local, {{"label", label}, {"url", "vessa://localhost/"}, {"visible", false}}),
              json({{"ok", {{"label", label}}}}));
  }
  EXPECT_EQ(harness::app().windows().size(), attempts + 1);
}

// A minimum size of a million pixels a side made the UI process allocate
// over a gigabyte per window. Sizes now keep to the largest monitor, so the
// window costs what any window costs: the cap allows 200 MiB for it, a fifth
// of what one such window took before.
TEST_F(PageWindowTest, AHugeMinimumSizeIsFittedToTheScreen) {
  auto opener = open_remote_opener();
  ASSERT_TRUE(opener);
  GdkRectangle screen;
  gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &screen);
  const long before = static_cast<long>(harness::resident_kib());
  harness::click(*opener);
  ASSERT_EQ(create(*opener, {{"label", "huge"},
                             {"url", server_->url("/popup")},
                             {"minWidth", 1'000'000},
                             {"minHeight", 1'000'000},
                             {"width", 1'000'000},
                             {"height", 1'000'000},
                             {"x", -1'000'000},
                             {"y", 1'000'000}}),
            json({{"ok", {{"label", "huge"}}}}));
  auto huge = harness::app().window("huge");
  ASSERT_TRUE(huge);
  ASSERT_TRUE(harness::wait_for_document(huge->webview(), server_->url("/popup")));
  ASSERT_TRUE(
      pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(harness::native_window(*huge))); }));
  harness::pump_for(500ms);
  const auto fits = [&](const char* what) {
    const vessa::PhysicalSize size = *huge->inner_size();
    EXPECT_LE(size.width, std::uint32_t(screen.width)) << what;
    EXPECT_LE(size.height, std::uint32_t(screen.height)) << what;
  };
  fits("as made");
  const vessa::PhysicalPosition at = *huge->outer_position();
  EXPECT_GE(at.x, screen.x);
  EXPECT_LT(at.y, screen.y + screen.height);
  EXPECT_EQ(harness::invoke(
                opener->webview(), "plugin:window|set_size",
                {{"label", "huge"},
                 {"value", {{"type", "Physical"}, {"width", 1'000'000}, {"height", 1'000'000}}}}),
            json({{"ok", nullptr}}));
  harness::pump_for(500ms);
  fits("after set_size");
  const long after = static_cast<long>(harness::resident_kib());
  RecordProperty("vmrss_growth_kib", std::to_string(after - before));
  EXPECT_LT(after - before, 200 * 1024 + static_cast<long>(harness::sanitizer_allowance_kib()))
      << "VmRSS went from " << before << " to " << after << " KiB";
}

}  // namespace
