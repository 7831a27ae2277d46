#!/usr/bin/env bash
# Installs the packages the build needs, builds Release, installs both plug-ins for this user
# and renders a short demo through the installed VST3 with the command-line host.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

jobs=${VELMORA_JOBS:-$(nproc)}
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_BENCH=OFF
cmake --build build/release --parallel "$jobs"

artefacts=build/release/Velmora_artefacts/Release
vst3_dir="$HOME/.vst3"
clap_dir="$HOME/.clap"
mkdir -p "$vst3_dir" "$clap_dir"
# A running host may have the old module mapped: replace files, never write over them.
rm -rf "$vst3_dir/Velmora.vst3"
cp -r "$artefacts/VST3/Velmora.vst3" "$vst3_dir/"
cp "$artefacts/CLAP/Velmora.clap" "$clap_dir/Velmora.clap.new"
mv -f "$clap_dir/Velmora.clap.new" "$clap_dir/Velmora.clap"
# The credits of the outside software: inside the VST3 bundle's resources; a CLAP module is a
# single file, so its copy goes into a folder of its own beside it.
mkdir -p "$vst3_dir/Velmora.vst3/Contents/Resources" "$clap_dir/Velmora"
cp THIRD_PARTY_NOTICES.txt "$vst3_dir/Velmora.vst3/Contents/Resources/"
cp THIRD_PARTY_NOTICES.txt "$clap_dir/Velmora/"

demo="$PWD/build/release/velmora-demo.wav"
echo
build/release/tools/velmora_host render "$vst3_dir/Velmora.vst3" --generate sine --frequency 1000 --level -12 \
    --seconds 1 --rate 48000 --channels 2 --out "$demo"

cat <<EOF

Velmora is installed.
  VST3 module: $vst3_dir/Velmora.vst3
  CLAP module: $clap_dir/Velmora.clap
  Third-party notices: $vst3_dir/Velmora.vst3/Contents/Resources/THIRD_PARTY_NOTICES.txt
                       $clap_dir/Velmora/THIRD_PARTY_NOTICES.txt
To use it in a DAW, let the DAW rescan its plug-ins (on Linux, VST3 hosts search ~/.vst3 and
CLAP hosts search ~/.clap; if yours does not, add these folders in its plug-in settings), then
insert "Velmora" by Tarnwick on a mono or stereo track.
Demo: $demo
  1 s of a 1 kHz sine at -12 dBFS, stereo, 48 kHz, run through the installed VST3 at its
  default settings (the parameter table above: EQ in, every band at 0 dB, stereo mode "Stereo").
EOF
