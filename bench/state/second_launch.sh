#!/usr/bin/env bash
# Second launch: a primary instance runs with its window minimized; a second
# launch of the same program must hand over to it and exit 0, and the
# primary's window must come forward focused. Timed from just before the
# second launch is started: until it has exited, and until the X server
# reports the primary's window as the active one. The reference is /bin/true
# started the same way, the floor of starting and reaping a process here.
#
# The single-instance socket has a fixed path under /tmp, which other runs
# on the same machine (the tests) use too; so everything happens in a
# private mount namespace with its own /tmp. X's abstract sockets are not
# covered by that, hence a display number nobody else picks (170).
# It prints figures and ratios only; it judges nothing.
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

usage() {
  cat <<EOF
usage: bench/state/second_launch.sh [options]
  -n, --runs N      measured second launches (default 10), as many /bin/true
  --app PATH        program to launch (default BUILD_DIR/tests/gui/morvane-test-app)
  --build-dir DIR   default \$MORVANE_BUILD_DIR, else $repo/build
  --display N       X display number (default 170)
  --timeout S       give up on one launch after S seconds (default 10)
EOF
}

runs=10
build_dir=${MORVANE_BUILD_DIR:-$repo/build}
app=
display=170
timeout=10
inner=0
while (($#)); do
  case $1 in
    -n|--runs) runs=$2; shift 2 ;;
    --app) app=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --display) display=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --inner) inner=1; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "second_launch.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "second_launch.sh: --runs must be a positive integer" >&2; exit 2; }
[[ $timeout =~ ^[1-9][0-9]*$ ]] || { echo "second_launch.sh: --timeout must be a positive integer" >&2; exit 2; }
[[ -n $app ]] || app=$build_dir/tests/gui/morvane-test-app
[[ -x $app ]] || { echo "second_launch.sh: $app not found; build target morvane-test-app" >&2; exit 1; }
app=$(realpath "$app")

if ((!inner)); then
  ((EUID == 0)) || { echo "second_launch.sh: needs root for a private /tmp (unshare, mount)" >&2; exit 1; }
  for tool in xdotool Xvfb openbox xdpyinfo xprop unshare; do
    command -v "$tool" >/dev/null || { echo "second_launch.sh: $tool missing" >&2; exit 1; }
  done
  exec unshare --mount --propagation private bash -c '
    mount -t tmpfs tmpfs /tmp &&
    MORVANE_DISPLAY_NUMBER=$1 exec "$2"/scripts/with-display.sh "$3" --inner -n "$4" --app "$5" --timeout "$6"
  ' bash "$display" "$repo" "$here/second_launch.sh" "$runs" "$app" "$timeout"
fi

