// Calls from real pages through the bridge: who may call what, decided from
// what the engine reports about the calling frame.
#include <gtest/gtest.h>
#include <unistd.h>
#include <vessa/bridge_request.h>
#include <vessa/paths.h>

#include <filesystem>
#include <fstream>

#include "harness.h"
#include "support/http_server.h"
#include "tls_server.h"

namespace {

using harness::invoke;
using nlohmann::json;
using namespace std::chrono_literals;

// Commands a remote page must never reach. Both remote-page tests loop over this list, and
// side_effect_args gives each one arguments that would leave a trace if it ran.
const char* kNativeCommands[] = {"open_url",    "run_command", "download_file",
                                 "get_env_var", "get_exe_dir", "find_port"};

// The directory of this test program, as get_exe_dir should report it.
std::string own_exe_dir() {
  // On Linux /proc/self/exe is a link to the running binary. parent_path drops the file name,
  // which leaves the directory get_exe_dir is expected to answer with.
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

// Tests compare whole JSON values, so this wording must match the bridge's refusal byte for byte.
// For example, refusal("get_exe_dir") gives {"error":"Command get_exe_dir not allowed by ACL"}.
json refusal(const std::string& identifier) {
  return {{"error", "Command " + identifier + " not allowed by ACL"}};
}

// Each test gets its own temporary directory, where refused commands would leave files, and a
// local HTTP server whose request count shows whether a refused command reached the network.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the six X's in place. That is why the pattern is a writable local array and
    // not a string literal.
    char pattern[] = "/tmp/morvane-bridge-XXXXXX";
    dir_ = mkdtemp(pattern);
    // Only /site is served. /download and /opened get no handler because the tests only check that
    // no request arrives at all.
    server_.serve_html("/site", "<p>the wrapped site</p>");
  }
  // Windows are closed before the directory goes, so no page of this test is still open when its
  // files are removed, and the next test starts with none.
  void TearDown() override {
    harness::close_all_windows();
    std::filesystem::remove_all(dir_);
  }
  // Arguments that would leave a trace if a native command ran.
  json side_effect_args(const std::string& command) {
    // One marker per command, such as dir_/ran-run_command. If it appears, the directory is no
    // longer empty and the emptiness check fails.
    const std::string marker = (dir_ / ("ran-" + command)).string();
    if (command == "run_command") return {{"command", "touch " + marker}};
    if (command == "download_file") {
      // The download points at the fixture's server and saves to the marker. A download that ran
      // would therefore show both as a request and as a file.
      return {{"url", server_.url("/download")}, {"savePath", marker}, {"fileId", "1"}};
    }
    // open_url and get_env_var leave no file. open_url would show as a request to the server, and
    // get_env_var only as an answer other than the refusal.
    if (command == "open_url") return {{"url", server_.url("/opened")}};
    if (command == "get_env_var") return {{"name", "HOME"}};
    // get_exe_dir and find_port need no arguments, so an empty object is enough to call them.
    return json::object();
  }

  std::filesystem::path dir_;
  testsupport::HttpServer server_;
};

// The checks every remote page in the main window must pass, https or not.
void expect_remote_page_limits(vessa::Window& window, const std::filesystem::path& dir,
                               const std::function<json(const std::string&)>& args_for) {
  // set_title is granted to remote pages in the main window while set_fullscreen is not. Checking
  // both shows the grants are made per command and not per plug-in.
  vessa::WebView& view = window.webview();
  EXPECT_EQ(invoke(view, "plugin:window|set_title", {{"value", "Renamed by the site"}}),
            json({{"ok", nullptr}}));
  EXPECT_EQ(*window.title(), "Renamed by the site");
  EXPECT_EQ(invoke(view, "plugin:window|set_fullscreen", {{"value", true}}),
            refusal("plugin:window|set_fullscreen"));
  EXPECT_FALSE(*window.is_fullscreen());
  // Each native command is called with arguments that would leave a trace, and each must get
  // exactly the ACL refusal.
  for (const char* command : kNativeCommands) {
    SCOPED_TRACE(command);
    EXPECT_EQ(invoke(view, command, args_for(command)), refusal(command));
  }
  // Any command that had started despite the refusal gets 300 ms to leave its file before the
  // directory is checked.
  harness::pump_for(300ms);
  EXPECT_TRUE(std::filesystem::is_empty(dir)) << "a refused command left a file";
}

