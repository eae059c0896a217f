#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build/fuzz) and runs each one.
#
#   scripts/fuzz.sh SECONDS [TARGET...]
#
# SECONDS 0 runs every input of the seed corpus once (the regression run of
# the test script); otherwise each target is fuzzed for that long, its new
# inputs kept in build/fuzz/corpus/TARGET, and its executions are printed.
# A finding stops the script; its input is in build/fuzz/findings/. Keep it
# in fuzz/corpus/TARGET once it is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:?usage: scripts/fuzz.sh SECONDS [TARGET...]}
shift
targets=("$@")
if ((${#targets[@]} == 0)); then
    targets=(html html_links url settings writers)
fi

CC=clang CXX=clang++ cmake -S . -B build/fuzz -DYPK_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/fuzz -j"$(nproc)" >/dev/null

# Inputs of a settings file are kept short: every one is written to disk.
declare -A maxLen=([html]=65536 [html_links]=16384 [url]=4096 [settings]=512 [writers]=4096)
mkdir -p build/fuzz/findings
for target in "${targets[@]}"; do
    binary=build/fuzz/fuzz/fuzz_$target
    if [ "$seconds" = 0 ]; then
        "$binary" -runs=0 fuzz/corpus/"$target" 2>&1 | tail -1
        continue
    fi
    work=build/fuzz/corpus/$target
    mkdir -p "$work"
    "$binary" -max_total_time="$seconds" -max_len="${maxLen[$target]}" -print_final_stats=1 \
        -artifact_prefix=build/fuzz/findings/"$target"- "$work" fuzz/corpus/"$target" \
        > build/fuzz/"$target".log 2>&1 || {
        echo "fuzz_$target: a finding; see build/fuzz/$target.log and build/fuzz/findings/"
        exit 1
    }
    echo "fuzz_$target: $(grep -o 'number_of_executed_units: [0-9]*' build/fuzz/"$target".log \
        | cut -d' ' -f2) executions in ${seconds} s, no finding"
done
