#!/usr/bin/env bash
# Builds both Windows modules (scripts/build-windows.sh) and packs them, the third-party notices
# and a short read-me into dist/Velmora-windows-x64.zip.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh windows

scripts/build-windows.sh Velmora_VST3 Velmora_CLAP

artefacts=build/windows/Velmora_artefacts/Release
stage=build/windows/package
rm -rf "$stage"
mkdir -p "$stage/Velmora" dist
cp -r "$artefacts/VST3/Velmora.vst3" "$stage/Velmora/"
cp "$artefacts/CLAP/Velmora.clap" "$stage/Velmora/"
# The notices beside the modules and, as the Linux install does, inside the VST3 bundle.
if [ -f THIRD_PARTY_NOTICES.txt ]; then
    sed 's/$/\r/' THIRD_PARTY_NOTICES.txt > "$stage/Velmora/THIRD_PARTY_NOTICES.txt"
    mkdir -p "$stage/Velmora/Velmora.vst3/Contents/Resources"
    cp "$stage/Velmora/THIRD_PARTY_NOTICES.txt" "$stage/Velmora/Velmora.vst3/Contents/Resources/"
fi
# Windows line ends, so that Notepad shows the read-me as written.
sed 's/$/\r/' > "$stage/Velmora/README.txt" <<'TEXT'
Velmora 1.0.1 for 64-bit Windows - a three-band stepped program equalizer by Tarnwick

In this folder
  Velmora.vst3   the VST3 plug-in (a folder: always copy it whole)
  Velmora.clap   the CLAP plug-in (one file)
Both are the same plug-in; install the one your DAW uses, or both.

Installing
  1. Close your DAW.
  2. Copy the folder Velmora.vst3 into   C:\Program Files\Common Files\VST3
  3. Copy the file Velmora.clap into     C:\Program Files\Common Files\CLAP
     (make the CLAP folder if it is not there yet)
  Windows asks for administrator rights to copy into Program Files.
  4. Start the DAW, let it rescan its plug-ins and insert "Velmora" (Tarnwick, EQ).

Your settings and presets
  %APPDATA%\Velmora holds settings.json and the folders Presets and ConsolePresets. They appear
  when something is first saved, and both plug-ins share them.

Uninstalling
  Delete C:\Program Files\Common Files\VST3\Velmora.vst3 and
  C:\Program Files\Common Files\CLAP\Velmora.clap. Delete %APPDATA%\Velmora only if you want your
  settings and presets gone.

Needs 64-bit Windows and a 64-bit host; no other files or runtimes.
TEXT

zip_path="$PWD/dist/Velmora-windows-x64.zip"
rm -f "$zip_path"
(cd "$stage" && cmake -E tar cf "$zip_path" --format=zip Velmora)
echo "$zip_path"
