// The application's main thread while a local page keeps it busy: the page
// has 1,000 run_command calls (`sleep 0.3; echo N`) and 100 download_file
// calls in flight at once and listens to every download_progress event,
// while a second, quiet page asks get_exe_dir, one call after another, and
// times each answer. get_exe_dir is answered on the main thread, so its
// round trip shows how long the main thread keeps a page waiting.
//
// Every answer and every file is checked: each run_command answers its own
// N, each download answers null, each file equals the served one byte for
// byte, and the busy page gets every progress event the application sent,
// in order and one by one (counted against a native listener of its own).
// Needs an X display (run it under scripts/with-display.sh).
#include <gtk/gtk.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "page_call.h"
// The pages are driven through the web view's own script call, which waits
// on a promise without polling.
#include "../../shell/src/gtk/backend.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Options {
  std::string url;
  std::string served;
  std::string out_dir;
  int commands = 1000;
  int downloads = 100;
  int timeout_s = 300;
  bool timeline = false;
};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "load benchmark: %s\n", what.c_str());
  std::exit(1);
}

json run_in_page(WebKitWebView* view, const std::string& body, int timeout_s) {
  return bench::run_in_page(view, body, std::chrono::seconds(timeout_s),
                            {"load benchmark", "the page did not finish in time (a stall?)"});
}

// The busy page: starts every call at once, downloads and commands mixed,
// and settles when every call has answered and every download's last event
// has arrived.
const char kLoad[] = R"js(
  const [commands, downloads, size, url, dir, timeline] = ARGS;
  const ipc = window.__vessaIpc;
  const files = new Map();
  let strays = 0, wrongAnswers = 0, firstWrong = null, eventBytes = 0, finished = 0;
  const wrong = (what) => { wrongAnswers++; firstWrong ??= what; };
  let allEvents;
  const eventsDone = new Promise((resolve) => { allEvents = resolve; });
  const listener = await ipc.listen("download_progress", (e) => {
    const p = e.payload;
    const f = files.get(p.fileId);
    if (!f) { strays++; return; }
    f.events++;
    if (!(p.downloaded > f.last)) f.disorder++;
    if (p.total !== size) f.badTotal++;
    eventBytes += p.downloaded - f.last;
    f.last = p.downloaded;
    if (f.last === size && ++finished === downloads) allEvents();
  });
  const start = performance.now();
  const samples = [];
  const sampler = timeline ? setInterval(() => {
    samples.push([Math.round(performance.now() - start), eventBytes, finished]);
  }, 1000) : null;
  const calls = [];
  let command = 0;
  for (let d = 0; d < downloads; d++) {
    const fileId = "f" + d;
    const f = { events: 0, last: 0, disorder: 0, badTotal: 0, answer: undefined };
    files.set(fileId, f);
    calls.push(ipc.invoke("download_file", { url, savePath: dir + "/" + fileId + ".bin", fileId })
      .then((v) => { f.answer = v; if (v !== null) wrong(fileId + " answered " + v); },
            (e) => wrong(fileId + " failed: " + e)));
    for (const end = Math.round(commands * (d + 1) / downloads); command < end; command++) {
      const n = command;
      calls.push(ipc.invoke("run_command", { command: "sleep 0.3; echo " + n })
        .then((v) => { if (v !== n + "\n") wrong("command " + n + " answered " + JSON.stringify(v)); },
              (e) => wrong("command " + n + " failed: " + e)));
    }
  }
  await Promise.all(calls);
  const answered = performance.now() - start;
  if (downloads > 0 && wrongAnswers === 0) await eventsDone;
  const lastEvent = performance.now() - start;
  if (sampler !== null) clearInterval(sampler);
  await ipc.unlisten(listener);
  const perFile = {};
  for (const [id, f] of files) perFile[id] = [f.events, f.last, f.disorder, f.badTotal];
  return { answered, lastEvent, wrongAnswers, firstWrong, strays, perFile, samples };
)js";

// The quiet page: get_exe_dir, one call after another with a short pause,
// until told to stop; every answer is compared with the expected one.
const char kProbe[] = R"js(
  const expected = EXPECTED;
  window.__probeStop = false;
  const times = [];
  let failures = 0, firstFailure = null;
  window.__probeDone = (async () => {
    while (!window.__probeStop) {
      const t0 = performance.now();
      try {
        const v = await window.__vessaIpc.invoke("get_exe_dir");
        if (v !== expected) { failures++; firstFailure ??= v; }
      } catch (e) {
        failures++; firstFailure ??= String(e);
      }
      times.push(performance.now() - t0);
      await new Promise((resolve) => setTimeout(resolve, 2));
    }
    return { times, failures, firstFailure };
  })();
  return true;
)js";

