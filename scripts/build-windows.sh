#!/usr/bin/env bash
# Cross-builds the given targets for 64-bit Windows with Debian's MinGW-w64 into build/windows
# (libpng, libjpeg and GoogleTest come from scripts/windows-deps.sh's cached prefix).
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
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/windows-x64-mingw.cmake" \
    -DVELMORA_WINDOWS_DEPS="$deps" -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_BENCH=OFF > "$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; exit 1; }
cmake --build "$dir" --parallel "$jobs" --target "$@"
