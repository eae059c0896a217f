#!/usr/bin/env bash
# Installs what is missing, builds the release flavour and runs the main job:
# the parser benchmark until the checker itself is built.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
bash scripts/build.sh release
./build/release/bench/bench_parse
