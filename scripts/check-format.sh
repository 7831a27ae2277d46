#!/usr/bin/env bash
# Fails when any of our own C++ sources differs from what clang-format makes of it (.clang-format).
# Only files under version control (or, outside a checkout, our own folders) are checked: generated sources live in the build tree, and
# JUCE and the other libraries come from the system.
set -euo pipefail
cd "$(dirname "$0")/.."

clang_format=${CLANG_FORMAT:-clang-format}
command -v "$clang_format" > /dev/null || { echo "check-format: $clang_format not found" >&2; exit 1; }

if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
    mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.c' '*.mm')
else # an exported tree: our own folders only
    mapfile -t files < <(find source tests bench tools \( -name '*.cpp' -o -name '*.h' -o -name '*.c' -o -name '*.mm' \) -type f | sort)
fi
[ ${#files[@]} -gt 0 ] || { echo "check-format: no sources found" >&2; exit 1; }

if ! "$clang_format" --dry-run -Werror "${files[@]}"; then
    echo "check-format: the files above are not formatted; run: $clang_format -i <file>" >&2
    exit 1
fi
echo "check-format: ${#files[@]} files formatted"
