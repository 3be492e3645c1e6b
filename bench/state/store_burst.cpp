// A burst of window-state sets, as a window being dragged produces them,
// made back to back from one thread that stands for the main thread. What
// matters to the user is that the main thread never waits on the disk and
// that the burst ends in a single file write; one synchronous save() of the
// same content, timed in the same run, gives a scale for the burst's cost.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "median.h"
#include "vessa/store.h"

namespace {

using bench::median;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

int usage() {
  std::fprintf(stderr, "usage: bench_store_burst [--sets N] [--saves N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long sets = 10000;
  long saves = 20;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--sets" || arg == "--saves") && i + 1 < argc) {
      const long value = std::strtol(argv[++i], nullptr, 10);
      if (value <= 0) return usage();
      (arg == "--sets" ? sets : saves) = value;
    } else {
      return usage();
    }
  }

  std::string dir_template = (fs::temp_directory_path() / "morvane-store-burst-XXXXXX").string();
  if (!mkdtemp(dir_template.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = dir_template;
  const fs::path file = dir / "app_data.json";

  int status = 0;
  {
    auto store = vessa::Store::open(file);

    // Every call is timed on its own so that a rare slow set (a lock held by
    // the writer thread, a thread start) shows in the maximum; the clock
    // reads cost a few tens of nanoseconds each and are part of the total.
    std::vector<double> per_set;
    per_set.reserve(static_cast<std::size_t>(sets));
    const auto burst_start = Clock::now();
    for (long i = 0; i < sets; ++i) {
      const int x = static_cast<int>(i % 1900);
      nlohmann::json value =
          i % 2 == 0 ? nlohmann::json{{"x", x}, {"y", x / 2}}
                     : nlohmann::json{{"width", 800 + x % 400}, {"height", 600 + x % 300}};
      const auto t0 = Clock::now();
      store->set(i % 2 == 0 ? "window_position" : "window_size", std::move(value));
      per_set.push_back(micros(Clock::now() - t0));
    }
    const double burst_us = micros(Clock::now() - burst_start);
    const double set_sum_us = [&] {
      double s = 0;
      for (double v : per_set) s += v;
      return s;
    }();
    const double set_max_us = *std::max_element(per_set.begin(), per_set.end());
    const double set_median_us = median(per_set);

    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto burst_writes = store->writes();
    std::error_code ec;
    const auto size = fs::file_size(file, ec);

    std::vector<double> save_times;
    for (long i = 0; i < saves; ++i) {
      const auto t0 = Clock::now();
      auto result = store->save();
      save_times.push_back(micros(Clock::now() - t0));
      if (!result) {
        std::fprintf(stderr, "save() failed\n");
        status = 1;
        break;
      }
    }
    const double save_median_us = save_times.empty() ? 0 : median(save_times);

    std::printf("store burst: %ld sets alternating window_position / window_size, one thread\n",
                sets);
    std::printf("  file writes after the burst + 300 ms : %zu   (goal: 1)\n", burst_writes);
    std::printf("  file content                         : %s bytes\n",
                ec ? "missing" : std::to_string(size).c_str());
    std::printf("  burst, wall time                     : %10.1f us\n", burst_us);
    std::printf("  time inside set(), summed            : %10.1f us\n", set_sum_us);
    std::printf("  set(), median / max                  : %10.3f us / %.1f us\n", set_median_us,
                set_max_us);
    std::printf("reference: one synchronous save() of the same store (median of %zu)\n",
                save_times.size());
    std::printf("  save()                               : %10.1f us\n", save_median_us);
    if (save_median_us > 0) {
      std::printf("  ratio burst wall time / one save()   : %10.2f\n", burst_us / save_median_us);
      std::printf("  ratio one set() median / one save()  : %10.5f\n",
                  set_median_us / save_median_us);
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