// Counts the events the application sends, per file, through a listener of
// its own on the hub, so that the page's count can be checked against it.
class NativeCount {
 public:
  explicit NativeCount(vessa::App& app) : app_(app) {
    if (const auto listened = app_.events().listen(kView, kChannel, "download_progress");
        !listened) {
      die("the counting listener was refused: " + listened.error());
    }
    thread_ = std::thread([this] { run(); });
  }
  ~NativeCount() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    woken_.notify_all();
    thread_.join();
  }
  std::map<std::string, std::uint64_t> counts() {
    std::lock_guard lock(mutex_);
    return counts_;
  }
  // The hub let go of this listener, so the counts stop short.
  bool dropped() {
    std::lock_guard lock(mutex_);
    return dropped_;
  }

 private:
  static constexpr const char* kView = "bench-native";
  static constexpr const char* kChannel = "count";
  void run() {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        ready_ = false;
      }
      const bool listening = app_.events().poll(kView, kChannel, [this] {
        std::lock_guard lock(mutex_);
        ready_ = true;
        woken_.notify_all();
      });
      if (!listening) {
        std::lock_guard lock(mutex_);
        dropped_ = true;
        return;
      }
      {
        std::unique_lock lock(mutex_);
        woken_.wait(lock, [this] { return ready_ || stop_; });
        if (stop_) return;
      }
      const json batch = json::parse(app_.events().take(kView, kChannel));
      std::lock_guard lock(mutex_);
      for (const json& event : batch) ++counts_[event["payload"]["fileId"].get<std::string>()];
    }
  }
  vessa::App& app_;
  std::mutex mutex_;
  std::condition_variable woken_;
  bool ready_ = false;
  bool stop_ = false;
  bool dropped_ = false;
  std::map<std::string, std::uint64_t> counts_;
  std::thread thread_;
};

// How late the main loop runs work posted to it, sampled every 2 ms from
// another thread: the lag every bridge answer also waits out.
class LoopLag {
 public:
  explicit LoopLag(vessa::App& app) : app_(app), thread_([this] { run(); }) {}
  ~LoopLag() {
    stop_ = true;
    thread_.join();
    // Posted probes still queued refer to this object.
    while (pending_.load() > 0) g_main_context_iteration(nullptr, TRUE);
  }
  std::vector<double> lags_ms() {
    std::lock_guard lock(mutex_);
    return lags_;
  }

