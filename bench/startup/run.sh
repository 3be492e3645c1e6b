#!/usr/bin/env bash
# Start-up benchmark: our application against the smallest GTK + WebKitGTK
# program (the floor any embedding pays) and Debian's surf browser, all
# loading the same small https page from a loopback server under one virtual
# display, in alternating rounds so that drift in the machine's state hits
# every side alike. It prints figures and ratios only; it judges nothing.
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

usage() {
  cat <<EOF
usage: bench/startup/run.sh [options]
  -n, --runs N          measured rounds, each side once per round (default 9)
  -w, --warmup N        unrecorded rounds first (default 1)
  --app PATH            our launcher (default \$MORVANE_TEST_APP, else
                        BUILD_DIR/tests/gui/morvane-test-app)
  --minimal PATH        the reference window (default
                        BUILD_DIR/bench/startup/bench_minimal_window)
  --also LABEL=PATH     one more launcher taking --url URL, measured like ours
                        (e.g. an earlier build); may be repeated
  --build-dir DIR       build directory (default \$MORVANE_BUILD_DIR, else $repo/build)
  --surf PATH           the reference browser (default: surf on PATH)
  --settle SECONDS      wait after the page load before reading memory (default 3)
  --timeout SECONDS     give up on a window or page load after this (default 30)
  --keep                keep the temporary directory with the programs' logs
EOF
}

runs=${MORVANE_BENCH_RUNS:-9}
warmup=1
app=${MORVANE_TEST_APP:-}
minimal=
build_dir=${MORVANE_BUILD_DIR:-$repo/build}
surf_bin=${SURF:-}
settle=3
timeout=
keep=0
tls_dir=
declare -a also=()
while (($#)); do
  case $1 in
    -n|--runs) runs=$2; shift 2 ;;
    -w|--warmup) warmup=$2; shift 2 ;;
    --app) app=$2; shift 2 ;;
    --minimal) minimal=$2; shift 2 ;;
    --also) also+=("$2"); shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --surf) surf_bin=$2; shift 2 ;;
    --settle) settle=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --tls-dir) tls_dir=$2; shift 2 ;;  # internal: the certificate made outside
    -h|--help) usage; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: --runs must be a positive integer" >&2; exit 2; }
[[ $warmup =~ ^[0-9]+$ ]] || { echo "run.sh: --warmup must be a non-negative integer" >&2; exit 2; }
[[ -z $timeout || $timeout =~ ^[1-9][0-9]*$ ]] ||
  { echo "run.sh: --timeout must be a positive integer" >&2; exit 2; }
[[ $settle =~ ^[0-9]+([.][0-9]+)?$ ]] || { echo "run.sh: --settle must be a number" >&2; exit 2; }
[[ -n $timeout ]] || timeout=30

if [[ -z $app ]]; then app=$build_dir/tests/gui/morvane-test-app; fi
[[ -x $app ]] || { echo "run.sh: no launcher at $app (build morvane-test-app, or pass --app)" >&2; exit 1; }
app=$(realpath "$app")
[[ -n $minimal ]] || minimal=$build_dir/bench/startup/bench_minimal_window
[[ -x $minimal ]] ||
  { echo "run.sh: no reference window at $minimal (configure with -DMORVANE_BENCH=ON and build bench_minimal_window, or pass --minimal)" >&2; exit 1; }
