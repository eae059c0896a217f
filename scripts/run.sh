#!/usr/bin/env bash
# Installs what is missing, builds the release flavour and runs the main job:
#   bash scripts/run.sh        opens the window (ypk) when a display is there,
#                              else checks a generated demo site with ypk-check
#   bash scripts/run.sh URL    checks the site at URL headless with ypk-check
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
bash scripts/build.sh release >/dev/null
if (($#)); then
    exec ./build/release/cli/ypk-check "$@"
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec ./build/release/app/ypk
fi
echo "No display: checking a generated demo site with ypk-check instead of opening the window."
exec python3 bench/site_bench.py --pages 200 --no-peers
