#!/usr/bin/env bash
# Start-up benchmark: our application against Debian's surf browser, both
# loading the same small page from a loopback server under one virtual
# display, runs alternating so that drift in the machine's state hits both.
# It prints figures and ratios only; it judges nothing.
set -euo pipefail
export LC_ALL=C  # EPOCHREALTIME and awk must agree on the decimal point

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)

usage() {
  cat <<EOF
usage: bench/startup/run.sh [options]
  -n, --runs N          measured runs of each program (default 5)
  -w, --warmup N        unrecorded runs of each program first (default 1)
  --app PATH            our launcher (default \$MORVANE_TEST_APP, else
                        BUILD_DIR/tests/gui/morvane-test-app)
  --build-dir DIR       build directory (default \$MORVANE_BUILD_DIR, else $repo/build)
  --surf PATH           the reference browser (default: surf on PATH)
  --settle SECONDS      wait after the page load before reading memory (default 3)
  --timeout SECONDS     give up on a window or page load after this (default 30)
  --keep                keep the temporary directory with the programs' logs
EOF
}

runs=${MORVANE_BENCH_RUNS:-5}
warmup=1
app=${MORVANE_TEST_APP:-}
build_dir=${MORVANE_BUILD_DIR:-$repo/build}
surf_bin=${SURF:-}
settle=3
timeout=
keep=0
while (($#)); do
  case $1 in
    -n|--runs) runs=$2; shift 2 ;;
    -w|--warmup) warmup=$2; shift 2 ;;
    --app) app=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --surf) surf_bin=$2; shift 2 ;;
    --settle) settle=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: --runs must be a positive integer" >&2; exit 2; }
[[ $warmup =~ ^[0-9]+$ ]] || { echo "run.sh: --warmup must be a non-negative integer" >&2; exit 2; }
[[ -z $timeout || $timeout =~ ^[1-9][0-9]*$ ]] ||
  { echo "run.sh: --timeout must be a positive integer" >&2; exit 2; }
[[ $settle =~ ^[0-9]+([.][0-9]+)?$ ]] || { echo "run.sh: --settle must be a number" >&2; exit 2; }

# The shipped binary always opens its built-in site, so no page load is ever
# seen with it; it still exercises the window and memory measurements.
no_url_support=0
if [[ -z $app ]]; then
  app=$build_dir/tests/gui/morvane-test-app
  if [[ ! -x $app && -x $build_dir/app/morvane ]]; then
    echo "run.sh: $app not built; falling back to $build_dir/app/morvane," \
      "which ignores the page URL: page-load figures will be missing" >&2
    app=$build_dir/app/morvane
    no_url_support=1
  fi
fi
[[ -x $app ]] || { echo "run.sh: no executable at $app (build it, or pass --app)" >&2; exit 1; }
app=$(realpath "$app")
[[ $(basename "$app") == morvane ]] && no_url_support=1
# Waiting the full default for a load that cannot come would only slow the run.
[[ -n $timeout ]] || { ((no_url_support)) && timeout=8 || timeout=30; }

