#!/usr/bin/env bash
# Installs the Debian packages that are missing for what is asked:
#   scripts/deps.sh          building and running the plug-ins and the command-line host
#   scripts/deps.sh test     that, plus the test frameworks, sanitizer runtimes, the display
#                            for the editor tests, Python for the reference tests, and the
#                            windows group
#   scripts/deps.sh windows  that, plus the MinGW-w64 cross-compiler and Wine for the Windows
#                            build and its tests
#   scripts/deps.sh bench    that, plus the benchmark library and FFTW
set -euo pipefail

build_packages=(
    build-essential cmake pkg-config ccache patch
    juce-modules-source nlohmann-json3-dev libeigen3-dev
    libcurl4-openssl-dev libpng-dev libjpeg-dev libflac-dev libvorbis-dev libogg-dev zlib1g-dev
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev
    libxinerama-dev libxrandr-dev libxcursor-dev libgl-dev
)
test_packages=(
    libgtest-dev libgmock-dev
    clang libclang-rt-dev clang-format
    python3 python3-numpy python3-scipy python3-cairo fonts-dejavu-core
    xvfb xauth openbox x11-utils libxtst-dev
)
# The Windows cross-build (scripts/build-windows.sh) and Wine to run its tests.
windows_packages=(
    g++-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev debian-archive-keyring libgtest-dev
    wine64 wine xvfb xauth ninja-build
)
bench_packages=(
    libbenchmark-dev libfftw3-dev
)

packages=("${build_packages[@]}")
for group in "$@"; do
    case "$group" in
        test) packages+=("${test_packages[@]}" "${windows_packages[@]}") ;;
        windows) packages+=("${windows_packages[@]}") ;;
        bench) packages+=("${bench_packages[@]}") ;;
        *) echo "deps.sh: unknown group '$group' (test, windows or bench)" >&2; exit 2 ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    $sudo_cmd apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