// The site's grants name origins without a port, which by the URL Pattern
// rules match the default port only: the test site must be on 443 and 80.
TEST_F(BridgeTest, HttpsSiteInTheMainWindowIsRefusedTheNativeCommands) {
  // ready() is false when port 443 cannot be bound, and the test is then skipped rather than
  // failed.
  harness::TlsServer tls(443);
  if (!tls.ready()) GTEST_SKIP() << "cannot serve https on 127.0.0.1:443 (not root?)";
  tls.serve("site.html", "<p>the wrapped site over TLS</p>");
  harness::trust_certificate(tls.certificate(), "127.0.0.1");
  auto window = harness::open_window("main", tls.url("site.html"));
  ASSERT_TRUE(window);
  // Confirms the page really loaded over https, so the checks below are about a TLS origin.
  EXPECT_EQ(harness::eval(window->webview(), "location.protocol"), "https:");
  expect_remote_page_limits(*window, dir_,
                            [&](const std::string& c) { return side_effect_args(c); });
  // server_ is the fixture's server that side_effect_args points at. No request there means
  // download_file and open_url did nothing.
  EXPECT_EQ(server_.request_count(), 0u) << "a refused command made a request";
}

TEST_F(BridgeTest, RemotePageInTheMainWindowGetsPluginCommandsButNoNativeOnes) {
  std::unique_ptr<testsupport::HttpServer> site;
  // The HttpServer constructor reports a port it cannot bind by throwing std::system_error, and
  // that is turned into a skip.
  try {
    site = std::make_unique<testsupport::HttpServer>(80);
  } catch (const std::system_error& e) {
    GTEST_SKIP() << "cannot serve http on 127.0.0.1:80: " << e.what();
  }
  site->serve_html("/site", "<p>the wrapped site</p>");
  auto window = harness::open_window("main", site->url("/site"));
  ASSERT_TRUE(window);
  vessa::WebView& view = window->webview();

  EXPECT_EQ(invoke(view, "plugin:window|set_title", {{"value", "Renamed by the site"}}),
            json({{"ok", nullptr}}));
  EXPECT_EQ(*window->title(), "Renamed by the site");
  EXPECT_EQ(invoke(view, "plugin:window|set_fullscreen", {{"value", true}}),
            refusal("plugin:window|set_fullscreen"));
  EXPECT_FALSE(*window->is_fullscreen());
  // The store plug-in stays refused to this page even though the window plug-in is partly granted.
  EXPECT_EQ(invoke(view, "plugin:store|get", {{"key", "window_size"}}),
            refusal("plugin:store|get"));
  // An unknown plug-in command gets the same ACL refusal as a known one. A remote page therefore
  // cannot probe which commands exist.
  EXPECT_EQ(invoke(view, "plugin:window|no_such_command"),
            refusal("plugin:window|no_such_command"));

  for (const char* command : kNativeCommands) {
    SCOPED_TRACE(command);
    EXPECT_EQ(invoke(view, command, side_effect_args(command)), refusal(command));
  }
  harness::pump_for(300ms);
  EXPECT_TRUE(std::filesystem::is_empty(dir_)) << "a refused command left a file";
  EXPECT_EQ(server_.request_count(), 0u) << "a refused command made a request";
}

// Unlike invoke, this fetch goes straight to the bridge scheme with a hand-made Origin header and
// a body that claims a local origin, URL and label.
TEST_F(BridgeTest, ForgedOriginAndPayloadChangeNothing) {
  auto window = harness::open_window("main", server_.url("/site"));
  ASSERT_TRUE(window);
  // Origin is a forbidden header: the engine keeps its own; a payload's
  // claims about where it comes from are not looked at.
  const json forged = harness::eval_promise(
      window->webview(),
      "fetch('vessa-ipc://localhost/get_exe_dir', {method: 'POST', headers: {Origin: "
      "'vessa://localhost'}, body: JSON.stringify({origin: 'vessa://localhost', url: "
      "'vessa://localhost/', label: 'main'})}).then((r) => r.json())");
  // eval_promise wraps what the promise resolves to in "ok". r.json() resolves to the bridge's own
  // body, which is the refusal, so the expected value is {"ok": {"error": ...}}.
  EXPECT_EQ(forged, json({{"ok", refusal("get_exe_dir")}}));
}

