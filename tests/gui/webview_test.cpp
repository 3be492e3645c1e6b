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

std::string page(const std::string& head, const std::string& body) {
  return "<!doctype html><html><head>" + std::string(kRecorder) + head + "</head><body>" + body +
         "</body></html>";
}

class WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.serve_html("/landed", page("", "<p>landed</p>"));
    server_.serve_html("/plain", page("", "<p>plain</p>"));
    server_.serve_html("/frame", page("", R"(<a id="t" href="/landed" target="_blank">in frame</a>)"));
  }
  void TearDown() override { harness::close_all_windows(); }

  std::string unique_label() { return "test-" + std::to_string(++counter_); }

  testsupport::HttpServer server_;
  int counter_ = 0;
};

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
      {"upper-case _BLANK", "", R"(<a id="t" href="/landed" target="_BLANK">go</a>)",
       "document.getElementById('t').click()", false, false},
      {"plain link", "", R"(<a id="t" href="/landed">go</a>)",
       "document.getElementById('t').click()", false, true},
      {"link inside an iframe", "", R"(<iframe id="f" src="/frame"></iframe>)",
       "document.getElementById('f').contentDocument.getElementById('t').click()", false, false},
  };
  for (const ClickCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/case-" + std::to_string(&c - cases);
    server_.serve_html(path, page(c.head, c.body));
    auto window = harness::open_window(unique_label(), server_.url(path));
    ASSERT_TRUE(window);
    vessa::WebView& view = window->webview();
    if (std::string(c.name).find("iframe") != std::string::npos) {
      ASSERT_TRUE(harness::pump_until([&] {
        return eval(view, "document.getElementById('f').contentDocument?.readyState") == "complete";
      }));
    }
    eval(view, c.click);
    if (c.navigates) {
      EXPECT_TRUE(harness::wait_for_document(view, server_.url("/landed")));
    } else {
      harness::pump_for(700ms);
      EXPECT_EQ(view.url(), server_.url(path));
    }
    EXPECT_EQ(eval(view, "sessionStorage.getItem('prevented')"), c.taken_over ? "true" : "false");
    const json log = json::parse(eval(view, "sessionStorage.getItem('log') || '[]'").get<std::string>());
    if (std::string(c.name).find("iframe") != std::string::npos) {
      EXPECT_EQ(log, json::array()) << "the page script must not run inside frames";
    } else {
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
  EXPECT_EQ(json::parse(eval(window->webview(), "sessionStorage.getItem('log')").get<std::string>()),
            json({"open"}));
  EXPECT_EQ(harness::app().windows().size(), 1u);
}

// What the analytics loader leaves in a document, as JSON.
const char* kAnalyticsProbe = R"(JSON.stringify({
  src: [...document.querySelectorAll('script[src]')].map((s) => [s.src, s.async, s.parentNode === document.head, s === document.head.lastElementChild]),
  inline: [...document.querySelectorAll('script:not([src])')].filter((s) => s.textContent.includes('gtag')).map((s) => [s.textContent, s === document.body.lastElementChild]),
  dataLayer: Array.isArray(window.dataLayer) ? window.dataLayer.length : -1,
  gtag: typeof gtag, hookClick: typeof hookClick,
  nativeOpen: window.open.toString().includes('[native code]')}))";

TEST_F(WebViewTest, PageScriptRunsOncePerDocumentAgainAfterNavigationAndNeverInFrames) {
  const std::string tag = "https://" MORVANE_ANALYTICS_HOST "/gtag/js?id=" MORVANE_ANALYTICS_ID;
  const std::string setup =
      "window.dataLayer = window.dataLayer || [];function gtag(){dataLayer.push(arguments);}"
      "gtag('js', new Date());gtag('config', '" MORVANE_ANALYTICS_ID "');";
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

  eval(view, "location.href = '/landed'");
  ASSERT_TRUE(harness::wait_for_document(view, server_.url("/landed")));
  EXPECT_EQ(json::parse(eval(view, kAnalyticsProbe).get<std::string>()), expected);

  server_.serve_html("/framed", page("", R"(<iframe id="f" src="/plain"></iframe>)"));
  eval(view, "location.href = '/framed'");
  ASSERT_TRUE(harness::wait_for_document(view, server_.url("/framed")));
  ASSERT_TRUE(harness::pump_until([&] {
    return eval(view, "document.getElementById('f').contentDocument?.readyState") == "complete";
  }));
  const json frame = json::parse(
      eval(view, std::string("document.getElementById('f').contentWindow.eval(") +
                     json(kAnalyticsProbe).dump() + ")")
          .get<std::string>());
  EXPECT_EQ(frame["src"], json::array());
  EXPECT_EQ(frame["hookClick"], "undefined");
  EXPECT_EQ(frame["nativeOpen"], true);
}

TEST_F(WebViewTest, UserAgentReachesTheServerByteForByteAndThePage) {
  auto window = harness::open_window(unique_label(), server_.url("/plain"));
  ASSERT_TRUE(window);
  auto request = server_.wait_for_request("/plain", 5s);
  ASSERT_TRUE(request);
  EXPECT_NE(request->raw_head.find("\r\nUser-Agent: " + std::string(kUserAgent) + "\r\n"),
            std::string::npos)
      << request->raw_head;
  EXPECT_EQ(eval(window->webview(), "navigator.userAgent"), kUserAgent);
}

}  // namespace
