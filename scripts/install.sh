#!/usr/bin/env bash
# Installs what is needed, builds Release, installs the plug-ins for this user and
# runs the command-line host once on the installed VST3.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

jobs=${VELMORA_JOBS:-$(nproc)}
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_BENCH=OFF
cmake --build build/release --parallel "$jobs"

artefacts=build/release/Velmora_artefacts/Release
mkdir -p ~/.vst3
rm -rf ~/.vst3/Velmora.vst3
cp -r "$artefacts/VST3/Velmora.vst3" ~/.vst3/
echo "installed ~/.vst3/Velmora.vst3"
if [ -f "$artefacts/CLAP/Velmora.clap" ]; then
    mkdir -p ~/.clap
    cp "$artefacts/CLAP/Velmora.clap" ~/.clap/
    echo "installed ~/.clap/Velmora.clap"
fi
build/release/tools/velmora_host info ~/.vst3/Velmora.vst3
build/release/tools/velmora_host render ~/.vst3/Velmora.vst3 --generate sine --seconds 1 --out build/release/velmora-demo.wav
