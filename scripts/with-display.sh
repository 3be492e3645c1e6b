#!/usr/bin/env bash
# Runs a command under a fresh virtual X display with a real window manager,
# and takes both down afterwards.
set -euo pipefail

display_number=${MORVANE_DISPLAY_NUMBER:-}
if [[ -z "$display_number" ]]; then
  for n in $(seq 90 140); do
    if [[ ! -e /tmp/.X11-unix/X$n && ! -e /tmp/.X$n-lock ]]; then display_number=$n; break; fi
  done
fi
[[ -n "$display_number" ]] || { echo "with-display: no free X display number" >&2; exit 1; }

xvfb_log=$(mktemp)
Xvfb ":$display_number" -screen 0 2560x1600x24 -nolisten tcp >"$xvfb_log" 2>&1 &
xvfb_pid=$!
wm_log=$(mktemp)
wm_keeper=
cleanup() {
  if [[ -n "$wm_keeper" ]]; then
    kill "$wm_keeper" 2>/dev/null || true
    wait "$wm_keeper" 2>/dev/null || true
  fi
  kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -f "$xvfb_log" "$wm_log"
}
trap cleanup EXIT

export DISPLAY=":$display_number"
# A loaded machine can take many seconds to bring the server up.
for _ in $(seq 1 600); do
  xdpyinfo >/dev/null 2>&1 && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
if ! xdpyinfo >/dev/null 2>&1; then
  echo "with-display: Xvfb did not start on $DISPLAY:" >&2
  cat "$xvfb_log" >&2
  exit 1
fi

# Tests open and close hundreds of windows. Should the window manager ever
# end, every test after it would fail for want of one, so it is started again,
# and its end is reported with what it printed.
(
  wm=
  trap '[[ -n "$wm" ]] && kill "$wm" 2>/dev/null; exit 0' TERM
  while :; do
    openbox --sm-disable >"$wm_log" 2>&1 &
    wm=$!
    status=0
    wait "$wm" || status=$?
    echo "with-display: openbox ended with status $status at $(date +%T.%N); starting it again" >&2
    [[ -s "$wm_log" ]] && { echo "openbox said:"; cat "$wm_log"; } >&2
    sleep 0.2
  done
) &
wm_keeper=$!
# The window manager owns the screen once it has set its check window.
for _ in $(seq 1 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

"$@"
