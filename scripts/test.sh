#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test: the whole
# suite under a virtual display, then the non-GUI tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
jobs=$(nproc)

echo "== format check"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

cmake -S . -B build/ci -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANE_WERROR=ON >/dev/null
cmake --build build/ci -j "$jobs"
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DMORVANE_WERROR=ON \
  -DMORVANE_SANITIZE=ON -DMORVANE_GUI=OFF >/dev/null
cmake --build build/sanitize -j "$jobs"


echo "== all tests (GUI tests under Xvfb with openbox)"
scripts/with-display.sh ctest --test-dir build/ci --output-on-failure --timeout 300

echo "== non-GUI tests under ASan+UBSan"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/sanitize --output-on-failure -L unit --timeout 300
scripts/package-test.sh
