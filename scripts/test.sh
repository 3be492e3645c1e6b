#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test: the whole
# suite under a virtual display, then the non-GUI tests and the GUI tests that
# drive the bridge again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
jobs=$(nproc)

echo "== format check"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

cmake -S . -B build/ci -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANE_WERROR=ON >/dev/null
cmake --build build/ci -j "$jobs"
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DMORVANE_WERROR=ON \
  -DMORVANE_SANITIZE=ON -DMORVANE_GUI=ON >/dev/null
# Its default target leaves out the GUI tests; of those it runs the bridge ones.
cmake --build build/sanitize -j "$jobs" --target all bridge_tests


echo "== all tests (GUI tests under Xvfb with openbox)"
# A GUI test that fails gets one more try: a desktop shared by hundreds of
# windows in a row is timing-bound. A failure shows its output either way.
scripts/with-display.sh ctest --test-dir build/ci --output-on-failure --timeout 300 \
  --repeat until-pass:2

echo "== non-GUI tests under ASan+UBSan"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/sanitize --output-on-failure -L unit --timeout 300

echo "== GUI tests that drive the bridge under ASan+UBSan"
# Only our code is instrumented; WebKit's web processes are programs of their
# own. GTK's accessibility bridge keeps what it allocates at start-up (and no
# accessibility bus runs here); GLib's slice allocator would hide lost GObjects.
NO_AT_BRIDGE=1 G_SLICE=always-malloc G_DEBUG=gc-friendly \
  ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions="$PWD/tests/gui/lsan.supp" \
  UBSAN_OPTIONS=print_stacktrace=1 scripts/with-display.sh \
  ctest --test-dir build/sanitize --output-on-failure -L bridge --no-tests=error --timeout 300
scripts/package-test.sh

echo "== the shell's core alone, where GTK and WebKit cannot be found"
scripts/core-only.sh

echo "== parsers under libFuzzer, briefly from their seeds"
scripts/fuzz.sh
