#!/usr/bin/env bash
# Download benchmark: one large file served by nginx on loopback, fetched in
# turn by the curl command-line tool and by our download engine (through
# bench/download/download_bench, with and without an event listener, and
# through page_download_bench from the application's page in a real web
# view), runs interleaved so that drift in the machine's state hits every
# side alike.
# It prints figures and ratios only; it judges nothing.
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

usage() {
  cat <<EOF
usage: bench/download/run.sh [options]
  -n, --runs N        measured runs of each side (default 5)
  -w, --warmup N      unrecorded runs of each side first (default 1)
  --size-mib N        size of the served file in MiB (default 1024)
  --build-dir DIR     build directory holding bench/download/download_bench;
                      configured with MORVANE_BENCH=ON and the drivers built
                      in it (default \$MORVANE_BUILD_DIR, else
                      $repo/build/bench-release, a Release build of its own)
  --no-build          use the drivers already built there
  --out-dir DIR       where the downloads are written (default: the temporary
                      directory); /dev/shm takes the disk out of the figures
  --no-page           leave out the web-view side
  --keep              keep the temporary directory (served file, logs, raw figures)
EOF
}

runs=5
warmup=1
size_mib=1024
build_dir=${MORVANE_BUILD_DIR:-$repo/build/bench-release}
build=1
out_dir=
page=1
keep=0
while (($#)); do
  case $1 in
    -n|--runs) runs=$2; shift 2 ;;
    -w|--warmup) warmup=$2; shift 2 ;;
    --size-mib) size_mib=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --out-dir) out_dir=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    --no-page) page=0; shift ;;
    --keep) keep=1; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: --runs must be a positive integer" >&2; exit 2; }
[[ $warmup =~ ^[0-9]+$ ]] || { echo "run.sh: --warmup must be a non-negative integer" >&2; exit 2; }
[[ $size_mib =~ ^[1-9][0-9]*$ ]] ||
  { echo "run.sh: --size-mib must be a positive integer" >&2; exit 2; }

find_nginx

driver=$build_dir/bench/download/download_bench
page_driver=$build_dir/bench/download/page_download_bench
if ((build)); then
  [[ -f $build_dir/CMakeCache.txt ]] || echo "== configuring a Release build in $build_dir"
  bench_configure_release "$build_dir"
  echo "== building the drivers in $build_dir"
  cmake --build "$build_dir" --target download_bench -j "$(nproc)" >/dev/null
  # The web-view side needs a build with the GUI and the tests.
  if ((page)); then
    cmake --build "$build_dir" --target page_download_bench -j "$(nproc)" >/dev/null 2>&1 || true
  fi
fi
[[ -x $driver ]] || { echo "run.sh: no $driver" >&2; exit 1; }
if ((page)) && [[ ! -x $page_driver ]]; then
  echo "note: no $page_driver (needs MORVANE_GUI and MORVANE_TESTS); web-view side left out" >&2
  page=0
fi
note_build_type "$build_dir"
if grep -q '^MORVANE_SANITIZE:BOOL=ON' "$build_dir/CMakeCache.txt" 2>/dev/null; then
  echo "note: $build_dir is built with sanitizers; its figures mean little" >&2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/morvane-download-bench.XXXXXX")
