#!/usr/bin/env bash
# Builds the shell's portable core and every test that needs no display
# where GTK and WebKit cannot be found, and runs those tests: the core must
# not depend on them. pkg-config is shown only the few modules the core and
# the commands use, so a stray GTK or WebKit dependency fails the configure.
set -euo pipefail
cd "$(dirname "$0")/.."

pc_dir=$(mktemp -d)
trap 'rm -rf "$pc_dir"' EXIT
for module in libbrotlicommon libbrotlidec libbrotlienc libcurl; do
  pc=$(pkg-config --variable=pcfiledir "$module")/$module.pc
  ln -s "$pc" "$pc_dir/"
done
if PKG_CONFIG_LIBDIR=$pc_dir pkg-config --exists gtk+-3.0 webkit2gtk-4.1; then
  echo "core-only: GTK or WebKit is still visible to pkg-config" >&2
  exit 1
fi

PKG_CONFIG_LIBDIR=$pc_dir cmake -S . -B build/core -DCMAKE_BUILD_TYPE=Debug \
  -DMORVANE_WERROR=ON -DMORVANE_GUI=OFF >/dev/null
cmake --build build/core -j "$(nproc)"
ctest --test-dir build/core --output-on-failure -L unit --timeout 300