install_missing() {
  local -a packages=()
  local entry command package
  for entry in Xvfb:xvfb openbox:openbox xdpyinfo:x11-utils xprop:x11-utils ps:procps \
    python3:python3 "${surf_bin:-surf}:surf"; do
    command=${entry%%:*} package=${entry##*:}
    command -v "$command" >/dev/null 2>&1 || packages+=("$package")
  done
  ((${#packages[@]})) || return 0
  local sudo=
  ((EUID == 0)) || sudo=sudo
  echo "run.sh: installing ${packages[*]}" >&2
  # An empty or stale package list makes the first attempt fail.
  $sudo apt-get install -y "${packages[@]}" >/dev/null 2>&1 ||
    { $sudo apt-get update >/dev/null && $sudo apt-get install -y "${packages[@]}" >/dev/null; }
}

if [[ -z ${MORVANE_STARTUP_BENCH_INNER:-} ]]; then
  install_missing
  surf_bin=$(command -v "${surf_bin:-surf}")
  export MORVANE_STARTUP_BENCH_INNER=1
  extra=()
  ((keep)) && extra+=(--keep)
  exec "$repo/scripts/with-display.sh" "$0" --runs "$runs" --warmup "$warmup" --app "$app" \
    --build-dir "$build_dir" --surf "$surf_bin" --settle "$settle" --timeout "$timeout" "${extra[@]}"
fi

# ---------------------------------------------------------------------------
# Inside the virtual display from here on.

work=$(mktemp -d /tmp/morvane-startup.XXXXXX)
server_pid=
declare -a live_pids=()

descendants_and_self() {
  ps -e -o pid=,ppid= | awk -v root="$1" '
    { parent[$1] = $2; order[NR] = $1 }
    END {
      keep[root] = 1; print root
      # Children may be listed before their parents; repeat until stable.
      do {
        grew = 0
        for (i = 1; i <= NR; i++) {
          p = order[i]
          if (!(p in keep) && (parent[p] in keep)) { keep[p] = 1; print p; grew = 1 }
        }
      } while (grew)
    }'
}

stop_tree() {
  local root=$1 pid
  local -a tree
  mapfile -t tree < <(descendants_and_self "$root")
  kill -TERM "$root" 2>/dev/null || true
  for _ in $(seq 1 50); do
    local alive=0
    for pid in "${tree[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    ((alive)) || break
    sleep 0.1
  done
  for pid in "${tree[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  wait "$root" 2>/dev/null || true
}

cleanup() {
  local pid
  for pid in "${live_pids[@]}"; do stop_tree "$pid"; done
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if ((keep)); then echo "logs kept in $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

# Bounded so that the server ends by itself even if this script is killed hard.
lifetime=$(( (runs + warmup) * 2 * (timeout * 2 + settle + 20) + 60 ))
python3 "$here/page_server.py" --port-file "$work/port" --log "$work/events.log" \
  --lifetime "$lifetime" &
server_pid=$!
for _ in $(seq 1 100); do [[ -s $work/port ]] && break; sleep 0.05; done
[[ -s $work/port ]] || { echo "run.sh: page server did not start" >&2; exit 1; }
port=$(<"$work/port")

elapsed_ms() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b - a) * 1000 }'; }

# Prints the first "load" stamp for the run, waiting until the deadline.
wait_for_load() {
  local run=$1 deadline=$2 pid=$3 kind id stamp
  while :; do
    if [[ -f $work/events.log ]]; then
      while read -r kind id stamp; do
        [[ $kind == load && $id == "$run" ]] && { echo "$stamp"; return 0; }
      done <"$work/events.log"
    fi
    kill -0 "$pid" 2>/dev/null || return 1
    awk -v d="$deadline" -v n="$EPOCHREALTIME" 'BEGIN { exit !(n < d) }' || return 1
    sleep 0.05
  done
}

pss_kib_of_tree() {
  local pid total=0 count=0 value
  for pid in $(descendants_and_self "$1"); do
    value=$(awk '/^Pss:/ { print $2; exit }' "/proc/$pid/smaps_rollup" 2>/dev/null) || continue
    [[ -n $value ]] || continue
    total=$((total + value)) count=$((count + 1))
  done
  echo "$total $count"
}

# Appends "KIND MAPPED_MS LOADED_MS PSS_KIB PROCESSES" to $work/results
# ("-" where a figure could not be taken) unless the run is a warm-up.
measure() {
  local kind=$1 index=$2 recorded=$3
  local run=$kind-$index profile=$work/profile-$kind-$index
  local url="http://127.0.0.1:$port/?run=$run"
  # A fresh profile per run: both programs start without caches or stored state.
  mkdir -p "$profile"/{home,data,cache,config}
  local -a command
  if [[ $kind == ours ]]; then command=("$app" --url "$url"); else command=("$surf_bin" "$url"); fi

  # FIFOs rather than a coprocess: bash drops a coprocess's descriptors as soon
  # as it exits, which can be before its last line has been read.
  rm -f "$work/watch.in" "$work/watch.out"
  mkfifo "$work/watch.in" "$work/watch.out"
  python3 "$here/watch_window.py" --timeout "$((timeout + 5))" <"$work/watch.in" >"$work/watch.out" &
  local watch_pid=$! to_watch from_watch ready=
  exec {to_watch}>"$work/watch.in" {from_watch}<"$work/watch.out"
  read -r -t 10 -u "$from_watch" ready || true
  [[ $ready == ready ]] || { echo "run.sh: window watcher did not start" >&2; exit 1; }

  local start=$EPOCHREALTIME
  env HOME="$profile/home" XDG_DATA_HOME="$profile/data" XDG_CACHE_HOME="$profile/cache" \
    XDG_CONFIG_HOME="$profile/config" "${command[@]}" >"$work/$run.log" 2>&1 &
  local pid=$!
  live_pids=("$pid")
  echo "$pid" >&"$to_watch"

  local mapped_stamp='' _window
  read -r -t "$((timeout + 10))" -u "$from_watch" mapped_stamp _window || true
  exec {to_watch}>&- {from_watch}<&-
  kill "$watch_pid" 2>/dev/null || true
  wait "$watch_pid" 2>/dev/null || true
  local mapped_ms=- loaded_ms=- pss=- procs=- load_stamp='' sample_at pss_mib=-
  [[ $mapped_stamp =~ ^[0-9.]+$ ]] && mapped_ms=$(elapsed_ms "$start" "$mapped_stamp")

  local deadline
  deadline=$(awk -v s="$start" -v t="$timeout" 'BEGIN { printf "%.6f", s + t }')
  if load_stamp=$(wait_for_load "$run" "$deadline" "$pid"); then
    loaded_ms=$(elapsed_ms "$start" "$load_stamp")
    sample_at=$(awk -v s="$load_stamp" -v d="$settle" 'BEGIN { printf "%.6f", s + d }')
  else
    sample_at=$EPOCHREALTIME
  fi
  if kill -0 "$pid" 2>/dev/null; then
    sleep "$(awk -v a="$sample_at" -v n="$EPOCHREALTIME" 'BEGIN { d = a - n; printf "%.3f", (d > 0 ? d : 0) }')"
    read -r pss procs < <(pss_kib_of_tree "$pid")
  fi
  local status=ok
  kill -0 "$pid" 2>/dev/null || status="exited early (log: $work/$run.log)"
  stop_tree "$pid"
  live_pids=()

  local note=
  ((recorded)) || note=" (warm-up)"
  [[ $loaded_ms == - ]] && ((no_url_support)) && [[ $kind == ours ]] && note+=" (binary ignores --url)"
  [[ $pss == - ]] || pss_mib=$(awk -v k="$pss" 'BEGIN { printf "%.1f", k / 1024 }')
  printf '  %-5s #%-2s  mapped %8s ms  loaded %8s ms  PSS %7s MiB in %s processes  %s%s\n' \
    "$kind" "$index" "$mapped_ms" "$loaded_ms" "$pss_mib" "$procs" "$status" "$note"
  ((recorded)) && echo "$kind $mapped_ms $loaded_ms $pss $procs" >>"$work/results"
  # Lets exiting processes release their memory and the disk go quiet.
  sleep 1
}

webkit_version=$(dpkg-query -W -f '${Version}' libwebkit2gtk-4.1-0 2>/dev/null || echo unknown)
surf_version=$(dpkg-query -W -f '${Version}' surf 2>/dev/null || echo unknown)
echo "Start-up benchmark: $runs runs each, alternating, after $warmup warm-up run(s) each"
echo "  page     http://127.0.0.1:$port/ (loopback), display $DISPLAY, $(nproc) cores"
echo "  ours     $app"
echo "  surf     $surf_bin ($surf_version)"
echo "  WebKitGTK $webkit_version; memory read ${settle}s after the page load"
echo

: >"$work/results"
for ((i = 1; i <= warmup + runs; i++)); do
  recorded=$((i > warmup))
  index=$((recorded ? i - warmup : i))
  [[ $recorded == 0 ]] && index=w$i
  measure ours "$index" "$recorded"
  measure surf "$index" "$recorded"
done

echo
awk -v ours_label="ours" '
  function sorted_stats(kind, column,    n, i, j, t, v) {
    n = 0
    for (i = 1; i <= rows; i++)
      if (kindof[i] == kind && value[i, column] != "-") v[++n] = value[i, column] + 0
    for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    count[kind, column] = n
    if (n == 0) { med[kind, column] = "-"; low[kind, column] = "-"; return }
    med[kind, column] = (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    low[kind, column] = v[1]
  }
  function show(x, scale, digits) { return x == "-" ? "-" : sprintf("%." digits "f", x / scale) }
  function ratio(a, b) { return (a == "-" || b == "-" || b == 0) ? "-" : sprintf("%.2f", a / b) }
  function line(label, stat, column, scale, digits, unit,    a, b) {
    a = (stat == "median") ? med["ours", column] : low["ours", column]
    b = (stat == "median") ? med["surf", column] : low["surf", column]
    printf "%-28s %12s %12s %10s   (%d/%d runs)\n", label " " stat " (" unit ")", show(a, scale, digits),
      show(b, scale, digits), ratio(a, b), count["ours", column], count["surf", column]
  }
  { rows++; kindof[rows] = $1; for (c = 2; c <= NF; c++) value[rows, c] = $c }
  END {
    for (c = 2; c <= 4; c++) { sorted_stats("ours", c); sorted_stats("surf", c) }
    printf "%-28s %12s %12s %10s\n", "", "ours", "surf", "ours/surf"
    line("window mapped", "median", 2, 1, 1, "ms")
    line("window mapped", "min", 2, 1, 1, "ms")
    line("page loaded", "median", 3, 1, 1, "ms")
    line("page loaded", "min", 3, 1, 1, "ms")
    line("PSS, whole tree", "median", 4, 1024, 1, "MiB")
    line("PSS, whole tree", "min", 4, 1024, 1, "MiB")
  }' "$work/results"
echo
echo "Times run from process start; \"page loaded\" is when the page's load-event call-back reached"
echo "the server. PSS is summed over the program and all its descendants (WebKit's processes)."
