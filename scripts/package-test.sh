#!/usr/bin/env bash
# Builds the Debian package, installs it with apt on this machine, starts the
# installed program under a virtual display and checks its window, then
# removes the package and checks that nothing of it is left. Needs root or
# sudo, like scripts/install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

readonly package=morvane
readonly version=1.0.7
readonly app_id=com.quorvex.tessel.desktop
readonly product=Morvane
readonly installed_exe=/usr/bin/morvane
readonly build_dir=build/package

fail() {
  echo "package test FAILED: $*" >&2
  exit 1
}

# Value of a key in the [Desktop Entry] group of a desktop entry file.
entry_value() {
  sed -n "s/^$2=//p" "$1" | head -n 1
}

# Runs under scripts/with-display.sh: starts the installed program with its
# data in a scratch directory, checks its main window, closes it.
check_window() {
  local scratch=$1 wm_class_in_entry=$2
  local data_home=$scratch/data log=$scratch/program.log
  mkdir -p "$data_home" "$scratch/cache" "$scratch/config"

  XDG_DATA_HOME=$data_home XDG_CACHE_HOME=$scratch/cache XDG_CONFIG_HOME=$scratch/config \
    "$installed_exe" >"$log" 2>&1 &
  local pid=$!
  # shellcheck disable=SC2064 # the pid is fixed now
  trap "kill $pid 2>/dev/null || true" EXIT

  local window=""
  for _ in $(seq 1 300); do
    if ! kill -0 "$pid" 2>/dev/null; then
      fail "the installed program exited before showing a window (is another instance of it running?); its output: $(cat "$log")"
    fi
    window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1 || true)
    [[ -n "$window" ]] && break
    sleep 0.1
  done
  [[ -n "$window" ]] || fail "no visible window of the installed program within 30 s"

  local exe
  exe=$(readlink "/proc/$pid/exe")
  [[ "$exe" == "$installed_exe" ]] || fail "the running program is $exe, not $installed_exe"

  local title
  title=$(xprop -id "$window" _NET_WM_NAME | sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p')
  [[ "$title" == "$product" ]] || fail "window title is '$title', expected '$product'"

  # WM_CLASS(STRING) = "<instance>", "<class>"
  local wm_class instance class
  wm_class=$(xprop -id "$window" WM_CLASS)
  instance=$(sed -n 's/^WM_CLASS(STRING) = "\([^"]*\)", "[^"]*"$/\1/p' <<<"$wm_class")
  class=$(sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p' <<<"$wm_class")
  [[ "$instance" == "$app_id" ]] || fail "WM_CLASS instance is '$instance', expected '$app_id' ($wm_class)"
  [[ "$class" == "$product" ]] || fail "WM_CLASS class is '$class', expected '$product' ($wm_class)"
  [[ "$class" == "$wm_class_in_entry" ]] ||
    fail "WM_CLASS class '$class' differs from the desktop entry's StartupWMClass '$wm_class_in_entry'"

  xprop -id "$window" _NET_WM_ICON | grep -q 'Icon (32 x 32)' || fail "the window carries no 32x32 icon"

  echo "window $window: title '$title', $wm_class, from $exe"

  wmctrl -i -c "$window"
  local status=0
  for _ in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "the program did not exit within 30 s of its window being closed"
  wait "$pid" || status=$?
  trap - EXIT
  ((status == 0)) || fail "the program exited with status $status after its window was closed; output: $(cat "$log")"

  [[ -f "$data_home/$app_id/app_data.json" ]] || fail "no state file at \$XDG_DATA_HOME/$app_id/app_data.json"
  [[ -d "$data_home/$app_id/website-data" ]] || fail "no website data at \$XDG_DATA_HOME/$app_id/website-data"
}

if [[ "${1:-}" == --check-window ]]; then
  check_window "$2" "$3"
  exit 0
fi

started=$SECONDS
scripts/install-deps.sh
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
apt_get() { $sudo env DEBIAN_FRONTEND=noninteractive apt-get -qq "$@"; }

# What dpkg knows of the package, empty when nothing.
dpkg_state() {
  local state
  state=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [[ "$state" == not-installed ]] || echo "$state"
}

scratch=$(mktemp -d /tmp/morvane-package-test-XXXXXX)
installed=0
cleanup() {
  if ((installed)) && [[ -n "$(dpkg_state)" ]]; then
    echo "package test: removing $package after a failure" >&2
    apt_get purge -y "$package" >/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
# A package installed beforehand would be removed by this test; leave that
# decision to whoever installed it.
[[ -z "$(dpkg_state)" ]] || fail "$package is already installed; remove it first (apt-get purge $package)"

echo "== package: build"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DMORVANE_TESTS=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
rm -rf "$build_dir/deb"
cpack --config "$build_dir/CPackConfig.cmake" -B "$build_dir/deb" >"$scratch/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$scratch/cpack.log")"
debs=("$build_dir"/deb/*.deb)
if ((${#debs[@]} != 1)) || [[ ! -f "${debs[0]}" ]]; then
  fail "cpack made no single .deb in $build_dir/deb"
fi
deb=$PWD/${debs[0]}
echo "built $deb"

echo "== package: control fields and contents"
[[ "$(dpkg-deb -f "$deb" Package)" == "$package" ]] || fail "package name is not $package"
[[ "$(dpkg-deb -f "$deb" Version)" == "$version" ]] || fail "package version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
dependency_names=$(tr ',|' '\n' <<<"$depends" | sed 's/(.*)//; s/:any//' | xargs -n 1 | sort -u)
# Computed from the linked libraries, so the engine and the toolkit must be there.
for lib in libc6 libstdc++6 libglib2.0-0 libgtk-3-0 libwebkit2gtk-4.1-0 libbrotli1; do
  grep -qxF "$lib" <<<"$dependency_names" || fail "Depends lacks $lib: $depends"
done
# The sandbox's programs: without them the window runs its pages unsandboxed.
for program in bubblewrap xdg-dbus-proxy; do
  grep -qxF "$program" <<<"$dependency_names" || fail "Depends lacks $program: $depends"
done
# Every dependency must come from a configured archive, not from this machine alone.
for dep in $dependency_names; do
  [[ -n "$(apt-cache madison "$dep")" ]] || fail "dependency $dep is in no apt source"
done
# A fresh Debian 12 machine, as apt sees it: nothing installed. Everything the
# package pulls in must then come from Debian 12's archives.
: >"$scratch/empty-status"
apt-get install -s -o Dir::State::status="$scratch/empty-status" "$deb" >"$scratch/fresh.log" 2>&1 ||
  fail "apt cannot install the package on a machine with nothing installed: $(tail -n 20 "$scratch/fresh.log")"
grep -q "^Inst $package " "$scratch/fresh.log" || fail "apt's simulation did not install $package"
foreign=$(grep '^Inst ' "$scratch/fresh.log" | grep -v "^Inst $package " |
  grep -Ev '^Inst [^ ]+ \([^ ]+ Debian(-Security)?:12[^ ]*/' || true)
[[ -z "$foreign" ]] || fail "on a fresh machine these would not come from Debian 12: $foreign"
echo "on a fresh Debian 12 machine apt would install $(grep -c '^Inst ' "$scratch/fresh.log") packages, all from Debian"

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
expected_files=(
  ./usr/bin/morvane
  "./usr/share/applications/$app_id.desktop"
  "./usr/share/metainfo/$app_id.metainfo.xml"
  "./usr/share/icons/hicolor/32x32/apps/$app_id.png"
  "./usr/share/icons/hicolor/128x128/apps/$app_id.png"
  "./usr/share/icons/hicolor/256x256/apps/$app_id.png"
)
for f in "${expected_files[@]}"; do
  grep -qxF "$f" <<<"$contents" || fail "the package does not contain $f"
done

dpkg-deb -x "$deb" "$scratch/root"
entry=$scratch/root/usr/share/applications/$app_id.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate rejects the desktop entry"
appstreamcli validate --no-net --explain "$scratch/root/usr/share/metainfo/$app_id.metainfo.xml" ||
  fail "appstreamcli rejects the metainfo file"
for key in "Name=$product" "Exec=morvane" "Icon=$app_id" "Terminal=false" "X-GNOME-SingleWindow=true" \
  "StartupWMClass=$product"; do
  [[ "$(entry_value "$entry" "${key%%=*}")" == "${key#*=}" ]] || fail "the desktop entry lacks $key"
done
metainfo=$scratch/root/usr/share/metainfo/$app_id.metainfo.xml
grep -q "<id>$app_id</id>" "$metainfo" || fail "the metainfo id is not $app_id"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo has no release $version"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
  fail "the metainfo does not launch $app_id.desktop"
for size in 32 128 256; do
  got=$(identify -format '%wx%h' "$scratch/root/usr/share/icons/hicolor/${size}x$size/apps/$app_id.png")
  [[ "$got" == "${size}x$size" ]] || fail "the ${size}x$size icon is $got pixels"
done

echo "== package: install with apt"
installed=1
apt_get install -y "$deb" >/dev/null || fail "apt-get install $deb failed"
dpkg-query -W -f='${Status}' "$package" | grep -qx 'install ok installed' || fail "dpkg does not list $package as installed"
[[ "$(command -v morvane)" == "$installed_exe" ]] || fail "morvane on PATH is not $installed_exe"
mapfile -t owned < <(dpkg -L "$package")
for f in "${expected_files[@]}"; do
  [[ -f "${f#.}" ]] || fail "${f#.} is not on disk after installing"
done

echo "== package: start the installed program"
scripts/with-display.sh "$0" --check-window "$scratch/run" "$(entry_value "/usr/share/applications/$app_id.desktop" StartupWMClass)"

echo "== package: remove and purge"
apt_get remove -y "$package" >/dev/null || fail "apt-get remove $package failed"
for f in "${owned[@]}"; do
  [[ -d "$f" || ! -e "$f" ]] || fail "$f is still there after apt-get remove"
done
# Without configuration files dpkg forgets the package on removal; purge
# whatever it still remembers.
if [[ -n "$(dpkg_state)" ]]; then
  apt_get purge -y "$package" >/dev/null || fail "apt-get purge $package failed"
fi
installed=0
[[ -z "$(dpkg_state)" ]] || fail "$package is left in dpkg state '$(dpkg_state)' after purge"
[[ ! -e "$installed_exe" ]] || fail "$installed_exe is still there after purge"

echo "package test passed ($((SECONDS - started)) s)"
