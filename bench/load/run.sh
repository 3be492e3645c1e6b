#!/usr/bin/env bash
# The main thread under load: bench_load (a local page with 1,000
# run_command and 100 download_file calls in flight, a second page timing
# get_exe_dir) against files served by nginx on loopback, several runs in a
# row. It prints figures only; it judges nothing.
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

usage() {
  cat <<EOF
usage: bench/load/run.sh [options]
  -n, --runs N        runs of the load (default 5)
  --commands N        run_command calls in flight (default 1000)
  --downloads N       download_file calls in flight (default 100)
  --size-mib N        size of each download in MiB (default 20)
  --timeout S         a run that has not finished after S seconds counts as
                      stalled and ends the benchmark (default 300)
  --build-dir DIR     build directory (default $repo/build/bench-release,
                      configured as a Release build with MORVANE_BENCH=ON)
  --no-build          run what is already built
  --out-dir DIR       where the downloads are written (default: the temporary
                      directory)
  --limit-rate R      nginx's limit_rate per download (e.g. 2m): small chunks
                      and many events, as on a real network (default: none)
  --timeline          print each run's progress once a second
  --keep              keep the temporary directory
EOF
}

runs=5
commands=1000
downloads=100
size_mib=20
timeout=300
build_dir=$repo/build/bench-release
build=1
out_dir=
timeline=()
limit_rate=0
keep=0
while (($#)); do
  case $1 in
    -n|--runs) runs=$2; shift 2 ;;
    --commands) commands=$2; shift 2 ;;
    --downloads) downloads=$2; shift 2 ;;
    --size-mib) size_mib=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    --out-dir) out_dir=$2; shift 2 ;;
    --limit-rate) limit_rate=$2; shift 2 ;;
    --timeline) timeline=(--timeline); shift ;;
    --keep) keep=1; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
done
for value in "$runs" "$size_mib" "$timeout"; do
  [[ $value =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: counts must be positive integers" >&2; exit 2; }
done
[[ $limit_rate =~ ^[0-9]+[kKmM]?$ ]] || { echo "run.sh: --limit-rate takes a number with k or m" >&2; exit 2; }
for value in "$commands" "$downloads"; do
  [[ $value =~ ^[0-9]+$ ]] || { echo "run.sh: call counts must be whole numbers" >&2; exit 2; }
done

find_nginx

driver=$build_dir/bench/load/bench_load
if ((build)); then
  bench_configure_release "$build_dir"
  cmake --build "$build_dir" --target bench_load -j "$(nproc)" >/dev/null
fi
[[ -x $driver ]] || { echo "run.sh: no $driver (needs MORVANE_GUI and MORVANE_TESTS)" >&2; exit 1; }
note_build_type "$build_dir"

work=$(mktemp -d "${TMPDIR:-/tmp}/morvane-load-bench.XXXXXX")
nginx_pid=
cleanup() {
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  if ((keep)); then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

mkdir -p "$work/out"
write_served_file "$work" file.bin "$size_mib"

# Every download holds a connection of its own.
start_nginx "$work" file.bin 1024 "limit_rate $limit_rate;"

out=${out_dir:-$work/out}
results=$work/results.txt
: >"$results"
echo "== $commands run_command + $downloads download_file of $size_mib MiB (limit_rate $limit_rate), $runs runs ($build_dir)"
for ((i = 1; i <= runs; i++)); do
  echo "== run $i of $runs"
  # A virtual display that is slow to come up on a busy machine is tried
  # again; nothing else is.
  for attempt in 1 2 3; do
    if "$repo/scripts/with-display.sh" "$driver" "$url" "$work/www/file.bin" "$out" \
        --commands "$commands" --downloads "$downloads" --timeout "$timeout" "${timeline[@]}" \
        2>&1 | tee "$work/run-$i.log"; then
      break
    fi
    grep -q 'Xvfb did not start' "$work/run-$i.log" && ((attempt < 3)) && continue
    echo "run.sh: run $i failed (see above)" >&2
    exit 1
  done
  grep '^result ' "$work/run-$i.log" | cut -d' ' -f2- >>"$results"
done

python3 - "$results" <<'EOF'
import json, statistics, sys

rows = [json.loads(line) for line in open(sys.argv[1])]
print()
print(f"{'run':<5}{'finished s':>11}{'calls':>7}{'p50 ms':>8}{'p99 ms':>8}{'max ms':>8}"
      f"{'lag p99':>9}{'lag max':>9}{'main CPU s':>11}{'events':>9}")
for i, r in enumerate(rows, 1):
    print(f"{i:<5}{r['last_event_s']:>11.2f}{r['probe_calls']:>7}{r['probe_p50_ms']:>8.2f}"
          f"{r['probe_p99_ms']:>8.2f}{r['probe_max_ms']:>8.1f}{r['lag_p99_ms']:>9.2f}"
          f"{r['lag_max_ms']:>9.1f}{r['main_cpu_s']:>11.2f}{r['events_page']:>9}")
med = lambda key: statistics.median(r[key] for r in rows)
print(f"{'med':<5}{med('last_event_s'):>11.2f}{'':>7}{med('probe_p50_ms'):>8.2f}"
      f"{med('probe_p99_ms'):>8.2f}{med('probe_max_ms'):>8.1f}{med('lag_p99_ms'):>9.2f}"
      f"{med('lag_max_ms'):>9.1f}{med('main_cpu_s'):>11.2f}")
print(f"worst: p99 {max(r['probe_p99_ms'] for r in rows):.2f} ms, "
      f"max {max(r['probe_max_ms'] for r in rows):.1f} ms (goals: p99 <= 10 ms, max <= 50 ms)")
print()
print("p50/p99/max: round trip of get_exe_dir from a second page, one call after another")
print("lag: how late the main loop ran work posted to it every 2 ms")
print("events: progress events the busy page received, each checked against the")
print("  application's own count, in order, with every file compared byte for byte")
EOF
