#!/usr/bin/env bash
# Cross-builds for 64-bit Windows (MinGW-w64) what Debian's MinGW packages do not carry and the
# Windows build needs: libpng and libjpeg from Debian's own source packages (pinned versions,
# checked against pinned hashes) and GoogleTest from Debian's libgtest-dev sources. Everything is
# installed as static libraries into a cached prefix, whose path is printed on the last line.
#   VELMORA_WINDOWS_DEPS   the prefix (default: ~/.cache/velmora/windows-x64)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

prefix=${VELMORA_WINDOWS_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/velmora/windows-x64}
work="$prefix.work"
toolchain="$root/cmake/toolchains/windows-x64-mingw.cmake"
jobs=${VELMORA_JOBS:-$(nproc)}

# Source package, version, SHA-256 of its .dsc (which holds the hashes of the other files).
sources=(
    "libpng1.6 1.6.39-2+deb12u5 7b86211030a34deb6b0a2cd7e1d9db0fe92443fd30cab537fb89b1e7f7c9f188"
    "libjpeg-turbo 1:2.1.5-2 d718ead0dfbcbc8523665c02a7f7152e31039ded641d022868722623bb3b486d"
)
gtest_version=$(dpkg-query -W -f='${Version}' libgtest-dev)
stamp_text="$(printf '%s\n' "${sources[@]}") gtest $gtest_version $(sha256sum "$toolchain" "$0" | cut -c1-64)"
if [ -f "$prefix/.stamp" ] && [ "$(cat "$prefix/.stamp")" = "$stamp_text" ]; then
    echo "$prefix"
    exit 0
fi

rm -rf "$prefix" "$work"
mkdir -p "$prefix/include" "$prefix/share/cmake" "$work"

# Debian's source index through a private apt configuration: no change to the system's sources.
apt_dir="$work/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
cat > "$apt_dir/sources.list" <<EOF
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm main
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm-updates main
EOF
apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o Debug::NoLocking=1
             -o APT::Sandbox::User=)
apt-get "${apt_options[@]}" -q update >&2

build_cmake() { # source dir, build dir, cmake args...
    local src="$1" dir="$2"; shift 2
    cmake -S "$src" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVELMORA_WINDOWS_DEPS="$prefix" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >&2
    cmake --build "$dir" --parallel "$jobs" >&2
    cmake --install "$dir" >&2
}

for entry in "${sources[@]}"; do
    read -r package version dsc_hash <<< "$entry"
    download="$work/download-$package"
    mkdir -p "$download"
    (cd "$download" && apt-get "${apt_options[@]}" -q source --download-only "$package=$version" >&2)
    dsc=$(ls "$download"/*.dsc)
    echo "$dsc_hash  $dsc" | sha256sum --check --quiet
    # dpkg-source checks every file against the hashes in the (now pinned) .dsc and applies
    # Debian's patches.
    dpkg-source -x "$dsc" "$work/src-$package" >&2
done

build_cmake "$work/src-libjpeg-turbo" "$work/build-jpeg" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF
# JUCE's JPEG loader includes the internal header, which Debian's libjpeg62-turbo-dev installs too.
install -m 644 "$work/src-libjpeg-turbo/jpegint.h" "$prefix/include/"
# JUCE includes jpeglib.h inside a namespace and, built with GCC on Windows, names that namespace's
# `boolean`; jconfig.h skips the typedef once windows.h has declared the same type globally.
# Declaring it always is harmless (the same type) and lets JUCE's JPEG loader compile.
sed -i 's|^#ifndef __RPCNDR_H__ .*|#if 1 /* declared also after rpcndr.h: the same type */|' "$prefix/include/jconfig.h"
grep -q '^#if 1 /\* declared also after rpcndr.h' "$prefix/include/jconfig.h"
build_cmake "$work/src-libpng1.6" "$work/build-png" \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON
build_cmake /usr/src/googletest "$work/build-gtest" -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=OFF

# The header-only JSON library's package files, found in the prefix so that its include
# folder is the prefix's, never the build machine's /usr/include.
cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
ln -s /usr/include/nlohmann "$prefix/include/nlohmann"

rm -rf "$work"
echo "$stamp_text" > "$prefix/.stamp"
echo "$prefix"
