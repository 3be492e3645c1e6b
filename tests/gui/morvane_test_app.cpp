// The real application with its start URL replaced, so that tests and
// benchmarks can point it at a loopback server. Not installed.
//   morvane-test-app --url URL [--fail-description]
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "description/description.h"
#include "run.h"
#include "utils/window_description.h"

int main(int argc, char** argv) {
  std::string url;
  bool fail_description = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--url") == 0 && i + 1 < argc) {
      url = argv[++i];
    } else if (std::strcmp(argv[i], "--fail-description") == 0) {
      fail_description = true;
    } else {
      std::fprintf(stderr, "usage: %s --url URL [--fail-description]\n", argv[0]);
      return 2;
    }
  }
  vessa::WindowConfig main_window = morvane::utils::main_window_config();
  if (!url.empty()) main_window.url = url;

  morvane::Launch launch;
  launch.main_window = std::move(main_window);
  if (fail_description) {
    launch.describe = []() -> vessa::AppDescription {
      throw std::runtime_error("asset table is damaged");
    };
  }
  return morvane::run_with(std::move(launch));
}
