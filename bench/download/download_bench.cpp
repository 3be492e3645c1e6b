// Downloads one URL with the application's download engine and prints one
// line of JSON: the time taken, the progress events, and the process's
// resident memory before the download and at its peak during it.
//
//   download_bench engine URL PATH   events counted by the callback alone
//   download_bench hub URL PATH      events emitted as the command does, into
//                                    an event hub drained by a listener that
//                                    serialises every batch, like the bridge
#include <vessa/events.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "command/download.h"

namespace {

using Clock = std::chrono::steady_clock;

// A field of /proc/self/status, in KiB; -1 when it cannot be read.
long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Makes VmHWM start again from the present resident size, so that it shows
// the peak of the download alone.
bool reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// Stands in for a page: takes every batch the hub has, as one long poll at a
// time, and serialises it as the bridge does before it reaches the page.
class Listener {
 public:
  explicit Listener(vessa::EventHub& hub) : hub_(hub) {
    hub_.listen("bench", "channel", "download_progress");
    thread_ = std::thread([this] { drain(); });
  }
  // Waits for the end mark; returns the progress events seen.
  std::uint64_t finish() {
    hub_.emit("download_progress", nullptr);
    thread_.join();
    return events_;
  }
  std::uint64_t serialised_bytes() const { return bytes_; }

 private:
  void drain() {
    for (;;) {
      auto woken = std::make_shared<std::promise<void>>();
      std::future<void> arrived = woken->get_future();
      hub_.poll("bench", "channel", [woken] { woken->set_value(); });
      arrived.get();
      const std::string text = hub_.take("bench", "channel");
      bytes_ += text.size();
      const nlohmann::json events = nlohmann::json::parse(text);
      for (const auto& event : events) {
        if (event["payload"].is_null()) return;
        ++events_;
      }
    }
  }

  vessa::EventHub& hub_;
  std::thread thread_;
  std::uint64_t events_ = 0;
  std::uint64_t bytes_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::string(argv[1]) != "engine" && std::string(argv[1]) != "hub")) {
    std::cerr << "usage: download_bench engine|hub URL PATH\n";
    return 2;
  }
  const std::string mode = argv[1];
  vessa::EventHub hub;
  std::unique_ptr<Listener> listener;
  if (mode == "hub") listener = std::make_unique<Listener>(hub);

  std::uint64_t callbacks = 0;
  std::uint64_t downloaded = 0;
  auto on_chunk = [&](std::uint64_t so_far, std::uint64_t total) -> vessa::Result<void> {
    ++callbacks;
    downloaded = so_far;
    if (listener) {
      hub.emit_paced("download_progress",
                     morvane::command::progress_payload("bench", so_far, total));
    }
    return {};
  };

  const long before = status_kib("VmRSS");
  const bool peak_reset = reset_peak();
  const auto start = Clock::now();
  const vessa::Result<void> result = morvane::command::download_file(argv[2], argv[3], on_chunk);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const long peak = status_kib("VmHWM");
  const std::uint64_t delivered = listener ? listener->finish() : callbacks;

  nlohmann::ordered_json line = {
      {"mode", mode},
      {"ok", result.ok()},
      {"error", result.ok() ? "" : result.error()},
      {"seconds", seconds},
      {"bytes", downloaded},
      {"events", delivered},
      {"chunks", callbacks},
      {"serialised_bytes", listener ? listener->serialised_bytes() : 0},
      {"rss_before_kib", before},
      {"rss_peak_kib", peak_reset ? peak : -1},
  };
  std::cout << line.dump() << std::endl;
  return result.ok() ? 0 : 1;
}
