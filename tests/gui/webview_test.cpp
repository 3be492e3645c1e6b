// The main window's web view as pages see it: the page script, the user
// agent, and the shell's own schemes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "harness.h"
#include "support/http_server.h"

namespace {

using harness::eval;
using nlohmann::json;
using namespace std::chrono_literals;

// The user agent the shell must send; one test finds it in the request's raw header and in
// navigator.userAgent.
const char* kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/130.0.0.0 Safari/537.36";

// Records what the page script logs and whether a click's default action
// was cancelled, in session storage so that it outlives a navigation.
const char* kRecorder = R"(<script>
  const seen = [];
  const log = console.log;
  console.log = (...args) => { seen.push(args[0]); sessionStorage.setItem("log", JSON.stringify(seen)); log(...args); };
  window.addEventListener("click", (e) => sessionStorage.setItem("prevented", String(e.defaultPrevented)));
</script>)";

// The recorder goes first in head, so it wraps console.log and listens for clicks before any other
// script on the page runs.
std::string page(const std::string& head, const std::string& body) {
  return "<!doctype html><html><head>" + std::string(kRecorder) + head + "</head><body>" + body +
         "</body></html>";
}

class WebViewTest : public ::testing::Test {
 protected:
  // /landed is where the link cases and window.open must end up; /frame holds a blank-target link
  // for the iframe case.
  void SetUp() override {
    server_.serve_html("/landed", page("", "<p>landed</p>"));
    server_.serve_html("/plain", page("", "<p>plain</p>"));
    server_.serve_html("/frame",
                       page("", R"(<a id="t" href="/landed" target="_blank">in frame</a>)"));
  }
  // Closing every window after each test keeps the windows().size() checks from counting
  // leftovers.
  void TearDown() override { harness::close_all_windows(); }

  // Labels come from a per-fixture counter: test-1, test-2 and so on, never repeating within a
  // test.
  std::string unique_label() { return "test-" + std::to_string(++counter_); }

  testsupport::HttpServer server_;
  int counter_ = 0;
};

// One link-click scenario: taken_over is the defaultPrevented value the recorder's click listener
// must store, and navigates says whether the view must reach /landed.
struct ClickCase {
  const char* name;
  const char* head;
  const char* body;
  const char* click;  // script that clicks
  bool taken_over;
  bool navigates;
};

TEST_F(WebViewTest, ClickHookKeepsNewWindowLinksInTheMainWindow) {
  const ClickCase cases[] = {
      {"target blank", "", R"(<a id="t" href="/landed" target="_blank">go</a>)",
       "document.getElementById('t').click()", true, true},
      {"image inside blank link", "",
       R"(<a href="/landed" target="_blank"><img id="t" width="10" height="10" src="data:image/gif;base64,R0lGODlhAQABAAAAACw="></a>)",
       "document.getElementById('t').click()", true, true},
      {"base target blank", R"(<base target="_blank">)", R"(<a id="t" href="/landed">go</a>)",
       "document.getElementById('t').click()", true, true},
      {"no href", "", R"(<a id="t" target="_blank">go</a>)", "document.getElementById('t').click()",
       false, false},
      // What the page script leaves alone reaches the engine as a request
      // for a new window, which the shell loads in the same window.
      {"upper-case _BLANK", "", R"(<a id="t" href="/landed" target="_BLANK">go</a>)",
       "document.getElementById('t').click()", false, true},
      {"plain link", "", R"(<a id="t" href="/landed">go</a>)",
       "document.getElementById('t').click()", false, true},
      {"link inside an iframe", "", R"(<iframe id="f" src="/frame"></iframe>)",
       "document.getElementById('f').contentDocument.getElementById('t').click()", false, true},
  };
  for (const ClickCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's index in the array names its path: the third case is served at /case-2.
    const std::string path = "/case-" + std::to_string(&c - cases);
    server_.serve_html(path, page(c.head, c.body));
    auto window = harness::open_window(unique_label(), server_.url(path));
    ASSERT_TRUE(window);
    vessa::WebView& view = window->webview();
    // The iframe case clicks into the frame's document, which only exists once the frame has
    // finished loading.
    if (std::string(c.name).find("iframe") != std::string::npos) {
      ASSERT_TRUE(harness::pump_until([&] {
        return eval(view, "document.getElementById('f').contentDocument?.readyState") == "complete";
      }));
    }
    eval(view, c.click);
    // A case that must not navigate gets 700 ms to show that the URL stays where it was.
    if (c.navigates) {
      EXPECT_TRUE(harness::wait_for_document(view, server_.url("/landed")));
    } else {
      harness::pump_for(700ms);
      EXPECT_EQ(view.url(), server_.url(path));
    }
    // The recorder kept prevented in session storage, which still holds it after a navigation to
    // /landed on the same origin.
    EXPECT_EQ(eval(view, "sessionStorage.getItem('prevented')"), c.taken_over ? "true" : "false");
    const json log =
        json::parse(eval(view, "sessionStorage.getItem('log') || '[]'").get<std::string>());
    if (std::string(c.name).find("iframe") != std::string::npos) {
      EXPECT_EQ(log, json::array()) << "the page script must not run inside frames";
    } else {
      // The top document's log must be origin followed by handle origin when the click was taken
      // over, or not handle origin when it was not.
      EXPECT_EQ(log, json({"origin", c.taken_over ? "handle origin" : "not handle origin"}));
    }
    EXPECT_EQ(harness::app().windows().size(), 1u) << "no second window may open";
    harness::close_all_windows();
  }
}

