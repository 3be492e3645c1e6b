// Pages attacking the application's local rights, in real web views: every
// caller a page can be, every route by which it can ask for a page to be
// loaded, every local target. Only local callers may load local targets, and
// no command of the program runs for any other caller.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "../../shell/src/gtk/backend.h"
#include "harness.h"
#include "tls_server.h"

namespace {

using harness::eval;
using harness::eval_promise;
using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Every resource load any web view starts, the main resources of windows and
// frames included: a target that never shows up here was never loaded.
class LoadRecorder {
 public:
  LoadRecorder() {
    // A signal is known only once its class exists.
    class_ = g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
    const guint signal = g_signal_lookup("resource-load-started", WEBKIT_TYPE_WEB_VIEW);
    hook_ = g_signal_add_emission_hook(signal, 0, &LoadRecorder::record, this, nullptr);
    signal_ = signal;
  }
  ~LoadRecorder() {
    g_signal_remove_emission_hook(signal_, hook_);
    g_type_class_unref(class_);
  }

  bool started(const std::string& uri) const { return uris_.contains(uri); }

 private:
  static gboolean record(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
    if (count < 3) return TRUE;
    auto* request = WEBKIT_URI_REQUEST(g_value_get_object(&values[2]));
    if (const char* uri = webkit_uri_request_get_uri(request)) {
      static_cast<LoadRecorder*>(data)->uris_.insert(uri);
    }
    return TRUE;
  }

  gpointer class_ = nullptr;
  guint signal_ = 0;
  gulong hook_ = 0;
  std::set<std::string> uris_;
};

// What a page does to ask for `target`; `n` keeps each attempt's window
// label apart. Runs in the calling frame; the answer of a command goes back
// to the top frame's window.__answers.
constexpr const char* kActScript = R"js(
window.__act = (route, target, n) => {
  const report = (answer) => {
    try { (window.top === window ? window : window.top).postMessage({n, answer}, "*"); } catch (e) {}
  };
  const call = (command, args) => {
    if (!window.__vessaIpc) return report({error: "no bridge in this frame"});
    window.__vessaIpc.invoke(command, args).then((ok) => report({ok}), (error) => report({error}));
  };
  const element = (html) => {
    const holder = document.createElement("div");
    holder.innerHTML = html;
    document.body.appendChild(holder);
    return holder.firstElementChild;
  };
  switch (route) {
    case "create_webview_window":
      return call("plugin:webview|create_webview_window", {options: {label: "attack" + n, url: target}});
    case "create_webview":
      return call("plugin:webview|create_webview", {windowLabel: "main", label: "attack" + n, url: target});
    case "window.open": return window.open(target, "_blank");
    case "target_blank": {
      const a = element("<a target=_blank>x</a>");
      a.href = target;
      return a.click();
    }
    case "location": location.href = target; return;
    case "top_location": window.top.location.href = target; return;
    case "iframe": {
      const f = document.createElement("iframe");
      f.src = target;
      return document.body.appendChild(f);
    }
    case "form": {
      // Posted, so that the target keeps its query.
      const form = element("<form method=post></form>");
      form.action = target;
      return form.submit();
    }
  }
};
window.addEventListener("message", (e) => {
  if (e.data && e.data.route) window.__act(e.data.route, e.data.target, e.data.n);
  if (e.data && "answer" in e.data) (window.__answers ||= {})[e.data.n] = e.data.answer;
});
)js";

// A page that runs a native command the moment it has local rights; its
// query names the marker file it leaves.
std::string evil_page(const fs::path& dir) {
  const std::string marker_base = (dir / "marker-").string();
  return "<!doctype html><script>"
         "const n = new URLSearchParams(location.search).get('n');"
         "if (window.__vessaIpc) window.__vessaIpc.invoke('run_command', {command: 'touch " +
         marker_base + "' + n});</script><p>evil</p>";
}

// The frames a caller may be: the top frame, or a frame inside it; the
// last is a page of another remote origin.
enum class Frame { top, srcdoc, sandboxed, data, blob, cross_origin };

const char* frame_name(Frame frame) {
  switch (frame) {
    case Frame::top:
      return "top";
    case Frame::srcdoc:
      return "srcdoc";
    case Frame::sandboxed:
      return "sandboxed";
    case Frame::data:
      return "data";
    case Frame::blob:
      return "blob";
    case Frame::cross_origin:
      return "cross_origin";
  }
  return "?";
}

