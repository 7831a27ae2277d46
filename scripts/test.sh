#!/usr/bin/env bash
# Builds (warnings as errors) and runs every test: the full build,
# then the engine under the address, undefined-behaviour and thread sanitizers, then the model
# loader under libFuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

jobs=${VELMORA_JOBS:-$(nproc)}
export CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime
export CCACHE_BASEDIR="$PWD"

run_build() { # name, cmake args...
    local dir="build/$1"; shift
    local cmake_args=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do cmake_args+=("$1"); shift; done
    cmake -S . -B "$dir" -DVELMORA_BUILD_BENCH=OFF -DVELMORA_WARNINGS_AS_ERRORS=ON "${cmake_args[@]}" > "$dir.configure.log" 2>&1 \
        || { cat "$dir.configure.log"; return 1; }
    cmake --build "$dir" --parallel "$jobs"
    (cd "$dir" && ctest --output-on-failure --timeout 1200)
}

scripts/check-format.sh

mkdir -p build
run_build test -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    run_build asan -DCMAKE_BUILD_TYPE=Debug -DVELMORA_ENGINE_ONLY=ON "-DVELMORA_SANITIZE=address;undefined"
TSAN_OPTIONS=halt_on_error=1 \
    run_build tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_ENGINE_ONLY=ON -DVELMORA_SANITIZE=thread
# The model loader under libFuzzer for a bounded time (VELMORA_FUZZ_SECONDS, 60 by default).
CC=clang CXX=clang++ \
    run_build fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_ENGINE_ONLY=ON -DVELMORA_BUILD_TESTS=OFF \
        -DVELMORA_BUILD_FUZZ=ON "-DVELMORA_SANITIZE=address;undefined" "-DVELMORA_FUZZ_SECONDS=${VELMORA_FUZZ_SECONDS:-60}"
scripts/test-windows.sh
echo "all tests passed"