nginx_pid=
out=
cleanup() {
  [[ -n $out ]] && rm -f "$out"
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  if ((keep)); then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

echo "== writing a ${size_mib} MiB file"
write_served_file "$work" big.bin "$size_mib"

start_nginx "$work" big.bin 64 "tcp_nopush on;"
echo "== nginx $("$nginx_bin" -v 2>&1 | sed 's/.*\///') on $url, sendfile on"

out=${out_dir:-$work}/morvane-download-bench-$$.bin
results=$work/results.txt
: >"$results"

# One download by one side; its figures go to $results when `record` is 1.
run_side() {
  local side=$1 record=$2 line
  rm -f "$out"
  sync
  case $side in
    curl)
      line=$(curl -s -o "$out" -w '{"mode":"curl","ok":true,"seconds":%{time_total},"bytes":%{size_download}}' "$url")
      ;;
    engine|hub)
      line=$("$driver" "$side" "$url" "$out") || { echo "$side failed: $line" >&2; exit 1; }
      ;;
    page)
      # A virtual display that is slow to come up on a busy machine is
      # tried again; nothing else is.
      local attempt
      for attempt in 1 2 3; do
        if line=$("$repo/scripts/with-display.sh" "$page_driver" "$url" "$out" \
            "$((size_mib * 1024 * 1024))" 2>"$work/page.err" | tail -n 1); then
          break
        fi
        grep -q 'Xvfb did not start' "$work/page.err" && ((attempt < 3)) && continue
        echo "page failed: $line" >&2
        cat "$work/page.err" >&2
        exit 1
      done
      ;;
  esac
  if ((record)); then
    echo "$line" >>"$results"
  elif ! cmp -s "$out" "$work/www/big.bin"; then
    echo "$side: the downloaded file differs from the served one" >&2
    exit 1
  fi
  rm -f "$out"
}

sides=(curl engine hub)
((page)) && sides+=(page)
for ((i = 0; i < warmup; i++)); do
  for side in "${sides[@]}"; do run_side "$side" 0; done
done
for ((i = 0; i < runs; i++)); do
  echo "== run $((i + 1)) of $runs"
  # Each round starts from another side, so none always runs first.
  for ((j = 0; j < ${#sides[@]}; j++)); do
    run_side "${sides[$(((i + j) % ${#sides[@]}))]}" 1
  done
done

python3 - "$results" "$size_mib" <<'EOF'
import json, statistics, sys

rows = [json.loads(line) for line in open(sys.argv[1])]
size = int(sys.argv[2]) * 1024 * 1024
by_mode = {}
for row in rows:
    by_mode.setdefault(row["mode"], []).append(row)

def mib_per_s(row):
    return row["bytes"] / row["seconds"] / (1 << 20)

for mode, mode_rows in by_mode.items():
    for row in mode_rows:
        if row["bytes"] != size:
            sys.exit(f"{mode}: downloaded {row['bytes']} bytes, not {size}")

curl_rate = statistics.median(mib_per_s(r) for r in by_mode["curl"])
names = {"curl": "curl -o", "engine": "engine", "hub": "engine + event hub",
         "page": "page in web view"}
print()
print(f"{'side':<20}{'median s':>10}{'MiB/s':>8}{'vs curl':>9}{'events':>9}"
      f"{'RSS before':>13}{'peak - before':>15}{'web peak - before':>19}")
for mode in ("curl", "engine", "hub", "page"):
    if mode not in by_mode:
        continue
    mode_rows = by_mode[mode]
    rate = statistics.median(mib_per_s(r) for r in mode_rows)
    seconds = statistics.median(r["seconds"] for r in mode_rows)
    line = f"{names[mode]:<20}{seconds:>10.3f}{rate:>8.0f}{rate / curl_rate:>9.1%}"
    if mode != "curl":
        events = statistics.median(r["events"] for r in mode_rows)
        before = max(r["rss_before_kib"] for r in mode_rows) / 1024
        growth = max(r["rss_peak_kib"] - r["rss_before_kib"] for r in mode_rows) / 1024
        line += f"{events:>9.0f}{before:>9.1f} MiB{growth:>11.1f} MiB"
    if mode == "page":
        web = max(r["web_rss_peak_kib"] - r["web_rss_before_kib"] for r in mode_rows) / 1024
        line += f"{web:>15.1f} MiB"
    print(line)
print()
print("vs curl: median throughput against curl's median (goal: at least 100 %)")
print("peak - before: largest growth of resident memory over any run (goal: within 32 MiB)")
print("events: progress events per download (engine: callbacks; hub: delivered to the")
print("  listener; page: received by the page's listener, all in order)")
print("page: time until the page has the last event; web peak: WebKit's web process")
EOF