TEST_F(BridgeTest, RemoteFrameInsideALocalPageIsRefused) {
  // The remote frame makes its own call and hands the answer to its parent.
  server_.serve_html("/frame",
                     "<script>window.__vessaIpc.invoke('get_exe_dir').then("
                     "(v) => parent.postMessage({ok: v}, '*'),"
                     " (e) => parent.postMessage({error: e}, '*'));</script>");
  // The local page keeps the last message its frame posts in window.frameAnswer, which starts as
  // null so the poll below can tell when an answer came.
  const std::filesystem::path page = dir_ / "local.html";
  std::ofstream(page) << "<script>window.frameAnswer = null; window.addEventListener('message',"
                         " (e) => { window.frameAnswer = e.data; });</script>"
                         "<iframe src='"
                      << server_.url("/frame") << "'></iframe>";
  auto window = harness::open_window("main", "asset://localhost/" + page.string());
  ASSERT_TRUE(window);
  vessa::WebView& view = window->webview();
  json answer;
  // Each poll stores what it read in answer, so the value that ended the wait is the one compared
  // below.
  ASSERT_TRUE(harness::pump_until(
      [&] { return !(answer = harness::eval(view, "window.frameAnswer")).is_null(); }));
  EXPECT_EQ(answer, refusal("get_exe_dir"));
  // The local page that holds the frame may make the same call.
  EXPECT_TRUE(invoke(view, "get_exe_dir").contains("ok"));
}

TEST_F(BridgeTest, LocalPageReachesEveryNativeCommand) {
  // A label other than "main": native commands are allowed here, but the plug-in grants of the
  // main window are not (see the last check).
  auto window = harness::open_window("other-window", "vessa://localhost/", false);
  ASSERT_TRUE(window);
  vessa::WebView& view = window->webview();
  // The extra argument is ignored by get_exe_dir rather than refused.
  EXPECT_EQ(invoke(view, "get_exe_dir", {{"anything", 1}}), json({{"ok", own_exe_dir()}}));
  const json port = invoke(view, "find_port");
  ASSERT_TRUE(port.contains("ok")) << port;
  EXPECT_GT(port["ok"].get<int>(), 0);
  EXPECT_EQ(invoke(view, "get_env_var", {{"name", "HOME"}}), json({{"ok", std::getenv("HOME")}}));
  // The answer is the command's standard output, trailing newline included.
  EXPECT_EQ(invoke(view, "run_command", {{"command", "echo hello"}}), json({{"ok", "hello\n"}}));
  // Command names are matched by case. A local page gets "not found" for an unknown name, where a
  // remote page got the ACL refusal.
  EXPECT_EQ(invoke(view, "Get_exe_dir"), json({{"error", "Command Get_exe_dir not found"}}));
  EXPECT_EQ(invoke(view, "get_env_var", {{"name", 5}}),
            json({{"error",
                   "invalid args `name` for command `get_env_var`: invalid type: integer `5`, "
                   "expected a string"}}));
  // Plug-in commands are granted to the main window only, even for local pages.
  EXPECT_EQ(invoke(view, "plugin:app|name"), refusal("plugin:app|name"));
}

