// How long a page's small call takes while another page sends large ones.
//
// Two windows show the application's own page. Page A sends calls with a
// body of about 60 MiB, one after another, for the whole run; page B makes
// small calls with a pause between them and times each answer inside the
// page with performance.now(). The same is measured with A idle first, so
// the figures printed side by side show what A's calls cost B: their
// reading and parsing, wherever that happens, and the engine's own work of
// passing the bodies to this process.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"
#include "median.h"
#include "page_call.h"
// The page call needs the engine's view behind the shell's.
#include "../../shell/src/gtk/backend.h"

namespace {

using nlohmann::json;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "contention benchmark: %s\n", what.c_str());
  std::exit(1);
}

json run_in_page(vessa::WebView& view, const std::string& body) {
  return bench::run_in_page(vessa::gtk::web_view(view), body, std::chrono::seconds(600),
                            {"contention benchmark", "the page did not answer in time"});
}

// Page B's answer times in milliseconds, one per call.
std::vector<double> small_calls(vessa::WebView& view, int calls) {
  const json times = run_in_page(view, R"js(
    const times = [];
    for (let i = 0; i < )js" + std::to_string(calls) +
                                           R"js(; i++) {
      const start = performance.now();
      await window.__vessaIpc.invoke("get_exe_dir");
      times.push(performance.now() - start);
      await new Promise((resolve) => setTimeout(resolve, 40));
    }
    return times;)js");
  if (!times.is_array()) die("unexpected answer " + times.dump());
  return times.get<std::vector<double>>();
}

void report(const char* what, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  const double p90 = times[times.size() * 9 / 10];
  std::printf("%-28s median %8.2f ms   p90 %8.2f ms   max %8.2f ms\n", what, bench::median(times),
              p90, times.back());
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 150;
  if (calls < 10 || calls > 100000) die("the number of small calls must be from 10 to 100000");
  (void)harness::app();
  auto quiet = harness::open_window("quiet", "vessa://localhost/", false);
  auto busy = harness::open_window("busy", "vessa://localhost/", false);
  if (!quiet || !busy) die("the application page did not load");

  report("B alone", small_calls(quiet->webview(), calls));

  harness::eval(busy->webview(), R"js(
    window.sent = 0;
    window.flooding = true;
    (async () => {
      const args = {pad: "x".repeat(60 << 20)};
      while (window.flooding) {
        await window.__vessaIpc.invoke("get_exe_dir", args).catch(() => {});
        window.sent++;
      }
    })();
    undefined)js");
  // The first large call is under way before B starts.
  harness::pump_for(std::chrono::milliseconds(500));
  const auto start = std::chrono::steady_clock::now();
  const json sent_before = harness::eval(busy->webview(), "window.sent");
  const std::vector<double> times = small_calls(quiet->webview(), calls);
  const json sent = harness::eval(busy->webview(), "window.sent");
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  harness::eval(busy->webview(), "window.flooding = false; undefined");
  report("B while A sends 60 MiB calls", times);
  // B's run lasts longer when its calls wait, so A's count is a rate.
  std::printf("A's 60 MiB calls answered meanwhile: %d in %.1f s\n",
              sent.get<int>() - sent_before.get<int>(), took.count());
  quiet.reset();
  busy.reset();
  harness::close_all_windows();
  return 0;
}