# --- inside the namespace, under the virtual display ---
work=$(mktemp -d)
server_pid=
primary_pid=
cleanup() {
  [[ -n $primary_pid ]] && kill "$primary_pid" 2>/dev/null || true
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www" "$work/home" "$work/data" "$work/cache" "$work/config"
printf '<!doctype html><title>state bench</title><p>second launch</p>\n' >"$work/www/index.html"
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server --bind 127.0.0.1 --directory "$work/www" "$port" >"$work/server.log" 2>&1 &
server_pid=$!
url=http://127.0.0.1:$port/
for _ in $(seq 1 100); do
  python3 -c "import urllib.request; urllib.request.urlopen('$url', timeout=1)" 2>/dev/null && break
  sleep 0.05
done

"$app" --url "$url" >"$work/primary.log" 2>&1 &
primary_pid=$!
# Only a window the window manager manages counts: the toolkit also maps
# short-lived windows of its own, which never become active.
window=
# A first start of the web engine on a busy machine can take long.
ready_by=$((SECONDS + 60))
while ((SECONDS < ready_by)); do
  managed=$(xprop -root _NET_CLIENT_LIST 2>/dev/null || true)
  for candidate in $(xdotool search --onlyvisible --pid "$primary_pid" 2>/dev/null || true); do
    [[ $managed == *"$(printf '0x%x' "$candidate")"* ]] && window=$candidate
  done
  [[ -n $window ]] && break
  kill -0 "$primary_pid" 2>/dev/null || { echo "second_launch.sh: the primary exited" >&2; cat "$work/primary.log" >&2; exit 1; }
  sleep 0.1
done
if [[ -z $window ]]; then
  {
    echo "second_launch.sh: the primary's window never showed"
    echo "  its windows: $(xdotool search --pid "$primary_pid" 2>/dev/null | tr '\n' ' ')"
    echo "  managed: $(xprop -root _NET_CLIENT_LIST 2>/dev/null)"
    cat "$work/primary.log"
  } >&2
  exit 1
fi
sleep 1  # let the page load settle so it does not weigh on the first run

now_us() { local t=${EPOCHREALTIME/./}; echo "$((10#$t))"; }

is_active() { [[ $(xdotool getactivewindow 2>/dev/null || true) == "$window" ]]; }

minimize_primary() {
  xdotool windowminimize "$window" 2>/dev/null || true
  local i
  for i in $(seq 1 500); do
    is_active || return 0
    sleep 0.01
  done
  echo "second_launch.sh: the primary's window stays active after minimizing" >&2
  exit 1
}

# The launch runs in a subshell that stamps its end time with bash's own
# clock, which costs no process; the stamps add only the subshell's fork,
# which the /bin/true reference pays alike.
# Prints "exit_ms focus_ms status"; focus_ms is "-" when not polled or never seen.
launch() {
  local poll_focus=$1; shift
  rm -f "$work/exit"
  local start; start=$(now_us)
  ( "$@" >>"$work/second.log" 2>&1; s=$?; echo "$s ${EPOCHREALTIME/./}" >"$work/exit.tmp"; mv "$work/exit.tmp" "$work/exit" ) &
  local child=$!
  local deadline=$((start + timeout * 1000000))
  local focus_at= exit_line=
  while :; do
    if [[ $poll_focus == 1 && -z $focus_at ]] && is_active; then focus_at=$(now_us); fi
    [[ -z $exit_line && -e $work/exit ]] && exit_line=$(<"$work/exit")
    if [[ -n $exit_line ]] && [[ $poll_focus == 0 || -n $focus_at ]]; then break; fi
    if (($(now_us) > deadline)); then break; fi
    sleep 0.002
  done
  local focus_ms=-
  [[ -n $focus_at ]] && focus_ms=$(awk -v a="$start" -v b="$focus_at" 'BEGIN { printf "%.2f", (b - a) / 1000 }')
  if [[ -z $exit_line ]]; then
    pkill -P "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
    echo "- $focus_ms timeout"
    return
  fi
  wait "$child" 2>/dev/null || true
  local status=${exit_line% *} end=${exit_line#* }
  end=$((10#$end))
  local exit_ms
  exit_ms=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", (b - a) / 1000 }')
  echo "$exit_ms $focus_ms $status"
}

: >"$work/app.txt"
: >"$work/true.txt"
failures=0
minimize_primary
launch 1 "$app" --url "$url" >/dev/null  # warm-up, unrecorded
for _ in $(seq 1 "$runs"); do
  minimize_primary
  read -r exit_ms focus_ms status < <(launch 1 "$app" --url "$url")
  echo "$exit_ms $focus_ms $status" >>"$work/app.txt"
  [[ $status == 0 && $focus_ms != - ]] || failures=$((failures + 1))
  read -r t_exit _ t_status < <(launch 0 /bin/true)
  echo "$t_exit $t_status" >>"$work/true.txt"
done

kill -0 "$primary_pid" 2>/dev/null || { echo "second_launch.sh: the primary is gone" >&2; failures=$((failures + 1)); }
instances=$(pgrep -c -x -f "$app --url $url" || true)

stats() {  # column of a file -> "median min max" over its numeric values
  awk -v c="$1" '$c ~ /^[0-9.]+$/ { print $c }' "$2" | sort -n | awk '
    { v[NR] = $1 }
    END {
      if (NR == 0) { print "- - -"; exit }
      m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%.2f %.2f %.2f\n", m, v[1], v[NR]
    }'
}
read -r ex_med ex_min ex_max < <(stats 1 "$work/app.txt")
read -r fo_med fo_min fo_max < <(stats 2 "$work/app.txt")
read -r tr_med tr_min tr_max < <(stats 1 "$work/true.txt")

echo "second launch: $runs runs, display $DISPLAY, primary minimized before each"
printf '  %-36s %9s %9s %9s\n' "(ms)" median min max
printf '  %-36s %9s %9s %9s\n' "second launch: start -> exit 0" "$ex_med" "$ex_min" "$ex_max"
printf '  %-36s %9s %9s %9s\n' "second launch: start -> focused" "$fo_med" "$fo_min" "$fo_max"
printf '  %-36s %9s %9s %9s\n' "reference /bin/true: start -> exit" "$tr_med" "$tr_min" "$tr_max"
awk -v a="$ex_med" -v b="$fo_med" -v t="$tr_med" 'BEGIN {
  if (t > 0 && a ~ /^[0-9.]+$/) printf "  %-36s %9.1f\n", "ratio exit / true (medians)", a / t
  if (t > 0 && b ~ /^[0-9.]+$/) printf "  %-36s %9.1f\n", "ratio focused / true (medians)", b / t
}'
echo "  runs not exiting 0 or never focused: $failures; instances at the end: $instances (expect 1)"
echo "  focus is polled with xdotool every 2 ms: focus times lag by up to one poll (a few ms)"