minimal=$(realpath "$minimal")
declare -a also_labels=() also_paths=()
for entry in "${also[@]}"; do
  label=${entry%%=*} path=${entry#*=}
  [[ $entry == *=* && $label =~ ^[a-z][a-z0-9_-]*$ && $label != ours && $label != minimal && $label != surf ]] ||
    { echo "run.sh: --also wants LABEL=PATH with a new lower-case label, got $entry" >&2; exit 2; }
  [[ -x $path ]] || { echo "run.sh: --also $label: no executable at $path" >&2; exit 1; }
  also_labels+=("$label") also_paths+=("$(realpath "$path")")
done

install_missing() {
  local -a packages=()
  local entry command package
  for entry in Xvfb:xvfb openbox:openbox xdpyinfo:x11-utils xprop:x11-utils ps:procps \
    python3:python3 openssl:openssl unshare:util-linux "${surf_bin:-surf}:surf"; do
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

# The page is served over https with a certificate made for this run. Every
# side is made to accept it the same way, with no option of its own: the
# certificate joins the system's trust store (the bundle GnuTLS reads, for
# WebKit's network process) inside a private mount namespace, so the
# machine's real store is never touched and each side checks the certificate
# exactly as it would check a real site's.
system_bundle=/etc/ssl/certs/ca-certificates.crt
if [[ -z ${MORVANE_STARTUP_BENCH_INNER:-} ]]; then
  install_missing
  surf_bin=$(command -v "${surf_bin:-surf}")
  [[ -r $system_bundle ]] || { echo "run.sh: no system trust bundle at $system_bundle" >&2; exit 1; }
  tls_dir=$(mktemp -d /tmp/morvane-startup-tls.XXXXXX)
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$tls_dir/key.pem" -out "$tls_dir/cert.pem" \
    >/dev/null 2>&1 || { echo "run.sh: openssl could not make a certificate" >&2; exit 1; }
  cat "$system_bundle" "$tls_dir/cert.pem" >"$tls_dir/bundle.crt"
  export MORVANE_STARTUP_BENCH_INNER=1
  extra=()
  ((keep)) && extra+=(--keep)
  for i in "${!also_labels[@]}"; do extra+=(--also "${also_labels[$i]}=${also_paths[$i]}"); done
  # Without root, a user namespace maps us to root for the bind mount alone.
  namespace=(unshare --mount --propagation private)
  ((EUID == 0)) || namespace=(unshare --user --map-root-user --mount --propagation private)
  exec "${namespace[@]}" bash -c 'mount --bind "$1" "$2" && shift 2 && exec "$@"' trust \
    "$tls_dir/bundle.crt" "$system_bundle" \
    "$repo/scripts/with-display.sh" "$0" --runs "$runs" --warmup "$warmup" --app "$app" \
    --minimal "$minimal" --build-dir "$build_dir" --surf "$surf_bin" --settle "$settle" \
    --timeout "$timeout" --tls-dir "$tls_dir" "${extra[@]}"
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
  [[ -z $tls_dir ]] || rm -rf "$tls_dir"
}
trap cleanup EXIT

# Bounded so that the server ends by itself even if this script is killed hard.
sides=(ours minimal surf "${also_labels[@]}")
lifetime=$(( (runs + warmup) * ${#sides[@]} * (timeout * 2 + settle + 20) + 60 ))
[[ -s $tls_dir/cert.pem ]] || { echo "run.sh: no certificate in ${tls_dir:-(none)}" >&2; exit 1; }
python3 "$here/page_server.py" --port-file "$work/port" --log "$work/events.log" \
  --lifetime "$lifetime" --cert "$tls_dir/cert.pem" --key "$tls_dir/key.pem" &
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

# Appends "KIND ROUND MAPPED_MS LOADED_MS PSS_KIB PROCESSES" to $work/results
# ("-" where a figure could not be taken) unless the run is a warm-up.
measure() {
  local kind=$1 index=$2 recorded=$3
  local run=$kind-$index profile=$work/profile-$kind-$index
  local url="https://127.0.0.1:$port/?run=$run"
  # A fresh profile per run: every program starts without caches or stored state.
  mkdir -p "$profile"/{home,data,cache,config}
  local -a command
  case $kind in
    ours) command=("$app" --url "$url") ;;
    minimal) command=("$minimal" "$url") ;;
    surf) command=("$surf_bin" "$url") ;;
    *)
      local i
      for i in "${!also_labels[@]}"; do
        [[ ${also_labels[$i]} == "$kind" ]] && command=("${also_paths[$i]}" --url "$url")
      done
      ;;
  esac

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
  [[ $pss == - ]] || pss_mib=$(awk -v k="$pss" 'BEGIN { printf "%.1f", k / 1024 }')
  printf '  %-8s #%-2s  mapped %8s ms  loaded %8s ms  PSS %7s MiB in %s processes  %s%s\n' \
    "$kind" "$index" "$mapped_ms" "$loaded_ms" "$pss_mib" "$procs" "$status" "$note"
  ((recorded)) && echo "$kind $index $mapped_ms $loaded_ms $pss $procs" >>"$work/results"
  # Lets exiting processes release their memory and the disk go quiet.
  sleep 1
}

webkit_version=$(dpkg-query -W -f '${Version}' libwebkit2gtk-4.1-0 2>/dev/null || echo unknown)
surf_version=$(dpkg-query -W -f '${Version}' surf 2>/dev/null || echo unknown)
echo "Start-up benchmark: $runs rounds of ${#sides[@]} sides, after $warmup warm-up round(s)"
echo "  page     https://127.0.0.1:$port/ (loopback, certificate trusted through the system store)"
echo "           display $DISPLAY, $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "  ours     $app"
echo "  minimal  $minimal"
echo "  surf     $surf_bin ($surf_version)"
for i in "${!also_labels[@]}"; do printf '  %-8s %s\n' "${also_labels[$i]}" "${also_paths[$i]}"; done
echo "  WebKitGTK $webkit_version; memory read ${settle}s after the page load"
echo