TEST_F(WebViewTest, WindowOpenNavigatesTheMainWindowAndReturnsUndefined) {
  auto window = harness::open_window(unique_label(), server_.url("/plain"));
  ASSERT_TRUE(window);
  EXPECT_EQ(eval(window->webview(),
                 "String(window.open('/landed?from=open', 'other', 'width=100,height=100'))"),
            "undefined");
  EXPECT_TRUE(harness::wait_for_document(window->webview(), server_.url("/landed?from=open")));
  EXPECT_EQ(
      json::parse(eval(window->webview(), "sessionStorage.getItem('log')").get<std::string>()),
      json({"open"}));
  EXPECT_EQ(harness::app().windows().size(), 1u);
}

// The engine settings chosen for a machine without a GPU must not cost a
// page its canvases: a WebGL clear and a 2D fill are read back pixel by pixel.
TEST_F(WebViewTest, PagesStillDrawWithWebGlAndTwoDimensionalCanvases) {
  auto window = harness::open_window(unique_label(), server_.url("/plain"));
  ASSERT_TRUE(window);
  // readPixels on the WebGL canvas and getImageData on the 2D canvas each give the four RGBA bytes
  // of pixel (0, 0).
  const json pixels = eval(window->webview(), R"((() => {
    const gl = document.createElement("canvas").getContext("webgl");
    if (!gl) return "no WebGL context";
    gl.clearColor(1, 0, 0, 1);
    gl.clear(gl.COLOR_BUFFER_BIT);
    const webgl = new Uint8Array(4);
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, webgl);
    const flat = document.createElement("canvas").getContext("2d");
    flat.fillStyle = "#0000ff";
    flat.fillRect(0, 0, 1, 1);
    return JSON.stringify([...webgl, ...flat.getImageData(0, 0, 1, 1).data]);
  })())");
  // Red from the WebGL clear, then blue from the 2D fill, each at full alpha.
  EXPECT_EQ(pixels, "[255,0,0,255,0,0,255,255]");
}

// What the analytics loader leaves in a document, as JSON.
const char* kAnalyticsProbe = R"(JSON.stringify({
  src: [...document.querySelectorAll('script[src]')].map((s) => [s.src, s.async, s.parentNode === document.head, s === document.head.lastElementChild]),
  inline: [...document.querySelectorAll('script:not([src])')].filter((s) => s.textContent.includes('gtag')).map((s) => [s.textContent, s === document.body.lastElementChild]),
  dataLayer: Array.isArray(window.dataLayer) ? window.dataLayer.length : -1,
  gtag: typeof gtag, hookClick: typeof hookClick,
  nativeOpen: window.open.toString().includes('[native code]')}))";

