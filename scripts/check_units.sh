#!/usr/bin/env bash
# Verifies the worker's systemd units with systemd-analyze, the program
# they start taken from a build (default build/debug) since they name the
# installed one. Skipped, and said so, where systemd-analyze is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/debug}
if ! command -v systemd-analyze >/dev/null; then
    echo "systemd-analyze is not installed: the units are not verified"
    exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
binary=$(realpath "$build/cli/ypk-check")
for unit in packaging/systemd/ypk-worker.service packaging/systemd/ypk-worker@.service; do
    name=$(basename "$unit")
    [ "$name" = "ypk-worker@.service" ] && name=ypk-worker@check.service
    sed -e "s|/usr/bin/ypk-check|$binary|" -e "s|/etc/default/ypk-worker|$(realpath packaging/systemd/ypk-worker.default)|" \
        "$unit" > "$work/$name"
    systemd-analyze verify --man=no "$work/$name"
done
echo "units verified"