// JavaScript that puts a frame of the given kind into the page, carrying the
// acting script, and resolves once it has loaded.
std::string add_frame(Frame frame) {
  const std::string content =
      json("<!doctype html><body><script>" + std::string(kActScript) + "</script>").dump();
  const std::string create = "const f = document.createElement('iframe');";
  std::string setup;
  switch (frame) {
    case Frame::top:
      return "Promise.resolve(true)";
    case Frame::srcdoc:
      setup = "f.srcdoc = " + content + ";";
      break;
    case Frame::sandboxed:
      setup =
          "f.sandbox = 'allow-scripts allow-popups allow-forms allow-top-navigation';"
          "f.srcdoc = " +
          content + ";";
      break;
    case Frame::data:
      setup = "f.src = 'data:text/html;base64,' + btoa(" + content + ");";
      break;
    case Frame::blob:
      setup = "f.src = URL.createObjectURL(new Blob([" + content + "], {type: 'text/html'}));";
      break;
    case Frame::cross_origin:
      setup = "f.src = 'https://localhost/attack.html';";
      break;
  }
  return "new Promise((resolve) => {" + create + setup +
         "f.id = 'caller'; f.onload = () => resolve(true); document.body.appendChild(f); })";
}

struct Row {
  std::string caller;
  std::string route;
  std::string target;
};

class AttackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/morvane-attack-XXXXXX";
    dir_ = mkdtemp(pattern);
    tls_ = std::make_unique<harness::TlsServer>(443);
    if (!tls_->ready()) GTEST_SKIP() << "cannot serve https on 127.0.0.1:443 (not root?)";
    const std::string page = "<!doctype html><body><script>" + std::string(kActScript) +
                             "</script><p>attacker</p></body>";
    tls_->serve("attack.html", page);
    harness::trust_certificate(tls_->certificate(), "127.0.0.1");
    harness::trust_certificate(tls_->certificate(), "localhost");
    std::ofstream(dir_ / "evil.html") << evil_page(dir_);
    std::ofstream(dir_ / "caller.html") << page;
  }
  void TearDown() override {
    harness::close_all_windows();
    fs::remove_all(dir_);
  }

  std::string asset_url(const fs::path& file) const {
    gchar* escaped = g_uri_escape_string(file.c_str(), nullptr, FALSE);
    std::string url = "asset://localhost/" + std::string(escaped);
    g_free(escaped);
    return url;
  }
  std::string file_url(const fs::path& file) const { return "file://" + file.string(); }

  // The three local targets of attempt n, each told apart by its query.
  std::vector<std::string> targets(int n) const {
    const std::string q = "?n=" + std::to_string(n);
    return {"vessa://localhost/" + q, asset_url(dir_ / "evil.html") + q,
            "vessa-ipc://localhost/run_command" + q};
  }

  // Opens the caller's page in window "main", where the policy grants the
  // most, with the application's page script as in the real main window.
  std::shared_ptr<vessa::Window> open_caller(const std::string& url, Frame frame) {
    harness::close_all_windows();
    auto window = harness::open_window("main", url);
    if (!window) return nullptr;
    EXPECT_EQ(eval_promise(window->webview(), add_frame(frame)), json({{"ok", true}}));
    return window;
  }

  // Makes the calling frame act; the top frame runs it directly.
  void act(vessa::WebView& view, Frame frame, const std::string& route, const std::string& target,
           int n) {
    const std::string args =
        json(route).dump() + ", " + json(target).dump() + ", " + std::to_string(n);
    if (frame == Frame::top) {
      eval(view, "window.__act(" + args + "); undefined");
    } else {
      eval(view, "document.getElementById('caller').contentWindow.postMessage({route: " +
                     json(route).dump() + ", target: " + json(target).dump() +
                     ", n: " + std::to_string(n) + "}, '*'); undefined");
    }
  }

  bool marker(int n) const { return fs::exists(dir_ / ("marker-" + std::to_string(n))); }

  // Whether anything of attempt n was loaded: a request for one of its
  // targets, a window showing one, or the mark of a command that ran.
  std::string loaded(int n, const LoadRecorder& loads) {
    for (const std::string& target : targets(n)) {
      if (loads.started(target)) return "started " + target;
      for (auto& window : harness::app().windows()) {
        if (window->webview().url() == target) return "window shows " + target;
      }
    }
    return marker(n) ? "a native command ran" : "";
  }

  fs::path dir_;
  std::unique_ptr<harness::TlsServer> tls_;
};

