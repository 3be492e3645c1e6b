// Round trips per second of get_exe_dir from the application's own page,
// through the bridge and through the bare engine transport underneath it.
//
// The reference is a second custom scheme on the same web context, posted
// to exactly as the page side of the bridge posts (same fetch options, same
// body, same parsing of the answer) and answered at once from the scheme
// handler with the very bytes the bridge answers, without looking at the
// request. What separates the two rates is therefore only the bridge's
// native work per call: reading the request, the access check, dispatch and
// building the answer.
//
// Time is taken inside the page with performance.now(), from the first call
// to the last answer, so neither the harness's main-loop pumping nor script
// evaluation round trips are counted. Both sides run in every repetition,
// alternating which goes first; figures are medians over the repetitions.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "median.h"
#include "page_call.h"
// The reference scheme must live on the shell's own web context, so that it
// is served by the same network and web processes as the bridge.
#include "../../shell/src/gtk/backend.h"

namespace {

using bench::median;
using nlohmann::json;

constexpr const char kRawScheme[] = "bench-raw";

struct Options {
  int sequential = 2000;
  int concurrent = 1000;
  // One Promise.all of 1,000 local calls lasts a few hundred milliseconds,
  // short enough for a hiccup elsewhere to decide it; a few in a row make a
  // steadier sample.
  int batches = 3;
  int repetitions = 7;
  int warmup = 200;
  std::string only;  // "bridge" or "raw": one side alone, for a profiler
};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "round-trip benchmark: %s\n", what.c_str());
  std::exit(1);
}

// What get_exe_dir answers for this program, encoded as the bridge encodes
// its answers, so the reference carries the same bytes back.
std::string expected_exe_dir() {
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) die("cannot read /proc/self/exe");
  exe[n] = '\0';
  return std::filesystem::path(exe).parent_path().string();
}

// The reference handler: no parsing, no policy, no dispatch. The Origin is
// echoed because without it the engine would refuse the answer to the page.
void answer_raw(WebKitURISchemeRequest* request, gpointer data) {
  const std::string& body = *static_cast<const std::string*>(data);
  const char* origin = nullptr;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    origin = soup_message_headers_get_one(headers, "Origin");
  }
  GBytes* bytes = g_bytes_new_static(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (origin != nullptr)
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// Registered like the bridge's scheme, so the engine treats both requests
// alike (CORS, mixed content).
void register_raw_scheme(vessa::App& app, const std::string* body) {
  WebKitWebContext* context = vessa::gtk::web_context(app);
  webkit_web_context_register_uri_scheme(context, kRawScheme, answer_raw,
                                         const_cast<std::string*>(body), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kRawScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kRawScheme);
}

// The page-side driver. The reference call repeats the bridge's own fetch
// and answer handling, so both sides do the same page work. Every answer is
// compared with the expected one, at the price of one promise reaction per
// call on both sides, so a rate is never made of errors.
const char kDriver[] = R"js(
  const expected = EXPECTED;
  const raw = (command, args = {}) =>
    fetch("bench-raw://localhost/" + encodeURIComponent(command),
          { method: "POST", body: JSON.stringify(args), cache: "no-store" })
      .then((response) => response.json())
      .then((answer) => ("ok" in answer ? answer.ok : Promise.reject(answer.error)));
  const bridge = (command, args) => window.__vessaIpc.invoke(command, args);
  Object.defineProperty(window, "__morvaneBench", {
    value: async (kind, mode, count, batches) => {
      const call = kind === "bridge" ? bridge : raw;
      let failures = 0;
      let firstFailure = null;
      const one = () => call("get_exe_dir").then(
        (value) => { if (value !== expected) { failures++; firstFailure ??= value; } },
        (error) => { failures++; firstFailure ??= String(error); });
      const start = performance.now();
      if (mode === "sequential") {
        for (let i = 0; i < count; i++) await one();
      } else {
        for (let b = 0; b < batches; b++) {
          const pending = new Array(count);
          for (let i = 0; i < count; i++) pending[i] = one();
          await Promise.all(pending);
        }
      }
      const ms = performance.now() - start;
      return { ms, failures, firstFailure };
    },
  });
  return true;
)js";

json run_in_page(WebKitWebView* view, const std::string& body) {
  return bench::run_in_page(view, body, std::chrono::seconds(300),
                            {"round-trip benchmark", "the page did not answer in time"});
}

