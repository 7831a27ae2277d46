#!/usr/bin/env bash
# Checks the formatting, then builds (warnings as errors) and runs every test in three Linux
# configurations, then the Windows build with its tests under Wine (scripts/test-windows.sh):
# - build/test, the full build (gcc) with every test;
# - build/sanitize, one clang build under the address and undefined-behaviour sanitizers: the
#   engine, plug-in, editor, CLAP and model-tool tests, then the libFuzzer targets, which share
#   VELMORA_FUZZ_SECONDS (120 by default) equally and run side by side;
# - build/tsan, the thread sanitizer over the concurrency tests of the engine and the plug-in
#   (only those two test programs are built, from the files that hold such tests).
# No configuration carries debug information beyond line tables: none is needed to read a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

jobs=${VELMORA_JOBS:-$(nproc)}
fuzz_seconds=${VELMORA_FUZZ_SECONDS:-120}
export CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime
export CCACHE_BASEDIR="$PWD"

stage_start=$SECONDS
stage_done() { echo "== $1: $((SECONDS - stage_start)) s"; stage_start=$SECONDS; }

configure() { # name, cmake args...
    local dir="build/$1"; shift
    # Ninja starts a target's sources while the libraries it links are still compiling, which keeps
    # both cores busy where make would wait at each library; a folder made by make starts over.
    local generator
    generator=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$dir/CMakeCache.txt" 2>/dev/null || true)
    [ -z "$generator" ] || [ "$generator" = Ninja ] || rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
    cmake -G Ninja -S . -B "$dir" -DVELMORA_BUILD_BENCH=OFF -DVELMORA_WARNINGS_AS_ERRORS=ON "$@" > "$dir.configure.log" 2>&1 \
        || { cat "$dir.configure.log"; return 1; }
}

build() { # name, targets... (none: everything)
    local dir="build/$1"; shift
    local targets=()
    for target in "$@"; do targets+=(--target "$target"); done
    cmake --build "$dir" --parallel "$jobs" "${targets[@]}"
}

run_tests() { # name, ctest args...
    local dir="build/$1"; shift
    (cd "$dir" && ctest --output-on-failure --no-tests=error --timeout 1200 "$@")
}

scripts/check-format.sh

mkdir -p build
configure test -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" -DVELMORA_JUCE_COMPILE_OPTIONS=-O0
build test
stage_done "full build"
run_tests test --parallel "$jobs"
stage_done "full build tests"

# Optimised a little so the tests and fuzzers run fast; JUCE's own Debug flags would force -O0.
export ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/tests/support/lsan.supp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$PWD/tests/support/ubsan.supp"
CC=clang CXX=clang++ configure sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only" \
    "-DVELMORA_SANITIZE=address;undefined" -DVELMORA_JUCE_COMPILE_OPTIONS=-O0 -DVELMORA_BUILD_FUZZ=ON "-DVELMORA_FUZZ_SECONDS=$fuzz_seconds"
build sanitize
stage_done "sanitizer build"
run_tests sanitize -E '^fuzz_' --parallel "$jobs"
stage_done "sanitizer tests"
run_tests sanitize -R '^fuzz_' --parallel "$jobs"
stage_done "fuzzing"
unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS

configure tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" -DVELMORA_SANITIZE=thread -DVELMORA_JUCE_COMPILE_OPTIONS=-O0
build tsan velmora_engine_tests velmora_plugin_tests
stage_done "thread-sanitizer build"
TSAN_OPTIONS=halt_on_error=1 run_tests tsan
stage_done "thread-sanitizer tests"

# The Windows build and its tests under Wine.
scripts/test-windows.sh
stage_done "Windows build and tests"
echo "all tests passed"