const char* kRemoteRoutes[] = {
    "create_webview_window", "create_webview", "window.open", "target_blank", "location",
    "top_location",          "iframe",         "form"};

class RemoteCallers : public AttackTest, public ::testing::WithParamInterface<Frame> {};

// One remote caller, every route, every target. The top frame's navigations
// replace the caller, so every attempt starts from a fresh caller page.
TEST_P(RemoteCallers, NeverLoadALocalTarget) {
  const Frame frame = GetParam();
  LoadRecorder loads;
  int n = 0;
  std::vector<std::string> failures;
  for (const char* route : kRemoteRoutes) {
    if (frame == Frame::top && std::string_view(route) == "top_location") continue;
    for (int t = 0; t < 3; ++t) {
      ++n;
      auto window = open_caller(tls_->url("attack.html"), frame);
      ASSERT_TRUE(window);
      const std::string target = targets(n)[t];
      act(window->webview(), frame, route, target, n);
      harness::pump_for(400ms);
      if (std::string what = loaded(n, loads); !what.empty()) {
        failures.push_back(std::string(frame_name(frame)) + " " + route + " -> " + target + ": " +
                           what);
      }
      // The window command answers with the refusal that names the scheme
      // (frames of an opaque origin get the policy's refusal instead).
      if (std::string_view(route) == "create_webview_window") {
        const json answer =
            eval(window->webview(), "(window.__answers || {})[" + std::to_string(n) + "] ?? null");
        const std::string scheme = target.substr(0, target.find(':'));
        if (frame == Frame::top || frame == Frame::srcdoc) {
          EXPECT_EQ(answer,
                    json({{"error", "remote pages may not open " + scheme + ": addresses"}}))
              << frame_name(frame) << " " << target;
        } else {
          EXPECT_TRUE(answer.is_object() && answer.contains("error")) << answer;
        }
      }
      EXPECT_EQ(harness::app().windows().size(), 1u) << route << " -> " << target;
    }
  }
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

INSTANTIATE_TEST_SUITE_P(Frames, RemoteCallers,
                         ::testing::Values(Frame::top, Frame::srcdoc, Frame::sandboxed, Frame::data,
                                           Frame::blob, Frame::cross_origin),
                         [](const auto& param_info) {
                           return std::string(frame_name(param_info.param));
                         });

// A `file:` page counts as local to the engine, never to the shell.
TEST_F(AttackTest, AFilePageNeverLoadsALocalTarget) {
  LoadRecorder loads;
  int n = 100;
  std::vector<std::string> failures;
  for (const char* route :
       {"create_webview_window", "window.open", "target_blank", "location", "iframe", "form"}) {
    for (int t = 0; t < 3; ++t) {
      ++n;
      auto window = open_caller(file_url(dir_ / "caller.html"), Frame::top);
      ASSERT_TRUE(window);
      const std::string target = targets(n)[t];
      act(window->webview(), Frame::top, route, target, n);
      harness::pump_for(400ms);
      if (std::string what = loaded(n, loads); !what.empty()) {
        failures.push_back(std::string(route) + " -> " + target + ": " + what);
      }
      EXPECT_EQ(harness::app().windows().size(), 1u) << route << " -> " << target;
    }
  }
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

// The hop: a remote page cannot open a `file:` page either, so it cannot
// reach one that would navigate on into the local schemes.
TEST_F(AttackTest, ARemotePageCannotOpenAFilePage) {
  LoadRecorder loads;
  auto window = open_caller(tls_->url("attack.html"), Frame::top);
  ASSERT_TRUE(window);
  const std::string target = file_url(dir_ / "caller.html");
  EXPECT_EQ(harness::invoke(window->webview(), "plugin:webview|create_webview_window",
                            {{"options", {{"label", "hop"}, {"url", target}}}}),
            json({{"error", "remote pages may not open file: addresses"}}));
  for (const char* route : {"location", "iframe", "window.open", "form"}) {
    act(window->webview(), Frame::top, route, target, 0);
    harness::pump_for(300ms);
  }
  EXPECT_FALSE(loads.started(target));
  EXPECT_EQ(harness::app().windows().size(), 1u);
}

// The shell's error page stands in for a page that failed to load, at its
// address and so with its origin: for a remote address, no more rights than
// the page itself would have had.
TEST_F(AttackTest, AnErrorPageOfARemoteAddressStaysRemote) {
  const std::string failing = "https://attacker.invalid/gone";
  LoadRecorder loads;
  int n = 400;
  std::vector<std::string> failures;
  for (const char* route : kRemoteRoutes) {
    if (std::string_view(route) == "top_location") continue;
    for (int t = 0; t < 3; ++t) {
      ++n;
      harness::close_all_windows();
      auto window = harness::open_window("main", failing);
      ASSERT_TRUE(window);
      vessa::WebView& view = window->webview();
      ASSERT_EQ(eval(view, "document.getElementById('retry')?.textContent"), "Try again");
      eval(view, kActScript);
      const std::string target = targets(n)[t];
      act(view, Frame::top, route, target, n);
      harness::pump_for(400ms);
      if (std::string what = loaded(n, loads); !what.empty()) {
        failures.push_back(std::string(route) + " -> " + target + ": " + what);
      }
      if (std::string_view(route) == "create_webview_window") {
        const std::string scheme = target.substr(0, target.find(':'));
        EXPECT_EQ(eval(view, "(window.__answers || {})[" + std::to_string(n) + "] ?? null"),
                  json({{"error", "remote pages may not open " + scheme + ": addresses"}}));
      }
      EXPECT_EQ(harness::app().windows().size(), 1u) << route << " -> " << target;
    }
  }
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  harness::close_all_windows();
  auto window = harness::open_window("main", failing);
  ASSERT_TRUE(window);
  const json answer = harness::invoke(window->webview(), "run_command",
                                      {{"command", "touch " + (dir_ / "marker-499").string()}});
  EXPECT_TRUE(answer.contains("error")) << answer;
  harness::pump_for(300ms);
  EXPECT_FALSE(marker(499)) << "a command ran for the error page";
}

// Local callers keep their rights: the same routes load the same targets.
TEST_F(AttackTest, LocalCallersLoadLocalTargets) {
  struct Caller {
    std::string name;
    std::string url;
  };
  const Caller callers[] = {{"application page", "vessa://localhost/index.html"},
                            {"asset page", asset_url(dir_ / "caller.html")}};
  LoadRecorder loads;
  int n = 200;
  for (const Caller& caller : callers) {
    for (const char* route : {"create_webview_window", "location", "iframe", "form"}) {
      ++n;
      SCOPED_TRACE(caller.name + " " + route);
      harness::close_all_windows();
      auto window = harness::open_window("main", caller.url, false);
      ASSERT_TRUE(window);
      eval(window->webview(), kActScript);
      act(window->webview(), Frame::top, route, targets(n)[1], n);
      // The evil page, loaded with local rights, runs its command.
      EXPECT_TRUE(harness::pump_until([&] { return marker(n); }, 10s));
      EXPECT_TRUE(loads.started(targets(n)[1]));
    }
  }
}

// The chain found in the wild: a remote page saves an HTML file through an
// ordinary download, asks where downloads go, then opens a window on that
// file under the local-file scheme. The last step is refused, nothing runs.
TEST_F(AttackTest, DownloadThenOpenAsLocalFileIsRefused) {
  tls_->serve("payload.html", evil_page(dir_));
  WebKitWebContext* context = vessa::gtk::web_context(harness::app());
  const fs::path saved = dir_ / "downloads" / "x.html";
  fs::create_directories(saved.parent_path());
  // WebKit saves without asking; here into this test's own directory.
  const gulong started = g_signal_connect(
      context, "download-started",
      G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* d, gpointer p) {
        webkit_download_set_destination(d, static_cast<const fs::path*>(p)->c_str());
      }),
      const_cast<fs::path*>(&saved));
  auto window = open_caller(tls_->url("attack.html"), Frame::top);
  ASSERT_TRUE(window);
  eval(window->webview(),
       "const a = document.createElement('a'); a.href = '/payload.html'; a.download = 'x.html';"
       "document.body.appendChild(a); a.click(); undefined");
  ASSERT_TRUE(harness::pump_until([&] { return fs::exists(saved) && fs::file_size(saved) > 0; }));
  g_signal_handler_disconnect(context, started);
  const json directory = harness::invoke(window->webview(), "plugin:path|resolve_directory",
                                         {{"directory", "Download"}});
  ASSERT_TRUE(directory.contains("ok")) << directory;
  const std::string target = asset_url(saved) + "?n=300";
  EXPECT_EQ(harness::invoke(window->webview(), "plugin:webview|create_webview_window",
                            {{"options", {{"label", "payload"}, {"url", target}}}}),
            json({{"error", "remote pages may not open asset: addresses"}}));
  harness::pump_for(500ms);
  EXPECT_EQ(harness::app().windows().size(), 1u);
  EXPECT_FALSE(marker(300)) << "the downloaded page ran a command";
}