TEST_F(BridgeTest, IdentityQueriesAndEventsReachEveryListener) {
  // Under the main label this local page has the app and event plug-ins granted.
  auto window = harness::open_window("main", "vessa://localhost/", false);
  ASSERT_TRUE(window);
  vessa::WebView& view = window->webview();
  EXPECT_EQ(invoke(view, "plugin:app|name"), json({{"ok", "Morvane"}}));
  EXPECT_EQ(invoke(view, "plugin:app|version"), json({{"ok", "1.0.7"}}));
  EXPECT_EQ(invoke(view, "plugin:app|identifier"), json({{"ok", "com.quorvex.tessel.desktop"}}));

  // Two listeners on one event. Both must get every event, in the order the events were sent.
  ASSERT_TRUE(harness::eval_promise(
                  view,
                  "(window.seen = [], Promise.all([window.__vessaIpc.listen('ping', (e) => "
                  "seen.push(['a', e.payload])), window.__vessaIpc.listen('ping', (e) => "
                  "seen.push(['b', e.payload]))]))")
                  .contains("ok"));
  // Fifty events come from the native side and one more from the page through plugin:event|emit.
  // That makes 51 events times 2 listeners, so 102 entries are expected.
  for (int i = 1; i <= 50; ++i) ASSERT_TRUE(harness::app().events().emit("ping", {{"n", i}}));
  EXPECT_EQ(invoke(view, "plugin:event|emit", {{"event", "ping"}, {"payload", {{"n", 51}}}}),
            json({{"ok", nullptr}}));
  json seen;
  ASSERT_TRUE(harness::pump_until([&] {
    seen = harness::eval(view, "window.seen");
    return seen.size() == 102;
  })) << seen.dump();
  // Entries interleave per event: for i = 0, seen[0] is ["a",{"n":1}] and seen[1] is
  // ["b",{"n":1}]. Each event therefore reaches both listeners before the next event arrives.
  for (int i = 0; i < 51; ++i) {
    EXPECT_EQ(seen[2 * i], json({"a", {{"n", i + 1}}}));
    EXPECT_EQ(seen[2 * i + 1], json({"b", {{"n", i + 1}}}));
  }
}

// The path plug-in names the directories the shell itself uses: the data
// directory its state is kept in, the one downloads are saved to.
// The outer size takes in the frame the window manager draws; the inner one
// is the page's area with the menu bar.
TEST_F(BridgeTest, OuterSizeIncludesTheWindowManagersFrame) {
  auto window = harness::open_window("main", "vessa://localhost/", false);
  ASSERT_TRUE(window);
  // The frame exists once the window manager has taken the window.
  ASSERT_TRUE(harness::pump_until([&] {
    const auto outer = window->outer_size();
    const auto inner = window->inner_size();
    return outer.ok() && inner.ok() && outer->height > inner->height;
  }));
  const json inner = invoke(window->webview(), "plugin:window|inner_size");
  const json outer = invoke(window->webview(), "plugin:window|outer_size");
  ASSERT_TRUE(inner.contains("ok") && outer.contains("ok")) << inner << outer;
  // The bridge's inner size must agree with the native window's, member for member.
  EXPECT_EQ(inner["ok"], json({{"width", window->inner_size()->width},
                               {"height", window->inner_size()->height}}));
  // Only the height is required to grow. The width may stay equal to the inner one.
  EXPECT_GE(outer["ok"]["width"], inner["ok"]["width"]);
  EXPECT_GT(outer["ok"]["height"], inner["ok"]["height"]);
}

TEST_F(BridgeTest, PathDirectoriesAreTheOnesTheShellUses) {
  auto window = harness::open_window("main", "vessa://localhost/", false);
  ASSERT_TRUE(window);
  const std::string identifier = "com.quorvex.tessel.desktop";
  const std::string data = std::getenv("XDG_DATA_HOME");
  // Expected answers come from the same path functions the shell uses. Where one of them fails,
  // the row expects that same error text instead of a path.
  const auto answer = [](const vessa::Result<std::filesystem::path>& dir,
                         const std::string& inside = "") -> json {
    if (!dir) return {{"error", dir.error()}};
    return {{"ok", (inside.empty() ? *dir : *dir / inside).string()}};
  };
  // AppData and AppCache append the identifier to their base directory, while Data, Home, Config
  // and Download are the bare base directories. Unknown names and missing arguments get their own
  // errors.
  const std::pair<json, json> rows[] = {
      {{{"directory", "Data"}}, {{"ok", data}}},
      {{{"directory", "AppData"}}, {{"ok", data + "/" + identifier}}},
      {{{"directory", "AppData"}, {"path", "app_data.json"}},
       {{"ok", data + "/" + identifier + "/app_data.json"}}},
      {{{"directory", "Home"}}, answer(vessa::home_dir())},
      {{{"directory", "Config"}}, answer(vessa::xdg_base_dir(vessa::XdgBaseDir::config))},
      {{{"directory", "AppCache"}},
       answer(vessa::xdg_base_dir(vessa::XdgBaseDir::cache), identifier)},
      {{{"directory", "Download"}}, answer(vessa::user_download_dir())},
      {{{"directory", "Nowhere"}}, {{"error", "unknown directory: Nowhere"}}},
      {json::object(),
       {{"error", R"(resolve_directory: "directory" must be a string of at most 64 bytes)"}}},
  };
  for (const auto& [args, expected] : rows) {
    EXPECT_EQ(invoke(window->webview(), "plugin:path|resolve_directory", args), expected) << args;
  }
}

}  // namespace

