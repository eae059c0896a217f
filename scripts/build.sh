#!/usr/bin/env bash
# Configures and builds one flavour into build/<flavour>:
#   release  optimised program and benchmarks
#   debug    plain build with the tests
#   asan     AddressSanitizer + UndefinedBehaviorSanitizer, with the tests
#   tsan     ThreadSanitizer, the engine and its tests only
set -euo pipefail
cd "$(dirname "$0")/.."

flavour=${1:-release}
case "$flavour" in
release) opts=(-DCMAKE_BUILD_TYPE=Release -DYPK_BUILD_TESTS=OFF -DYPK_BUILD_BENCH=ON) ;;
debug) opts=(-DCMAKE_BUILD_TYPE=Debug) ;;
asan) opts=(-DCMAKE_BUILD_TYPE=Debug -DYPK_SANITIZE=ON) ;;
tsan) opts=(-DCMAKE_BUILD_TYPE=Debug -DYPK_TSAN=ON -DYPK_ENGINE_ONLY=ON) ;;
*)
    echo "unknown flavour: $flavour (release, debug, asan, tsan)" >&2
    exit 2
    ;;
esac

cmake -S . -B "build/$flavour" "${opts[@]}" >/dev/null
cmake --build "build/$flavour" -j"$(nproc)"
