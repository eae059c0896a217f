#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks that a desktop finds
# a launchable entry: the .desktop file names an installed program and icon.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
entry="$prefix/share/applications/ypk.desktop"
test -f "$entry"
exec_name=$(sed -n 's/^Exec=//p' "$entry")
test -x "$prefix/bin/$exec_name"
test -x "$prefix/bin/ypk-check"
test -f "$prefix/share/icons/hicolor/scalable/apps/$(sed -n 's/^Icon=//p' "$entry").svg"
test -f "$prefix/share/ypk/help/index.html"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$entry"; fi
"$prefix/bin/ypk-check" --help >/dev/null
echo "installed and launchable"
