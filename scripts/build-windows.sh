#!/usr/bin/env bash
# Cross-builds the given targets for 64-bit Windows with Debian's MinGW-w64 into build/windows
# (libpng, libjpeg and GoogleTest come from scripts/windows-deps.sh's cached prefix).
# VELMORA_WARNINGS_AS_ERRORS=ON holds our code to zero warnings, as the test command does (unset,
# the build folder keeps what it had). VELMORA_JUCE_COMPILE_OPTIONS=-O0 compiles JUCE's modules
# unoptimised for the tests; unset, they are optimised, so packaging after a test run compiles
# only JUCE's modules again.
#   scripts/build-windows.sh Velmora_VST3 Velmora_CLAP
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || { echo "usage: scripts/build-windows.sh <target>..." >&2; exit 2; }

jobs=${VELMORA_JOBS:-$(nproc)}
export CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime
export CCACHE_BASEDIR="$PWD"

deps=$(scripts/windows-deps.sh | tail -n 1)
dir=build/windows
mkdir -p build
# Ninja starts a target's sources while the libraries it links are still compiling.
generator=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$dir/CMakeCache.txt" 2>/dev/null || true)
[ -z "$generator" ] || [ "$generator" = Ninja ] || rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
cmake -G Ninja -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/windows-x64-mingw.cmake" \
    -DVELMORA_WINDOWS_DEPS="$deps" -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_BENCH=OFF \
    -DVELMORA_JUCE_COMPILE_OPTIONS="${VELMORA_JUCE_COMPILE_OPTIONS-}" \
    ${VELMORA_WARNINGS_AS_ERRORS:+-DVELMORA_WARNINGS_AS_ERRORS="$VELMORA_WARNINGS_AS_ERRORS"} > "$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; exit 1; }
cmake --build "$dir" --parallel "$jobs" --target "$@"
