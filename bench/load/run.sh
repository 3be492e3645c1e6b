#!/usr/bin/env bash
# The main thread under load: bench_load (a local page with 1,000
# run_command and 100 download_file calls in flight, a second page timing
# get_exe_dir) against files served by nginx on loopback, several runs in a
# row. It prints figures only; it judges nothing.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)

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

as_root() { if ((EUID == 0)); then "$@"; else sudo "$@"; fi; }

nginx_bin=$(command -v nginx || true)
[[ -z $nginx_bin && -x /usr/sbin/nginx ]] && nginx_bin=/usr/sbin/nginx
if [[ -z $nginx_bin ]] || ! command -v curl >/dev/null; then
  echo "== installing nginx-light and curl"
  as_root apt-get update -qq
  as_root apt-get install -y -qq nginx-light curl >/dev/null ||
    as_root apt-get install -y -qq nginx curl >/dev/null
  nginx_bin=/usr/sbin/nginx
fi

driver=$build_dir/bench/load/bench_load
if ((build)); then
  if [[ ! -f $build_dir/CMakeCache.txt ]]; then
    cmake -S "$repo" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DMORVANE_BENCH=ON >/dev/null
  else
    cmake -S "$repo" -B "$build_dir" -DMORVANE_BENCH=ON >/dev/null
  fi
  cmake --build "$build_dir" --target bench_load -j "$(nproc)" >/dev/null
fi
[[ -x $driver ]] || { echo "run.sh: no $driver (needs MORVANE_GUI and MORVANE_TESTS)" >&2; exit 1; }
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build_dir/CMakeCache.txt" 2>/dev/null || true)
if [[ $build_type != Release && $build_type != RelWithDebInfo ]]; then
  echo "note: $build_dir is a '${build_type:-default}' build; figures of an optimised build differ" >&2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/morvane-load-bench.XXXXXX")
nginx_pid=
cleanup() {
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  if ((keep)); then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# nginx started as root hands its workers to an unprivileged user, which
# must be able to read the served file.
chmod 755 "$work"
mkdir -p "$work/www" "$work/logs" "$work/tmp" "$work/out"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/www/file.bin"
chmod 644 "$work/www/file.bin"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# Every download holds a connection of its own.
cat >"$work/nginx.conf" <<EOF
daemon off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/tmp/body;
  proxy_temp_path $work/tmp/proxy;
  fastcgi_temp_path $work/tmp/fastcgi;
  uwsgi_temp_path $work/tmp/uwsgi;
  scgi_temp_path $work/tmp/scgi;
  default_type application/octet-stream;
  limit_rate $limit_rate;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
  }
}
EOF
"$nginx_bin" -p "$work" -e "$work/logs/error.log" -c "$work/nginx.conf" &
nginx_pid=$!
url=http://127.0.0.1:$port/file.bin
for _ in $(seq 100); do
  curl -s -o /dev/null -r 0-0 "$url" && break
  sleep 0.1
done
curl -s -f -o /dev/null -r 0-0 "$url" || { echo "nginx did not come up" >&2; cat "$work/logs/error.log" >&2; exit 1; }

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