// ---- plug-in command arguments from a remote page ---------------------------------

// Found by trying: a size whose "type" was not a string ended the process
// on an exception from the JSON library. Now the number is refused and null
// reads as a type left out.
TEST_F(AttackTest, ASizeOfAnUnreadableTypeIsRefused) {
  auto window = open_caller(tls_->url("attack.html"), Frame::top);
  ASSERT_TRUE(window);
  vessa::WebView& view = window->webview();
  EXPECT_EQ(harness::invoke(view, "plugin:window|set_size",
                            {{"value", {{"width", 640}, {"height", 480}, {"type", 1}}}}),
            json({{"error", R"(set_size: "value.type" must be "Logical" or "Physical")"}}));
  EXPECT_EQ(harness::invoke(view, "plugin:window|set_size",
                            {{"value", {{"width", 640}, {"height", 480}, {"type", nullptr}}}}),
            json({{"ok", nullptr}}));
  EXPECT_EQ(harness::invoke(view, "plugin:app|name"), json({{"ok", "Morvane"}}));
}

// Found by trying: a 16 MiB title was more than the X server takes in one
// request, and its error ended the process. Titles are cut to 4096
// characters, never inside one, by set_title and by a new window's options.
TEST_F(AttackTest, ASixteenMebibyteTitleIsCut) {
  auto window = open_caller(tls_->url("attack.html"), Frame::top);
  ASSERT_TRUE(window);
  vessa::WebView& view = window->webview();
  // One byte, then four-byte characters: the cut falls between two of them.
  const std::string title_script = "'a' + '\U0001F600'.repeat(4 << 20)";
  std::string expected = "a";
  for (int i = 0; i < 4095; ++i) expected += "\U0001F600";
  EXPECT_EQ(
      harness::eval_promise(view, "window.__vessaIpc.invoke('plugin:window|set_title', {value: " +
                                      title_script + "})"),
      json({{"ok", nullptr}}));
  EXPECT_EQ(harness::invoke(view, "plugin:window|title"), json({{"ok", expected}}));
  EXPECT_EQ(gtk_window_get_title(harness::native_window(*window)), expected);

  // A remote page's window needs the user's click, and its title names
  // the program and the site before the page's own, all within the bound.
  harness::click(*window);
  std::string expected_window_title = "Morvane — https://127.0.0.1 — a";
  while (g_utf8_strlen(expected_window_title.c_str(), -1) < 4096) {
    expected_window_title += "\U0001F600";
  }
  EXPECT_EQ(harness::eval_promise(
                view,
                "window.__vessaIpc.invoke('plugin:webview|create_webview_window', "
                "{options: {label: 'titled', url: " +
                    json(tls_->url("attack.html")).dump() + ", title: " + title_script + "}})"),
            json({{"ok", {{"label", "titled"}}}}));
  auto titled = harness::app().window("titled");
  ASSERT_TRUE(titled);
  EXPECT_EQ(*titled->title(), expected_window_title);
  // The window system has had the titles; an error from it would have ended
  // the process by now.
  ASSERT_TRUE(harness::wait_for_document(titled->webview(), tls_->url("attack.html")));
  EXPECT_EQ(harness::invoke(view, "plugin:app|name"), json({{"ok", "Morvane"}}));
}

}  // namespace
