#!/usr/bin/env bash
# Window-state benchmark: builds bench_store_burst (and the test launcher
# only when it is missing), then runs the store burst and the second-launch
# measurement one after the other. It prints figures only; it judges nothing.
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

usage() {
  cat <<EOF
usage: bench/state/run.sh [options]
  --build-dir DIR   default \$MORVANE_BUILD_DIR, else $repo/build
  --jobs N          build jobs (default 1)
  --no-build        run what is already built
  -n, --runs N      second launches (default 10)
  --sets N          sets in the store burst (default 10000)
EOF
}

build_dir=${MORVANE_BUILD_DIR:-$repo/build}
jobs=1
build=1
runs=10
sets=10000
while (($#)); do
  case $1 in
    --build-dir) build_dir=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    -n|--runs) runs=$2; shift 2 ;;
    --sets) sets=$2; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
done

app=$build_dir/tests/gui/morvane-test-app
if ((build)); then
  bench_configure "$build_dir"
  targets=(--target bench_store_burst)
  [[ -x $app ]] || targets+=(--target morvane-test-app)
  cmake --build "$build_dir" "${targets[@]}" -j"$jobs" >/dev/null
fi

"$build_dir/bench/state/bench_store_burst" --sets "$sets"
echo
"$here/second_launch.sh" -n "$runs" --app "$app"
