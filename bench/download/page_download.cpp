// download_file called from the application's own page in a real web view,
// the page listening to every download_progress event: the whole way a
// download takes in the application. Needs an X display (run it under
// scripts/with-display.sh). Prints one line of JSON like download_bench:
// the time until the answer and until the last event reached the page, the
// events the page received, and the resident memory of this process and of
// WebKit's web processes before the download and at their peak during it.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using nlohmann::json;

long status_kib(const std::string& pid, const std::string& field) {
  std::ifstream status("/proc/" + pid + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Starts VmHWM again from the present resident size.
void reset_peak(const std::string& pid) {
  std::ofstream("/proc/" + pid + "/clear_refs") << "5";
}

// WebKit's web processes started by this one, directly or through a sandbox.
std::vector<std::string> web_processes() {
  std::map<std::string, std::string> parent_of;
  std::map<std::string, std::string> name_of;
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(proc)) {
      const std::string pid = entry->d_name;
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat("/proc/" + pid + "/stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      const auto open = line.find('(');
      const auto close = line.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      name_of[pid] = line.substr(open + 1, close - open - 1);
      std::string state;
      std::string ppid;
      std::istringstream(line.substr(close + 2)) >> state >> ppid;
      parent_of[pid] = ppid;
    }
    ::closedir(proc);
  }
  const std::string self = std::to_string(::getpid());
  std::vector<std::string> found;
  for (const auto& [pid, name] : name_of) {
    if (name.rfind("WebKitWebProces", 0) != 0) continue;
    for (std::string up = parent_of[pid]; !up.empty() && up != "0"; up = parent_of[up]) {
      if (up == self) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

const char kDownload[] = R"js((async () => {
  const size = SIZE;
  let events = 0, last = 0, disorder = 0, total = -1, reachedEnd;
  const end = new Promise((resolve) => { reachedEnd = resolve; });
  const id = await window.__vessaIpc.listen("download_progress", (e) => {
    const p = e.payload;
    if (p.fileId !== "page-bench") return;
    events++;
    if (p.downloaded <= last) disorder++;
    last = p.downloaded;
    total = p.total;
    if (last === size) reachedEnd();
  });
  const start = performance.now();
  let error = null;
  try {
    await window.__vessaIpc.invoke("download_file", { url: URL, savePath: SAVE_PATH, fileId: "page-bench" });
  } catch (e) {
    error = String(e);
  }
  const answered = performance.now() - start;
  await Promise.race([end, new Promise((resolve) => setTimeout(resolve, 30000))]);
  const lastEvent = performance.now() - start;
  await window.__vessaIpc.unlisten(id);
  return { answered, lastEvent, events, last, total, disorder, error };
})())js";

std::string with(std::string text, const std::string& name, const json& value) {
  return text.replace(text.find(name), name.size(), value.dump());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s URL PATH SIZE_BYTES   (under an X display)\n", argv[0]);
    return 2;
  }
  harness::app();
  auto window = harness::open_window("main", "vessa://localhost/", false);
  if (!window) {
    std::fprintf(stderr, "the application page did not load\n");
    return 1;
  }
  const std::string self = std::to_string(::getpid());
  const std::vector<std::string> webs = web_processes();
  long web_before = 0;
  for (const auto& pid : webs) web_before += status_kib(pid, "VmRSS");
  const long before = status_kib(self, "VmRSS");
  reset_peak(self);
  for (const auto& pid : webs) reset_peak(pid);

  std::string script = with(kDownload, "SIZE", std::stoull(argv[3]));
  script = with(script, "URL", argv[1]);
  script = with(script, "SAVE_PATH", argv[2]);
  const json outcome = harness::eval_promise(window->webview(), script, std::chrono::minutes(10));

  const long peak = status_kib(self, "VmHWM");
  long web_peak = 0;
  for (const auto& pid : webs) web_peak += status_kib(pid, "VmHWM");
  if (!outcome.contains("ok")) {
    std::fprintf(stderr, "the page failed: %s\n", outcome.dump().c_str());
    return 1;
  }
  const json& page = outcome["ok"];
  const bool ok = page["error"].is_null() && page["disorder"] == 0;
  json line = json::object();
  line["mode"] = "page";
  line["ok"] = ok;
  line["error"] = page["error"].is_null() ? "" : page["error"].get<std::string>();
  line["seconds"] = page["lastEvent"].get<double>() / 1000;
  line["answered_seconds"] = page["answered"].get<double>() / 1000;
  line["bytes"] = page["last"];
  line["events"] = page["events"];
  line["out_of_order"] = page["disorder"];
  line["rss_before_kib"] = before;
  line["rss_peak_kib"] = peak;
  line["web_processes"] = webs.size();
  line["web_rss_before_kib"] = web_before;
  line["web_rss_peak_kib"] = web_peak;
  std::printf("%s\n", line.dump().c_str());
  window.reset();
  harness::close_all_windows();
  return ok ? 0 : 1;
}
