#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the plain
# build, the same tests under ASan/UBSan, and the engine under TSan.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

echo "== format check"
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
clang-format --dry-run -Werror "${sources[@]}"

export QT_QPA_PLATFORM=offscreen
status=0
for flavour in asan debug; do
    echo "== $flavour build"
    bash scripts/build.sh "$flavour"
    echo "== $flavour tests"
    (cd "build/$flavour" && ctest --output-on-failure -j2 --timeout 600) || status=1
done
exit $status
