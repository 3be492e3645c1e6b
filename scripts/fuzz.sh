#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang-14 under AddressSanitizer
# and UndefinedBehaviorSanitizer in build/fuzz, then runs each one, starting
# from its checked-in seeds, for the given number of seconds (default 20).
# Fails naming the target on any crash, leak, timeout or sanitizer report;
# the input that caused it is kept under build/fuzz/artifacts/<target>/.
# New corpus entries go to a temporary directory, so the checked-in corpus
# never changes.
#
#   scripts/fuzz.sh [seconds-per-target] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
shift || true
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "fuzz.sh: the time per target must be a whole number of seconds, not '$seconds'" >&2
  exit 2
fi

build=build/fuzz
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMORVANE_FUZZ=ON -DMORVANE_GUI=OFF -DMORVANE_TESTS=OFF -DMORVANE_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)"

if (($#)); then
  targets=("$@")
else
  targets=()
  for source in fuzz/*_fuzz.cpp; do
    name=$(basename "$source" .cpp)
    targets+=("$name")
  done
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Sanitizer reports end the run; a leak counts like a crash.
export ASAN_OPTIONS=detect_leaks=1:symbolize=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

failed=()
summary=()
for target in "${targets[@]}"; do
  binary=$build/fuzz/$target
  seeds=fuzz/corpus/${target%_fuzz}
  dict=fuzz/dict/${target%_fuzz}.dict
  if [[ ! -x $binary ]]; then
    echo "fuzz.sh: $target was not built ($binary is missing)" >&2
    failed+=("$target (not built)")
    continue
  fi
  if [[ ! -d $seeds ]]; then
    echo "fuzz.sh: $target has no seed corpus at $seeds" >&2
    failed+=("$target (no seeds)")
    continue
  fi
  artifacts=$build/artifacts/$target
  mkdir -p "$work/$target" "$artifacts"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
    -artifact_prefix="$artifacts/")
  [[ -f $dict ]] && options+=(-dict="$dict")

  echo "== fuzz $target for ${seconds} s"
  log=$work/$target.log
  status=0
  # The first directory receives new entries; the seeds are only read.
  "$binary" "${options[@]}" "$work/$target" "$seeds" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if ((status != 0)) || grep -qE 'runtime error:|ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|ERROR: libFuzzer' "$log"; then
    echo "fuzz.sh: $target FAILED (exit status $status); the end of its log:" >&2
    tail -n 60 "$log" >&2
    echo "fuzz.sh: the input that failed is in $artifacts/" >&2
    failed+=("$target")
    summary+=("$target: FAILED after ${runs:-?} executions")
    continue
  fi
  if [[ -z $runs ]]; then
    echo "fuzz.sh: $target printed no execution count; the end of its log:" >&2
    tail -n 20 "$log" >&2
    failed+=("$target (no stats)")
    continue
  fi
  summary+=("$target: $runs executions")
done

echo "== fuzz summary (${seconds} s per target)"
printf '  %s\n' "${summary[@]}"
if ((${#failed[@]})); then
  echo "fuzz.sh: failed: ${failed[*]}" >&2
  exit 1
fi
