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

Xvfb ":$display_number" -screen 0 2560x1600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
openbox_pid=
cleanup() {
  [[ -n "$openbox_pid" ]] && kill "$openbox_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

export DISPLAY=":$display_number"
for _ in $(seq 1 100); do
  xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done
xdpyinfo >/dev/null 2>&1 || { echo "with-display: Xvfb did not start on $DISPLAY" >&2; exit 1; }

openbox --sm-disable >/dev/null 2>&1 &
openbox_pid=$!
# The window manager owns the screen once it has set its check window.
for _ in $(seq 1 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

"$@"