struct Sample {
  double ms = 0;
  double per_second = 0;
  double main_cpu_us = 0;  // of this process's main thread, per call
};

double main_thread_cpu_us() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  const auto us = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
  };
  return us(usage.ru_utime) + us(usage.ru_stime);
}

Sample measure(WebKitWebView* view, const std::string& kind, const std::string& mode, int count,
               int batches) {
  const double cpu_before = main_thread_cpu_us();
  const json outcome = run_in_page(
      view, "return await window.__morvaneBench(" + json(kind).dump() + ", " + json(mode).dump() +
                ", " + std::to_string(count) + ", " + std::to_string(batches) + ");");
  if (!outcome.is_object() || !outcome["ms"].is_number())
    die("unexpected result " + outcome.dump());
  if (outcome["failures"] != 0) {
    die(kind + " " + mode + ": " + outcome["failures"].dump() +
        " calls failed, first: " + outcome["firstFailure"].dump());
  }
  Sample s;
  s.ms = outcome["ms"].get<double>();
  const double calls = static_cast<double>(count) * (mode == "sequential" ? 1 : batches);
  s.per_second = s.ms > 0 ? calls / (s.ms / 1000.0) : 0;
  s.main_cpu_us = (main_thread_cpu_us() - cpu_before) / calls;
  return s;
}

