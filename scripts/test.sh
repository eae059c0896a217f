#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the engine
# under TSan, everything under ASan/UBSan, and everything in a plain build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

echo "== format check"
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
# No list (no git, no checkout) would check nothing and pass.
if ((${#sources[@]} == 0)); then
    echo "no sources to check: is this a git checkout?" >&2
    exit 1
fi
clang-format --dry-run -Werror "${sources[@]}"
echo "== layer check"
python3 scripts/check_layers.py
python3 scripts/check_functions.py

export QT_QPA_PLATFORM=offscreen
status=0
echo "== fuzz targets over their corpus"
bash scripts/fuzz.sh 0 || status=1
for flavour in tsan asan debug; do
    echo "== $flavour build"
    bash scripts/build.sh "$flavour"
    echo "== $flavour tests"
    (cd "build/$flavour" && ctest --output-on-failure -j2 --timeout 600) || status=1
done
echo "== worker units"
bash scripts/check_units.sh build/debug || status=1
exit $status
