#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12, skipping
# what is already there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev nlohmann-json3-dev libbrotli-dev
  libgtest-dev libbenchmark-dev clang-14 libclang-rt-14-dev
  xvfb openbox xdotool wmctrl x11-utils imagemagick hunspell-en-us
  dbus-daemon dunst
  bubblewrap xdg-dbus-proxy at-spi2-core libatspi2.0-dev
  dpkg-dev file desktop-file-utils appstream
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
