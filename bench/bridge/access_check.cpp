// What the access check adds to every bridge call, with the policy the
// application ships. The bridge runs it on the main thread before anything
// else, so its cost is paid once per round trip.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "description/policy.h"

namespace {

const vessa::AccessPolicy& policy() {
  static const vessa::AccessPolicy built = morvane::description::build_access_policy();
  return built;
}

// Origins as the engine puts them in the Origin header: scheme and host,
// no path.
const vessa::AccessPolicy::Origin kRemote{false, "https://app.example.com"};
const vessa::AccessPolicy::Origin kLocal{true, "vessa://localhost"};

void check(benchmark::State& state, std::string_view identifier, std::string_view window,
           const vessa::AccessPolicy::Origin& origin, bool expected) {
  const vessa::AccessPolicy& p = policy();
  if (p.allows(identifier, window, window, origin) != expected) {
    state.SkipWithError("the policy does not decide this case as expected");
    return;
  }
  for (auto _ : state) {
    // Opaque inputs keep the compiler from hoisting the check out of the loop.
    std::string_view id = identifier;
    std::string_view label = window;
    benchmark::DoNotOptimize(id);
    benchmark::DoNotOptimize(label);
    benchmark::DoNotOptimize(p.allows(id, label, label, origin));
  }
}

// The common remote case: the first remote grant ("https://*") matches.
void AllowedPluginFromHttps(benchmark::State& state) {
  check(state, "plugin:window|set_title", "main", kRemote, true);
}
BENCHMARK(AllowedPluginFromHttps);

// Not in the allowed list: one failed map lookup.
void RefusedPluginFromHttps(benchmark::State& state) {
  check(state, "plugin:window|set_fullscreen", "main", kRemote, false);
}
BENCHMARK(RefusedPluginFromHttps);

// An allowed identifier whose grants all fail on the window label, so every
// grant is tried: the slowest path through a listed identifier.
void AllowedPluginFromHttpsOtherWindow(benchmark::State& state) {
  check(state, "plugin:window|set_title", "other", kRemote, false);
}
BENCHMARK(AllowedPluginFromHttpsOtherWindow);

// Own commands are not listed: a local caller passes without a lookup.
void OwnCommandFromLocal(benchmark::State& state) {
  check(state, "get_exe_dir", "main", kLocal, true);
}
BENCHMARK(OwnCommandFromLocal);

// The bridge also classifies the Origin header once per call before the
// check; shown so the two can be added up.
void ClassifyOrigin(benchmark::State& state) {
  for (auto _ : state) {
    std::string_view origin = kRemote.url;
    benchmark::DoNotOptimize(origin);
    benchmark::DoNotOptimize(vessa::is_local_origin(origin));
  }
}
BENCHMARK(ClassifyOrigin);

}  // namespace

BENCHMARK_MAIN();