: >"$work/results"
for ((i = 1; i <= warmup + runs; i++)); do
  recorded=$((i > warmup))
  index=$((recorded ? i - warmup : i))
  [[ $recorded == 0 ]] && index=w$i
  # The side that goes first changes from round to round, so no side always
  # follows the same neighbour.
  for ((k = 0; k < ${#sides[@]}; k++)); do
    measure "${sides[$(((i - 1 + k) % ${#sides[@]}))]}" "$index" "$recorded"
  done
done

echo
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v sides="${sides[*]}" '
  function stats(kind, column,    n, i, j, t, v) {
    n = 0
    for (i = 1; i <= rows; i++)
      if (kindof[i] == kind && value[i, column] != "-") v[++n] = value[i, column] + 0
    for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    count[kind, column] = n
    if (n == 0) { med[kind, column] = low[kind, column] = high[kind, column] = "-"; return }
    med[kind, column] = (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    low[kind, column] = v[1]; high[kind, column] = v[n]
  }
  # The median of the ratios taken round by round: the two sides of a ratio
  # ran one just after the other, under much the same load.
  function paired(a, b, column,    n, i, j, t, r, key) {
    n = 0
    for (key in round_seen) {
      if ((a, key, column) in at && (b, key, column) in at && at[b, key, column] > 0)
        r[++n] = at[a, key, column] / at[b, key, column]
    }
    if (n == 0) return "-"
    for (i = 2; i <= n; i++) for (j = i; j > 1 && r[j - 1] > r[j]; j--) { t = r[j]; r[j] = r[j - 1]; r[j - 1] = t }
    return sprintf("%.2f", (n % 2) ? r[(n + 1) / 2] : (r[n / 2] + r[n / 2 + 1]) / 2)
  }
  function show(x, scale) { return x == "-" ? "-" : sprintf("%.1f", x / scale) }
  function ratio(a, b) { return (a == "-" || b == "-" || b == 0) ? "-" : sprintf("%.2f", a / b) }
  {
    rows++; kindof[rows] = $1; round_seen[$2] = 1
    for (c = 3; c <= NF; c++) {
      value[rows, c] = $c
      if ($c != "-") at[$1, $2, c] = $c + 0
    }
  }
  END {
    n_sides = split(sides, side, " ")
    name[3] = "window mapped (ms)"; name[4] = "page loaded (ms)"; name[5] = "PSS, whole tree (MiB)"
    scale[3] = 1; scale[4] = 1; scale[5] = 1024
    for (c = 3; c <= 5; c++) for (s = 1; s <= n_sides; s++) stats(side[s], c)
    printf "%-24s", "median [min-max]"
    for (s = 1; s <= n_sides; s++) printf " %22s", side[s]
    printf "\n"
    for (c = 3; c <= 5; c++) {
      printf "%-24s", name[c]
      for (s = 1; s <= n_sides; s++)
        printf " %22s", sprintf("%s [%s-%s]", show(med[side[s], c], scale[c]),
          show(low[side[s], c], scale[c]), show(high[side[s], c], scale[c]))
      printf "\n"
    }
    printf "\n%-24s %14s %14s   %s\n", "ratio of medians", "/minimal", "/surf", "(median of per-round ratios /minimal, /surf)"
    for (s = 1; s <= n_sides; s++) {
      if (side[s] == "minimal" || side[s] == "surf") continue
      for (c = 3; c <= 5; c++) {
        printf "%-24s %14s %14s   (%s, %s)\n", side[s] " " substr(name[c], 1, index(name[c], " (") - 1),
          ratio(med[side[s], c], med["minimal", c]), ratio(med[side[s], c], med["surf", c]),
          paired(side[s], "minimal", c), paired(side[s], "surf", c)
      }
    }
    printf "\nruns with a figure:"
    for (s = 1; s <= n_sides; s++) printf " %s %d/%d/%d", side[s], count[side[s], 3], count[side[s], 4], count[side[s], 5]
    printf " (mapped/loaded/PSS)\n"
  }' "$work/results"
echo
echo "Times run from process start; \"page loaded\" is when the page's load-event call-back reached"
echo "the server. PSS is summed over the program and all its descendants (WebKit's processes)."