 private:
  void run() {
    while (!stop_) {
      const auto posted = Clock::now();
      ++pending_;
      app_.post([this, posted] {
        const std::chrono::duration<double, std::milli> lag = Clock::now() - posted;
        {
          std::lock_guard lock(mutex_);
          lags_.push_back(lag.count());
        }
        --pending_;
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  vessa::App& app_;
  std::atomic<bool> stop_{false};
  std::atomic<int> pending_{0};
  std::mutex mutex_;
  std::vector<double> lags_;
  std::thread thread_;
};

struct Spread {
  std::size_t count = 0;
  double p50 = 0;
  double p99 = 0;
  double max = 0;
};

Spread spread(std::vector<double> values) {
  Spread s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  const auto at = [&](double q) {
    return values[std::min(values.size() - 1,
                           static_cast<std::size_t>(q * static_cast<double>(values.size())))];
  };
  s.count = values.size();
  s.p50 = at(0.50);
  s.p99 = at(0.99);
  s.max = values.back();
  return s;
}

double main_thread_cpu_s() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  const auto s = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

long vm_hwm_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

bool same_bytes(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::ifstream left(a, std::ios::binary);
  std::ifstream right(b, std::ios::binary);
  if (!left || !right) return false;
  std::vector<char> x(1 << 20);
  std::vector<char> y(1 << 20);
  while (left && right) {
    left.read(x.data(), static_cast<std::streamsize>(x.size()));
    right.read(y.data(), static_cast<std::streamsize>(y.size()));
    if (left.gcount() != right.gcount() ||
        !std::equal(x.begin(), x.begin() + left.gcount(), y.begin())) {
      return false;
    }
  }
  return left.eof() && right.eof();
}

int parse_count(const char* text, const char* name, int min) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < min || value > 100000) {
    die(std::string(name) + " must be a whole number from " + std::to_string(min));
  }
  return static_cast<int>(value);
}

Options parse_options(int argc, char** argv) {
  Options options;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--commands" && has_value) {
      options.commands = parse_count(argv[++i], "--commands", 0);
    } else if (arg == "--downloads" && has_value) {
      options.downloads = parse_count(argv[++i], "--downloads", 0);
    } else if (arg == "--timeout" && has_value) {
      options.timeout_s = parse_count(argv[++i], "--timeout", 1);
    } else if (arg == "--timeline") {
      options.timeline = true;
    } else if (!arg.starts_with("-")) {
      positional.push_back(arg);
    } else {
      positional.clear();
      break;
    }
  }
  if (positional.size() != 3) {
    std::fprintf(stderr,
                 "usage: %s URL SERVED_FILE OUT_DIR [options]   (under an X display)\n"
                 "  URL           the served file on a loopback server\n"
                 "  SERVED_FILE   the same file on disk, to compare each download with\n"
                 "  OUT_DIR       where the downloads go (emptied of f*.bin first)\n"
                 "  --commands N  run_command calls in flight (default 1000)\n"
                 "  --downloads N download_file calls in flight (default 100)\n"
                 "  --timeout S   give up after S seconds (default 300)\n"
                 "  --timeline    print the page's progress once a second\n",
                 argv[0]);
    std::exit(2);
  }
  options.url = positional[0];
  options.served = positional[1];
  options.out_dir = positional[2];
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  const auto size = std::filesystem::file_size(options.served);
  for (int d = 0; d < options.downloads; ++d) {
    std::filesystem::remove(std::filesystem::path(options.out_dir) /
                            ("f" + std::to_string(d) + ".bin"));
  }
  vessa::App& app = harness::app();
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const std::string data_dir = data_home != nullptr ? data_home : "";

  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) die("cannot read /proc/self/exe");
  exe[n] = '\0';
  const std::string exe_dir = std::filesystem::path(exe).parent_path().string();

  // The busy page is the main window's: the access policy lets only its
  // pages listen to events.
  auto busy = harness::open_window("main", "vessa://localhost/", false);
  auto quiet = harness::open_window("probe", "vessa://localhost/", false);
  if (!busy || !quiet) die("the application page did not load");
  WebKitWebView* busy_view = vessa::gtk::web_view(busy->webview());
  WebKitWebView* quiet_view = vessa::gtk::web_view(quiet->webview());

  std::string probe = kProbe;
  probe.replace(probe.find("EXPECTED"), 8, json(exe_dir).dump());
  // A few calls before the load, so the figures leave out the first call's
  // warm-up.
  run_in_page(
      quiet_view,
      "for (let i = 0; i < 50; i++) await window.__vessaIpc.invoke('get_exe_dir'); return true;",
      30);

  std::string load = kLoad;
  const json args = {options.commands, options.downloads, size,
                     options.url,      options.out_dir,   options.timeline};
  load.replace(load.find("ARGS"), 4, args.dump());

  std::optional<NativeCount> native;
  native.emplace(app);
  const long hwm_before = vm_hwm_kib();
  const double cpu_before = main_thread_cpu_s();
  std::optional<LoopLag> loop_lag;
  loop_lag.emplace(app);
  run_in_page(quiet_view, probe, 30);
  const auto started = Clock::now();
  const json page = run_in_page(busy_view, load, options.timeout_s);
  const std::chrono::duration<double> wall = Clock::now() - started;
  run_in_page(quiet_view, "window.__probeStop = true; return true;", 30);
  const json probed = run_in_page(quiet_view, "return await window.__probeDone;", 30);
  const double cpu = main_thread_cpu_s() - cpu_before;
  const std::vector<double> lags = loop_lag->lags_ms();
  loop_lag.reset();
  // Lets the native listener take the last batch.
  harness::pump_for(std::chrono::milliseconds(200));
  const std::map<std::string, std::uint64_t> emitted = native->counts();
  const bool native_dropped = native->dropped();
  native.reset();

  std::vector<std::string> problems;
  if (native_dropped) problems.push_back("the event hub dropped the native listener");
  if (page["wrongAnswers"] != 0) {
    problems.push_back(page["wrongAnswers"].dump() +
                       " wrong answers, first: " + page["firstWrong"].dump());
  }
  if (page["strays"] != 0) problems.push_back(page["strays"].dump() + " events of unknown files");
  if (probed["failures"] != 0) {
    problems.push_back(probed["failures"].dump() +
                       " get_exe_dir answers wrong, first: " + probed["firstFailure"].dump());
  }
  std::uint64_t page_events = 0;
  std::uint64_t sent_events = 0;
  int bad_files = 0;
  for (int d = 0; d < options.downloads; ++d) {
    const std::string id = "f" + std::to_string(d);
    const json& f = page["perFile"][id];
    const std::uint64_t got = f[0].get<std::uint64_t>();
    const auto found = emitted.find(id);
    const std::uint64_t sent = found == emitted.end() ? 0 : found->second;
    page_events += got;
    sent_events += sent;
    std::string why;
    if (got != sent)
      why += " page got " + std::to_string(got) + " of " + std::to_string(sent) + " events;";
    if (f[1] != size) why += " last event at " + f[1].dump() + " bytes;";
    if (f[2] != 0) why += " " + f[2].dump() + " events out of order;";
    if (f[3] != 0) why += " " + f[3].dump() + " events with a wrong total;";
    if (!same_bytes(options.served, std::filesystem::path(options.out_dir) / (id + ".bin"))) {
      why += " the file differs from the served one;";
    }
    if (!why.empty() && ++bad_files <= 5) problems.push_back(id + ":" + why);
  }
  if (bad_files > 5) problems.push_back(std::to_string(bad_files - 5) + " more files wrong");

  const json& times = probed["times"];
  const Spread latency = spread(times.get<std::vector<double>>());
  const Spread lag = spread(lags);
  std::printf(
      "load: %d run_command + %d download_file of %.1f MiB, page listening to every event\n",
      options.commands, options.downloads, static_cast<double>(size) / (1 << 20));
  std::printf("all answered after %.2f s, last event after %.2f s (wall %.2f s)\n",
              page["answered"].get<double>() / 1000, page["lastEvent"].get<double>() / 1000,
              wall.count());
  std::printf("progress events: %llu sent, %llu reached the page\n",
              static_cast<unsigned long long>(sent_events),
              static_cast<unsigned long long>(page_events));
  std::printf(
      "get_exe_dir from a second page: %zu calls, median %.2f ms, p99 %.2f ms, max %.2f ms\n",
      latency.count, latency.p50, latency.p99, latency.max);
  std::printf(
      "main-loop lag (posted every 2 ms): %zu samples, median %.2f ms, p99 %.2f ms, max %.2f ms\n",
      lag.count, lag.p50, lag.p99, lag.max);
  std::printf("main thread CPU during the load: %.2f s; peak RSS growth %.1f MiB\n", cpu,
              static_cast<double>(vm_hwm_kib() - hwm_before) / 1024);
  if (options.timeline) {
    std::printf("timeline (s, MiB reported to the page, files complete):\n");
    for (const json& s : page["samples"]) {
      std::printf("  %6.1f %9.1f %4d\n", s[0].get<double>() / 1000, s[1].get<double>() / (1 << 20),
                  s[2].get<int>());
    }
  }
  json line = {{"ok", problems.empty()},
               {"answered_s", page["answered"].get<double>() / 1000},
               {"last_event_s", page["lastEvent"].get<double>() / 1000},
               {"probe_calls", latency.count},
               {"probe_p50_ms", latency.p50},
               {"probe_p99_ms", latency.p99},
               {"probe_max_ms", latency.max},
               {"lag_p99_ms", lag.p99},
               {"lag_max_ms", lag.max},
               {"main_cpu_s", cpu},
               {"events_sent", sent_events},
               {"events_page", page_events}};
  std::printf("result %s\n", line.dump().c_str());
  for (const std::string& problem : problems) std::fprintf(stderr, "FAILED: %s\n", problem.c_str());

  busy.reset();
  quiet.reset();
  harness::close_all_windows();
  for (int d = 0; d < options.downloads; ++d) {
    std::filesystem::remove(std::filesystem::path(options.out_dir) /
                            ("f" + std::to_string(d) + ".bin"));
  }
  if (data_dir.starts_with("/tmp/morvane-gui-test-")) {
    std::error_code ignored;
    std::filesystem::remove_all(data_dir, ignored);
  }
  return problems.empty() ? 0 : 1;
}
