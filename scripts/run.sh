#!/usr/bin/env bash
# Builds and starts Morvane. Without a display it runs under Xvfb with a
# window manager, waits for the main window and saves a screenshot.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DMORVANE_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target morvane
binary=build/release/app/morvane

if [[ -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1; then
  echo "Starting $binary on display $DISPLAY"
  exec "$binary"
fi

shot="$PWD/build/morvane-screenshot.png"
echo "No display: starting $binary under Xvfb with openbox"
scripts/with-display.sh bash -c '
  "$1" & pid=$!
  for _ in $(seq 1 200); do
    id=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -1) && [[ -n "$id" ]] && break
    sleep 0.1
  done
  [[ -n "${id:-}" ]] || { echo "The main window did not appear" >&2; kill "$pid"; exit 1; }
  echo "Main window shown: \"$(xdotool getwindowname "$id")\", $(xwininfo -id "$id" | awk "/Width:/{w=\$2}/Height:/{h=\$2}END{print w\"x\"h}")"
  sleep 3  # let the page render
  import -window root "$2"
  echo "Screenshot saved to $2"
  kill "$pid"; wait "$pid" 2>/dev/null || true
' _ "$binary" "$shot"