namespace {

TEST_F(BridgeTest, ConcurrentCallsEachGetTheirOwnAnswer) {
  auto window = harness::open_window("main", "vessa://localhost/", false);
  ASSERT_TRUE(window);
  // Background commands finish in any order; every answer must still reach
  // the call that asked for it.
  const json answers = harness::eval_promise(
      window->webview(),
      "Promise.all(Array.from({length: 120}, (_, i) => window.__vessaIpc.invoke('run_command',"
      " {command: 'sleep 0.0' + (i % 7) + '; echo ' + i})))",
      30s);
  ASSERT_TRUE(answers.contains("ok")) << answers;
  ASSERT_EQ(answers["ok"].size(), 120u);
  // Promise.all keeps call order, so answer i must be i's own echo. An answer delivered to the
  // wrong call would put the wrong number here.
  for (int i = 0; i < 120; ++i) EXPECT_EQ(answers["ok"][i], std::to_string(i) + "\n");
}

TEST_F(BridgeTest, BytesPayloadsReachTheArgumentRules) {
  auto window = harness::open_window("main", "vessa://localhost/", false);
  ASSERT_TRUE(window);
  vessa::WebView& view = window->webview();
  // A Uint8Array argument travels as a bytes payload and not as JSON.
  const auto bytes_call = [&](const std::string& command) {
    return harness::eval_promise(
        view, "window.__vessaIpc.invoke('" + command + "', new Uint8Array([1, 2, 3]))");
  };
  EXPECT_EQ(bytes_call("get_env_var"),
            json({{"error",
                   "invalid args `name` for command `get_env_var`: command get_env_var expected a "
                   "value for key name but the IPC call used a bytes payload"}}));
  EXPECT_EQ(bytes_call("run_command"),
            json({{"error",
                   "invalid args `command` for command `run_command`: command run_command expected "
                   "a value for key command but the IPC call used a bytes payload"}}));
  // Commands without required keys accept a bytes payload, since they read nothing from it.
  EXPECT_TRUE(bytes_call("find_port").contains("ok"));
  EXPECT_TRUE(bytes_call("get_exe_dir").contains("ok"));
  // Argument keys are matched by case, so "Command" leaves the required key "command" missing.
  EXPECT_EQ(invoke(view, "run_command", {{"Command", "true"}}),
            json({{"error",
                   "invalid args `command` for command `run_command`: command run_command missing "
                   "required key command"}}));
}

TEST_F(BridgeTest, PagesCanOpenAnotherWindowOnce) {
  auto window = harness::open_window("main", "vessa://localhost/", false);
  ASSERT_TRUE(window);
  const json options = {{"options",
                         {{"label", "my-label"},
                          {"url", "vessa://localhost/"},
                          {"title", "Quillon Window"},
                          {"width", 800},
                          {"height", 400},
                          {"center", true},
                          {"focus", true}}}};
  EXPECT_EQ(invoke(window->webview(), "plugin:webview|create_webview_window", options),
            json({{"ok", {{"label", "my-label"}}}}));
  auto created = harness::app().window("my-label");
  ASSERT_TRUE(created);
  EXPECT_EQ(*created->title(), "Quillon Window");
  // A second window with a taken label is refused by name, and the first window stays as it was.
  EXPECT_EQ(invoke(window->webview(), "plugin:webview|create_webview_window", options),
            json({{"error", "a window labelled \"my-label\" already exists"}}));
}

}  // namespace