TEST_F(WebViewTest, PageScriptRunsOncePerDocumentAgainAfterNavigationAndNeverInFrames) {
  // The tag's URL is built from build-time macros, so the expectation follows whatever host and id
  // the build defines.
  const std::string tag = "https://" MORVANE_ANALYTICS_HOST "/gtag/js?id=" MORVANE_ANALYTICS_ID;
  const std::string setup =
      "window.dataLayer = window.dataLayer || [];function gtag(){dataLayer.push(arguments);}"
      "gtag('js', new Date());gtag('config', '" MORVANE_ANALYTICS_ID "');";
  // One async script that is head's last element, one inline setup script that is body's last
  // element, two dataLayer entries pushed by the setup's two gtag calls, and a replaced
  // window.open.
  const json expected = {{"src", {{tag, true, true, true}}},
                         {"inline", json::array({json::array({setup, true})})},
                         {"dataLayer", 2},
                         {"gtag", "function"},
                         {"hookClick", "function"},
                         {"nativeOpen", false}};

  auto window = harness::open_window(unique_label(), server_.url("/plain"));
  ASSERT_TRUE(window);
  vessa::WebView& view = window->webview();
  EXPECT_EQ(json::parse(eval(view, kAnalyticsProbe).get<std::string>()), expected);

  // The same expectation after a navigation shows the script is added to each new document exactly
  // once, with nothing left over or doubled.
  eval(view, "location.href = '/landed'");
  ASSERT_TRUE(harness::wait_for_document(view, server_.url("/landed")));
  EXPECT_EQ(json::parse(eval(view, kAnalyticsProbe).get<std::string>()), expected);

  server_.serve_html("/framed", page("", R"(<iframe id="f" src="/plain"></iframe>)"));
  eval(view, "location.href = '/framed'");
  ASSERT_TRUE(harness::wait_for_document(view, server_.url("/framed")));
  ASSERT_TRUE(harness::pump_until([&] {
    return eval(view, "document.getElementById('f').contentDocument?.readyState") == "complete";
  }));
  // The probe runs inside the frame through the frame's own eval; it is passed as a JSON string
  // literal so its quotes survive.
  const json frame =
      json::parse(eval(view, std::string("document.getElementById('f').contentWindow.eval(") +
                                 json(kAnalyticsProbe).dump() + ")")
                      .get<std::string>());
  // Inside the frame none of the script's traces appear: no tagged script, no hookClick, and the
  // native window.open.
  EXPECT_EQ(frame["src"], json::array());
  EXPECT_EQ(frame["hookClick"], "undefined");
  EXPECT_EQ(frame["nativeOpen"], true);
}

TEST_F(WebViewTest, UserAgentReachesTheServerByteForByteAndThePage) {
  auto window = harness::open_window(unique_label(), server_.url("/plain"));
  ASSERT_TRUE(window);
  // The request for /plain is awaited for up to five seconds; the header is searched with CRLF on
  // both sides so it must match whole, not as a prefix.
  auto request = server_.wait_for_request("/plain", 5s);
  ASSERT_TRUE(request);
  EXPECT_NE(request->raw_head.find("\r\nUser-Agent: " + std::string(kUserAgent) + "\r\n"),
            std::string::npos)
      << request->raw_head;
  EXPECT_EQ(eval(window->webview(), "navigator.userAgent"), kUserAgent);
}

}  // namespace

