#!/usr/bin/env bash
# Builds (warnings as errors) and runs every test in three configurations:
# - the full build (gcc) with every test;
# - one clang build under the address and undefined-behaviour sanitizers, shared by the engine
#   and plug-in tests and the libFuzzer targets, which then run for VELMORA_FUZZ_SECONDS in all
#   (120 by default, split equally between the targets);
# - the thread sanitizer over the concurrency tests of the engine, the console registry and the
#   settings (only the two test programs are built).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

jobs=${VELMORA_JOBS:-$(nproc)}
fuzz_seconds=${VELMORA_FUZZ_SECONDS:-120}
export CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime
export CCACHE_BASEDIR="$PWD"

run_build() { # name, cmake args...; builds $BUILD_TARGETS when set, else everything
    local dir="build/$1"; shift
    cmake -S . -B "$dir" -DVELMORA_BUILD_BENCH=OFF -DVELMORA_WARNINGS_AS_ERRORS=ON "$@" > "$dir.configure.log" 2>&1 \
        || { cat "$dir.configure.log"; return 1; }
    local targets=()
    for target in ${BUILD_TARGETS:-}; do targets+=(--target "$target"); done
    cmake --build "$dir" --parallel "$jobs" "${targets[@]}"
    (cd "$dir" && ctest --output-on-failure --timeout 1200)
}

# scripts/check-format.sh  # enabled with the whole-tree format commit

mkdir -p build
run_build test -DCMAKE_BUILD_TYPE=RelWithDebInfo

# Optimised a little so the fuzzers run fast; JUCE's own Debug flags would force -O0.
CC=clang CXX=clang++ ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    run_build sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only" \
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only" "-DVELMORA_SANITIZE=address;undefined" \
        -DVELMORA_BUILD_FUZZ=ON "-DVELMORA_FUZZ_SECONDS=$fuzz_seconds"

TSAN_OPTIONS=halt_on_error=1 BUILD_TARGETS="velmora_engine_tests velmora_plugin_tests" \
    run_build tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1" \
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" -DVELMORA_SANITIZE=thread
echo "all tests passed"
