// A hostile page against the event hub, in a real window: it cannot make the
// application hold more than the hub's limits, whatever it asks for, and it
// cannot remove another page's listeners. The other page is a frame of
// another origin in the same web view, which listens as a real page does.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "harness.h"
#include "tls_server.h"

namespace {

using harness::eval;
using harness::eval_promise;
using nlohmann::json;
using namespace std::chrono_literals;

// The attacker's neighbour: counts the events it gets and tells the top
// frame its listener's id and its count.
constexpr const char* kFrame = R"html(<!doctype html><script>
let got = 0;
window.__vessaIpc.listen("x", () => parent.postMessage({got: ++got}, "*"))
  .then((id) => parent.postMessage({listening: id}, "*"));
</script>)html";

constexpr const char* kPage = R"html(<!doctype html><script>
window.frameGot = 0;
window.frameId = null;
addEventListener("message", (e) => {
  if ("listening" in e.data) window.frameId = e.data.listening;
  if ("got" in e.data) window.frameGot = e.data.got;
});
// Every answer a series of calls got: "ok" or the refusal's text.
window.answers = (calls) => Promise.allSettled(calls).then((results) =>
  results.map((r) => (r.status === "fulfilled" ? "ok" : String(r.reason))));
window.emit = (payload) =>
  window.__vessaIpc.invoke("plugin:event|emit", {event: "x", payload}).then(() => "ok", String);
</script><iframe src="https://localhost/frame.html"></iframe>)html";

std::string not_queued(int dropped, int of) {
  return "event not queued for " + std::to_string(dropped) + " of " + std::to_string(of) +
         " listeners: their frames already have too many events waiting";
}

class EventLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tls_ = std::make_unique<harness::TlsServer>(443);
    if (!tls_->ready()) GTEST_SKIP() << "cannot serve https on 127.0.0.1:443 (not root?)";
    tls_->serve("page.html", kPage);
    tls_->serve("next.html", kPage);
    tls_->serve("frame.html", kFrame);
    harness::trust_certificate(tls_->certificate(), "127.0.0.1");
    harness::trust_certificate(tls_->certificate(), "localhost");
  }
  void TearDown() override { harness::close_all_windows(); }

  // The attacker's page in the main window, once its frame listens.
  std::shared_ptr<vessa::Window> open_page() {
    auto window = harness::open_window("main", tls_->url("page.html"));
    if (!window) return nullptr;
    EXPECT_TRUE(harness::pump_until([&] {
      return eval(window->webview(), "window.frameId").is_number();
    })) << "the frame never listened";
    return window;
  }

  std::unique_ptr<harness::TlsServer> tls_;
};

// Before the limits, 1,000 listeners and three 1 MiB events grew this
// process by more than 2 GiB. Now the listeners past the web view's limit
// are refused, a payload over the limit is refused, and events that would
// overfill a frame's backlog are not queued, each with the answer that says
// so; the neighbour gets every event that was sent.
TEST_F(EventLimitsTest, ManyListenersAndLargeEventsStayWithinTheLimits) {
  auto window = open_page();
  ASSERT_TRUE(window);
  vessa::WebView& view = window->webview();
  const std::size_t before = harness::resident_kib();

  // On a channel that never polls: nothing ever takes these events.
  const json listens =
      eval_promise(view,
                   "answers(Array.from({length: 1000}, () => window.__vessaIpc.invoke("
                   "'plugin:event|listen', {event: 'x', channel: 'never-polled'})))");
  ASSERT_TRUE(listens.contains("ok")) << listens;
  // The neighbour's listener is one of the web view's 256.
  std::map<std::string, int> listen_answers;
  for (const json& answer : listens["ok"]) ++listen_answers[answer.get<std::string>()];
  EXPECT_EQ(
      listen_answers,
      (std::map<std::string, int>{
          {"ok", 255}, {"too many event listeners in this web view; the limit is 256", 745}}));

  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(eval_promise(view, "emit('m'.repeat(1 << 20))"),
              json({{"ok", "event payload is 1048578 bytes; the limit is 1048576"}}));
  }
  // Four of these fill the silent frame's 4 MiB; later ones reach only the
  // neighbour, and the sender is told.
  json expected_emits = json::array();
  for (int i = 0; i < 10; ++i) expected_emits.push_back(i < 4 ? "ok" : not_queued(255, 256));
  json emits = json::array();
  for (int i = 0; i < 10; ++i) emits.push_back(eval_promise(view, "emit('k'.repeat(900 << 10))"));
  for (json& emit : emits) emit = emit.value("ok", json(emit.dump()));
  EXPECT_EQ(emits, expected_emits);

  EXPECT_TRUE(harness::pump_until([&] { return eval(view, "window.frameGot") == 10; }))
      << "the neighbour got " << eval(view, "window.frameGot");
  // The hub holds at most 16 MiB for the web view; the rest is the
  // engine's and the allocator's, and transient (about 20 MiB in all here,
  // against more than 2 GiB without the limits).
  const std::size_t after = harness::resident_kib();
  const std::size_t grown_mib = (after - std::min(before, after)) >> 10;
  RecordProperty("resident_growth_mib", static_cast<int>(grown_mib));
  EXPECT_LT(grown_mib, 128u + (harness::sanitizer_allowance_kib() >> 10))
      << "the UI process grew by " << grown_mib << " MiB";
}