namespace {

TEST_F(BridgeTest, DownloadReportsEveryChunkToTheListeningPage) {
  // The body is 300000 bytes, sent as six chunks of 50000 bytes with 5 ms between them. The
  // Content-Length header lets the download know the total size.
  const std::string body(300000, 'x');
  server_.on("/file.bin", [&](const testsupport::Request&, testsupport::Response& response) {
    response.body = body;
    response.set_chunked({50000, 50000, 50000, 50000, 50000, 50000}, std::chrono::milliseconds(5));
    response.set_header("Content-Length", std::to_string(body.size()));
  });
  auto window = harness::open_window("main", "vessa://localhost/", false);
  ASSERT_TRUE(window);
  vessa::WebView& view = window->webview();
  const std::string target = (dir_ / "file.bin").string();
  // The download is started only after listen has resolved, so no progress event can come before
  // the listener exists.
  const json answer = harness::eval_promise(
      view,
      "(window.progress = [], window.__vessaIpc.listen('download_progress', (e) => "
      "progress.push(JSON.stringify(e.payload))).then(() => window.__vessaIpc.invoke("
      "'download_file', {url: " +
          json(server_.url("/file.bin")).dump() + ", savePath: " + json(target).dump() +
          ", fileId: '42'})))",
      30s);
  EXPECT_EQ(answer, json({{"ok", nullptr}}));
  EXPECT_EQ(std::filesystem::file_size(target), body.size());
  // Events carry their members in this order; "downloaded" only grows and
  // the last one is the whole file.
  json progress;
  // Progress events can still arrive after the command has answered. The wait ends once the last
  // event reports all 300000 bytes.
  ASSERT_TRUE(harness::pump_until([&] {
    progress = harness::eval(view, "window.progress");
    return !progress.empty() &&
           json::parse(progress.back().get<std::string>())["downloaded"] == body.size();
  }));
  // Starting from 0, each "downloaded" value must be strictly greater than the one before it.
  std::uint64_t previous = 0;
  for (const json& text : progress) {
    const std::string raw = text.get<std::string>();
    EXPECT_TRUE(raw.starts_with(R"({"fileId":"42","downloaded":)")) << raw;
    const auto event = json::parse(raw);
    EXPECT_GT(event["downloaded"].get<std::uint64_t>(), previous);
    previous = event["downloaded"].get<std::uint64_t>();
  }
}

}  // namespace