namespace {

// Escapes every byte except letters, digits and - _ . ~ as %XX with upper-case hex, slashes
// included: /tmp/a b becomes %2Ftmp%2Fa%20b.
std::string percent_encode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Local files the "asset" scheme serves in the schemes tests.
class SchemeTest : public WebViewTest {
 protected:
  // Each test gets its own temp directory with a hidden file inside a hidden directory and a PNG
  // copied from the source tree's icons.
  void SetUp() override {
    WebViewTest::SetUp();
    char pattern[] = "/tmp/morvane-scheme-XXXXXX";
    dir_ = mkdtemp(pattern);
    std::filesystem::create_directory(dir_ / ".config");
    write(dir_ / ".config" / ".hidden note.txt", "secret text");
    std::filesystem::copy_file(std::filesystem::path(MORVANE_SOURCE_DIR) / "icons" / "32x32.png",
                               dir_ / "logo.png");
  }
  void TearDown() override {
    WebViewTest::TearDown();
    std::filesystem::remove_all(dir_);
  }
  static void write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // The whole absolute path becomes one encoded segment after localhost/, because percent_encode
  // escapes the slashes as well.
  std::string asset_url(const std::filesystem::path& path) {
    return "asset://localhost/" + percent_encode(path.string());
  }
  // Loads an image, a script and a fetch from the page and reports which
  // of them succeeded; navigation is tried separately.
  std::string probe_page(const std::string& image, const std::string& script) {
    return "<!doctype html><html><body><script>window.results = {};</script>"
           "<img src=\"" +
           image +
           "\" onload=\"results.img='load'\" onerror=\"results.img='error'\">"
           "<script src=\"" +
           script +
           "\" onload=\"results.script='load'\" onerror=\"results.script='error'\"></script>"
           "<script>fetch(\"" +
           image +
           "\").then(() => results.fetch = 'load', () => results.fetch = 'error')</script>"
           "</body></html>";
  }
  // Polls until the image, script and fetch have all reported; the script expression yields null
  // until then.
  json wait_for_results(vessa::WebView& view) {
    json results;
    harness::pump_until([&] {
      results =
          eval(view,
               "window.results && results.img && results.script && results.fetch ? results : null");
      return !results.is_null();
    });
    return results;
  }
  std::filesystem::path dir_;
};

TEST_F(SchemeTest, ApplicationAddressServesTheCommandTestPage) {
  auto window = harness::open_window(unique_label(), "vessa://localhost/", false);
  ASSERT_TRUE(window);
  EXPECT_EQ(eval(window->webview(),
                 "[document.contentType, document.title, document.querySelectorAll('.invokeBox "
                 "button').length,"
                 " getComputedStyle(document.documentElement).backgroundColor]"),
            json({"text/html", "Quillon App", 7, "rgb(246, 246, 246)"}));
  // The test page's script stops at once: no global programming interface.
  EXPECT_EQ(eval(window->webview(), "typeof window.__VESSA__"), "undefined");
  EXPECT_EQ(eval(window->webview(),
                 "Object.getOwnPropertyDescriptor(Object, 'prototype').writable === false &&"
                 " Object.isFrozen(Object.prototype)"),
            false);
}

TEST_F(SchemeTest, LocalFilesAreServedHiddenOnesAndRangesIncluded) {
  const std::string url = asset_url(dir_ / ".config" / ".hidden note.txt");
  auto window = harness::open_window(unique_label(), url, false);
  ASSERT_TRUE(window);
  vessa::WebView& view = window->webview();
  // A hidden file inside a hidden directory is still served; its text becomes the body.
  EXPECT_EQ(eval(view, "document.body.innerText"), "secret text");
  eval(
      view,
      "window.ranged = null; fetch(location.href, {headers: {Range: 'bytes=2-5'}})"
      ".then(async (r) => { ranged = [r.status, r.headers.get('content-range'), await r.text()]; })"
      ".catch((e) => { ranged = String(e); }); undefined");
  json ranged;
  ASSERT_TRUE(
      harness::pump_until([&] { return !(ranged = eval(view, "window.ranged")).is_null(); }));
  // Bytes 2 to 5 inclusive of the 11-byte text secret text are cret, answered with status 206 and
  // a content-range that names the total length.
  EXPECT_EQ(ranged, json({206, "bytes 2-5/11", "cret"}));
}

TEST_F(SchemeTest, RemotePagesCanNeitherLoadNorOpenTheShellsSchemes) {
  const std::string image = asset_url(dir_ / "logo.png");
  const std::string script = "vessa://localhost/main.js";
  const std::string html = probe_page(image, script);

  // A local page may use both schemes: the same probe shows that it works.
  write(dir_ / "local.html", html);
  auto local = harness::open_window(unique_label(), asset_url(dir_ / "local.html"), false);
  ASSERT_TRUE(local);
  EXPECT_EQ(wait_for_results(local->webview()),
            json({{"img", "load"}, {"script", "load"}, {"fetch", "load"}}));

  // The same markup served over http: every asset and vessa load from it must fail.
  server_.serve_html("/remote", html);
  auto remote = harness::open_window(unique_label(), server_.url("/remote"), false);
  ASSERT_TRUE(remote);
  EXPECT_EQ(wait_for_results(remote->webview()),
            json({{"img", "error"}, {"script", "error"}, {"fetch", "error"}}));

  // Navigating the remote page to either scheme is refused as well: after 700 ms it is still on
  // /remote.
  for (const std::string& target : {std::string("vessa://localhost/"), image}) {
    SCOPED_TRACE(target);
    eval(remote->webview(), "location.href = " + json(target).dump());
    harness::pump_for(700ms);
    EXPECT_EQ(eval(remote->webview(), "location.href"), server_.url("/remote"));
  }
}

}  // namespace
