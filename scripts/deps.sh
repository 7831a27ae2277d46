#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the generators need (only those missing).
set -euo pipefail

packages=(
    build-essential cmake pkg-config ccache git patch
    juce-modules-source nlohmann-json3-dev libeigen3-dev
    libgtest-dev libgmock-dev libbenchmark-dev libfftw3-dev
    libcurl4-openssl-dev libpng-dev libjpeg-dev libflac-dev libvorbis-dev libogg-dev zlib1g-dev
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev
    libxinerama-dev libxrandr-dev libxcursor-dev libgl-dev
    clang libclang-rt-dev clang-format
    python3 python3-numpy python3-scipy python3-cairo fonts-dejavu-core
    xvfb xauth openbox x11-utils
)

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