namespace {

// Requests that the page side never makes, sent by hand from a local page
// that may otherwise call the command: each is refused with its own text
// and nothing else, and the shell keeps answering afterwards.
TEST_F(BridgeTest, MalformedRequestsFromAPageGetTheirExactRefusal) {
  auto window = harness::open_window("main", "vessa://localhost/", false);
  ASSERT_TRUE(window);
  vessa::WebView& view = window->webview();
  const std::string exe_dir = own_exe_dir();

  // One hand-made fetch per row, covering the URL's authority, path, query, fragment and body.
  struct Row {
    std::string url;   // after "vessa-ipc://", so the authority can vary
    std::string init;  // fetch's options, as script
    json answer;       // the response, whose text must be exactly this JSON
  };
  // A POST with an empty JSON object is the smallest well-formed call, so each failing row differs
  // from it in only one respect.
  const std::string post = "{method: 'POST', body: '{}'}";
  const auto error = [](const char* text) { return json({{"error", text}}); };
  // With raw=1 the bridge takes a POST that has no body, where the same call without raw=1 is
  // refused as having an empty payload.
  const std::vector<Row> rows = {
      {"localhost/get_exe_dir", post, json({{"ok", exe_dir}})},
      {"localhost/get_exe_dir?raw=1", "{method: 'POST'}", json({{"ok", exe_dir}})},
      {"localhost/get_exe_dir", "{method: 'GET'}", error("not a bridge call")},
      {"elsewhere/get_exe_dir", post,
       error("bridge call is not addressed to vessa-ipc://localhost")},
      {"localhost:8080/get_exe_dir", post,
       error("bridge call is not addressed to vessa-ipc://localhost")},
      {"localhost", post, error("bridge call names no command")},
      {"localhost/", post, error("bridge call names no command")},
      {"localhost?raw=1", "{method: 'POST'}", error("bridge call names no command")},
      {"localhost/%G1", post, error("bridge call command name has bad percent-encoding")},
      {"localhost/%4", post, error("bridge call command name has bad percent-encoding")},
      {"localhost/get_exe_dir%", post, error("bridge call command name has bad percent-encoding")},
      {"localhost/get_exe_dir%00", post,
       error("bridge call command name contains a control character")},
      {"localhost/get%0Aexe", post, error("bridge call command name contains a control character")},
      {"localhost/get%FF", post, error("bridge call command name is not valid UTF-8")},
      {"localhost/" + std::string(vessa::kMaxCommandName + 1, 'n'), post,
       error("bridge call command name is longer than 256 bytes")},
      {"localhost/get_exe_dir?foo=1", post, error("bridge call query has an unknown key")},
      {"localhost/get_exe_dir?raw=1&raw=1", post, error("bridge call query repeats a key")},
      {"localhost/get_exe_dir?raw=%4", post, error("bridge call query has bad percent-encoding")},
      {"localhost/get_exe_dir?raw=2", post, error("bridge call query value of raw must be 1")},
      {"localhost/get_exe_dir?channel=ab", post,
       error("bridge call query key channel is only for .events")},
      {"localhost/.events", post, error("event poll names no channel")},
      {"localhost/.events?channel=ab&raw=1", post,
       error("bridge call query key raw is not for .events")},
      {"localhost/get_exe_dir", "{method: 'POST'}", error("bridge call payload is empty")},
      {"localhost/get_exe_dir", "{method: 'POST', body: 'nope'}",
       error("bridge call payload is not JSON")},
      {"localhost/get_exe_dir", "{method: 'POST', body: '{}\\0{'}",
       error("bridge call payload is not JSON")},
      {"localhost/get_exe_dir?raw=1",
       "{method: 'POST', body: new Uint8Array(" + std::to_string(vessa::kMaxBridgeBody + 1) + ")}",
       error("bridge call payload too large")},
      {"localhost/get_exe_dir#top", post, error("bridge call URL has a fragment")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url + " " + row.init);
    // The 60 s timeout leaves room for the row whose body is one byte over kMaxBridgeBody.
    const json text = harness::eval_promise(view,
                                            "fetch(" + json("vessa-ipc://" + row.url).dump() +
                                                ", " + row.init + ").then((r) => r.text())",
                                            60s);
    ASSERT_TRUE(text.contains("ok")) << text;
    // Compared as text first: an answer with any stray byte in it differs.
    EXPECT_EQ(text["ok"], row.answer.dump());
  }
  // After every malformed request the bridge must still answer an ordinary call.
  EXPECT_EQ(invoke(view, "get_exe_dir"), json({{"ok", exe_dir}}));
}

// Commands still running when the process ends answer into an application
// that has gone. The process must still end cleanly: the check is its exit,
// which the sanitizer run watches for any use of what was torn down.
TEST_F(BridgeTest, CommandsStillRunningWhenTheProcessEndsAreLetGo) {
  auto window = harness::open_window("other-window", "vessa://localhost/", false);
  ASSERT_TRUE(window);
  // The loop starts twenty commands and awaits none of them. Its last expression, 20, is what eval
  // returns.
  EXPECT_EQ(harness::eval(window->webview(),
                          "for (let i = 0; i < 20; i++) window.__vessaIpc.invoke('run_command', "
                          "{command: 'sleep 0.02; echo ' + i}); 20"),
            20);
  // 30 ms is pumped while each command sleeps 20 ms before it echoes, so some answers may still be
  // due when the test ends and its windows are closed.
  harness::pump_for(30ms);
}

}  // namespace