// Ids are counted up, so a page can guess its neighbour's; removing it is
// refused, and the neighbour keeps getting events.
TEST_F(EventLimitsTest, AnotherPagesListenerCannotBeRemoved) {
  auto window = open_page();
  ASSERT_TRUE(window);
  vessa::WebView& view = window->webview();
  const auto id = eval(view, "window.frameId").get<std::uint64_t>();
  const std::string refusal = "event listener " + std::to_string(id) + " is not one of this page's";
  EXPECT_EQ(eval_promise(view, "window.__vessaIpc.unlisten(" + std::to_string(id) + ")"),
            json({{"error", refusal}}));
  // Nor with a channel token made up for it.
  EXPECT_EQ(eval_promise(view, "window.__vessaIpc.invoke('plugin:event|unlisten', {id: " +
                                   std::to_string(id) + ", channel: 'guessed'})"),
            json({{"error", refusal}}));
  EXPECT_EQ(eval_promise(view, "emit(1)"), json({{"ok", "ok"}}));
  EXPECT_TRUE(harness::pump_until([&] { return eval(view, "window.frameGot") == 1; }));

  // A page's listener is gone with its document: the next document in the
  // view cannot remove it either, and the old frame's id is not its own.
  const json own = eval_promise(view, "window.__vessaIpc.listen('y', () => {})");
  ASSERT_TRUE(own.contains("ok")) << own;
  const std::string old_id = own["ok"].dump();
  ASSERT_TRUE(eval_promise(view, "window.__vessaIpc.unlisten(" + old_id + ")").contains("ok"))
      << "a page could not remove its own listener";
  const json again = eval_promise(view, "window.__vessaIpc.listen('y', () => {})");
  ASSERT_TRUE(again.contains("ok")) << again;
  eval(view, "location.href = '/next.html'; undefined");
  ASSERT_TRUE(harness::wait_for_document(view, tls_->url("next.html")));
  EXPECT_EQ(
      eval_promise(view, "window.__vessaIpc.unlisten(" + again["ok"].dump() + ")"),
      json({{"error", "event listener " + again["ok"].dump() + " is not one of this page's"}}));
}

// The listeners of a document go with it: the next document in the web
// view starts with the whole limit, not with what the last one left.
TEST_F(EventLimitsTest, ANewDocumentStartsWithoutTheOldOnesListeners) {
  auto window = open_page();
  ASSERT_TRUE(window);
  vessa::WebView& view = window->webview();
  const std::string fill =
      "answers(Array.from({length: 256}, () => window.__vessaIpc.invoke("
      "'plugin:event|listen', {event: 'x', channel: 'never-polled'})))";
  const json first = eval_promise(view, fill);
  ASSERT_TRUE(first.contains("ok")) << first;
  ASSERT_EQ(first["ok"].back(), "too many event listeners in this web view; the limit is 256");
  eval(view, "location.href = '/next.html'; undefined");
  ASSERT_TRUE(harness::wait_for_document(view, tls_->url("next.html")));
  ASSERT_TRUE(harness::pump_until([&] { return eval(view, "window.frameId").is_number(); }))
      << "the new document's frame could not listen";
  const json second = eval_promise(view, fill);
  ASSERT_TRUE(second.contains("ok")) << second;
  EXPECT_EQ(std::count(second["ok"].begin(), second["ok"].end(), json("ok")), 255);
  // Nothing of the old document's backlog is left to crowd the new one.
  EXPECT_EQ(eval_promise(view, "emit(1)"), json({{"ok", "ok"}}));
  EXPECT_TRUE(harness::pump_until([&] { return eval(view, "window.frameGot") == 1; }));
}

// The application's own page keeps what it had: it listens, gets its
// events, and removes its own listeners.
TEST_F(EventLimitsTest, ALocalPageListensEmitsAndUnlistens) {
  auto window = harness::open_window("main", "vessa://localhost/", false);
  ASSERT_TRUE(window);
  vessa::WebView& view = window->webview();
  const json id = eval_promise(
      view, "(window.got = [], window.__vessaIpc.listen('x', (e) => got.push(e.payload)))");
  ASSERT_TRUE(id.contains("ok")) << id;
  EXPECT_EQ(harness::invoke(view, "plugin:event|emit", {{"event", "x"}, {"payload", 7}}),
            json({{"ok", nullptr}}));
  EXPECT_TRUE(harness::pump_until([&] { return eval(view, "window.got") == json({7}); }));
  EXPECT_EQ(eval_promise(view, "window.__vessaIpc.unlisten(" + id["ok"].dump() + ")"),
            json({{"ok", nullptr}}));
}

}  // namespace