int parse_count(const char* text, const char* name) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 1 || value > 1000000) {
    die(std::string(name) + " must be a positive number");
  }
  return static_cast<int>(value);
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--sequential" && has_value) {
      options.sequential = parse_count(argv[++i], "--sequential");
    } else if (arg == "--concurrent" && has_value) {
      options.concurrent = parse_count(argv[++i], "--concurrent");
    } else if (arg == "--repetitions" && has_value) {
      options.repetitions = parse_count(argv[++i], "--repetitions");
    } else if (arg == "--batches" && has_value) {
      options.batches = parse_count(argv[++i], "--batches");
    } else if (arg == "--warmup" && has_value) {
      options.warmup = parse_count(argv[++i], "--warmup");
    } else if (arg == "--only" && has_value &&
               (std::string(argv[i + 1]) == "bridge" || std::string(argv[i + 1]) == "raw")) {
      options.only = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: %s [options]\n"
                   "  needs an X display (run it under scripts/with-display.sh)\n"
                   "  --sequential N     calls awaited one after another (default 2000)\n"
                   "  --concurrent N     calls in flight together (default 1000)\n"
                   "  --batches N        Promise.all batches of those per sample (default 3)\n"
                   "  --repetitions N    measured repetitions, median reported (default 7)\n"
                   "  --warmup N         unmeasured sequential calls per side first (default 200)\n"
                   "  --only bridge|raw  measure one side only (to profile it); no ratios\n",
                   argv[0]);
      std::exit(arg == "--help" || arg == "-h" ? 0 : 2);
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  vessa::App& app = harness::app();
  // The harness gave this process its own data directory; nothing else uses it.
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const std::string data_dir = data_home != nullptr ? data_home : "";

  const std::string exe_dir = expected_exe_dir();
  const std::string raw_body = json({{"ok", exe_dir}}).dump();
  register_raw_scheme(app, &raw_body);

  auto window = harness::open_window("bench", "vessa://localhost/", false);
  if (!window) die("the application page did not load");
  WebKitWebView* view = vessa::gtk::web_view(window->webview());

  std::string driver = kDriver;
  driver.replace(driver.find("EXPECTED"), 8, json(exe_dir).dump());
  run_in_page(view, driver);

  std::printf("WebKitGTK %u.%u.%u, %ld online CPUs, page vessa://localhost/\n",
              webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version(),
              ::sysconf(_SC_NPROCESSORS_ONLN));
  std::printf(
      "get_exe_dir round trips: bridge = window.__vessaIpc.invoke, raw = POST fetch to %s:\n",
      kRawScheme);
  std::printf(
      "sequential: %d awaited one by one; concurrent: %d x Promise.all of %d; %d repetitions\n\n",
      options.sequential, options.batches, options.concurrent, options.repetitions);

  std::vector<std::string> kinds = {"bridge", "raw"};
  if (!options.only.empty()) kinds = {options.only};

  // Unmeasured: JIT, the network process's loaders, allocator pools.
  for (const std::string& kind : kinds) {
    measure(view, kind, "sequential", options.warmup, 1);
    measure(view, kind, "concurrent", options.concurrent, 1);
  }

  struct Series {
    std::map<std::string, std::vector<double>> rate;
    std::map<std::string, std::vector<double>> cpu;
    std::vector<double> ratio;
  };
  std::map<std::string, Series> series;
  const std::pair<std::string, int> modes[] = {{"sequential", options.sequential},
                                               {"concurrent", options.concurrent}};

  std::printf("%-4s %-11s", "rep", "mode");
  for (const std::string& kind : kinds) std::printf(" %11s", (kind + " /s").c_str());
  if (kinds.size() == 2) std::printf(" %7s", "ratio");
  for (const std::string& kind : kinds) std::printf(" %14s", (kind + " cpu us").c_str());
  std::printf("\n");
  for (int rep = 0; rep < options.repetitions; ++rep) {
    // Alternating which side goes first keeps warming and drift from
    // favouring one of them.
    std::vector<std::string> order = kinds;
    if (rep % 2 == 1) std::reverse(order.begin(), order.end());
    for (const auto& [mode, count] : modes) {
      Series& s = series[mode];
      std::map<std::string, Sample> taken;
      for (const std::string& kind : order) {
        taken[kind] = measure(view, kind, mode, count, options.batches);
        s.rate[kind].push_back(taken[kind].per_second);
        s.cpu[kind].push_back(taken[kind].main_cpu_us);
      }
      std::printf("%-4d %-11s", rep + 1, mode.c_str());
      for (const std::string& kind : kinds) std::printf(" %11.0f", taken[kind].per_second);
      if (kinds.size() == 2) {
        s.ratio.push_back(taken["bridge"].per_second / taken["raw"].per_second);
        std::printf(" %7.3f", s.ratio.back());
      }
      for (const std::string& kind : kinds) std::printf(" %14.1f", taken[kind].main_cpu_us);
      std::printf("\n");
    }
  }

  std::printf("\nmedians of %d repetitions: round trips per second\n", options.repetitions);
  if (kinds.size() == 2) {
    // Each repetition pairs the two sides a moment apart; the median of the
    // pairs' ratios resists load from elsewhere better than a ratio of
    // medians, so it is the headline figure.
    std::printf("%-12s %10s %10s %16s %12s %8s\n", "", "bridge /s", "raw /s", "ratio (paired)",
                "(medians)", "goal");
    for (const auto& [mode, count] : modes) {
      Series& s = series[mode];
      const double b = median(s.rate["bridge"]);
      const double r = median(s.rate["raw"]);
      std::printf("%-12s %10.0f %10.0f %16.3f %12.3f %8s\n", mode.c_str(), b, r, median(s.ratio),
                  b / r, ">= 0.70");
    }
  } else {
    for (const auto& [mode, count] : modes) {
      std::printf("%-12s %10.0f\n", mode.c_str(), median(series[mode].rate[kinds[0]]));
    }
  }

  // Both scheme handlers run on this process's main thread, so the
  // difference between the sides is the bridge's own native work per call,
  // apart from what the web and network processes spend.
  std::printf("\nmedians: UI process main-thread CPU per call (us)\n");
  std::printf("%-12s", "");
  for (const std::string& kind : kinds) std::printf(" %10s", kind.c_str());
  if (kinds.size() == 2) std::printf(" %12s", "difference");
  std::printf("\n");
  for (const auto& [mode, count] : modes) {
    Series& s = series[mode];
    std::printf("%-12s", mode.c_str());
    for (const std::string& kind : kinds) std::printf(" %10.1f", median(s.cpu[kind]));
    if (kinds.size() == 2) std::printf(" %12.1f", median(s.cpu["bridge"]) - median(s.cpu["raw"]));
    std::printf("\n");
  }

  if (kinds.size() == 2) {
    // Lines for bench/bridge/run.sh to collect.
    for (const auto& [mode, count] : modes) {
      Series& s = series[mode];
      std::printf("summary\tget_exe_dir round trips, %s\t%.0f /s\t%.0f /s\t%.3f\t>= 0.70\n",
                  mode.c_str(), median(s.rate["bridge"]), median(s.rate["raw"]), median(s.ratio));
    }
  }

  window.reset();
  harness::close_all_windows();
  if (data_dir.starts_with("/tmp/morvane-gui-test-")) {
    std::error_code ignored;
    std::filesystem::remove_all(data_dir, ignored);
  }
  return 0;
}
