#!/usr/bin/env bash
# Installs what is missing, builds the release flavour and runs the main job:
#   bash scripts/run.sh URL    checks the site at URL with ypk-check
#   bash scripts/run.sh        checks a generated demo site served on 127.0.0.1
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
bash scripts/build.sh release >/dev/null
if (($#)); then
    exec ./build/release/cli/ypk-check "$@"
fi
exec python3 bench/site_bench.py --pages 200 --no-peers
