#!/usr/bin/env bash
# The Windows build and its tests under Wine, all run as Windows programs: both modules, the
# engine tests, the end-to-end test of the command-line host on the Windows Velmora.vst3, its
# editor in a host window, the CLAP tests on the Windows Velmora.clap and the modules' heap calls.
#   VELMORA_WINDOWS_TESTS=all   also builds and runs the plug-in tests (a long build: for a
#                               manual run; the test command leaves them to the Linux build)
set -euo pipefail
cd "$(dirname "$0")/.."

targets=(Velmora_VST3 Velmora_CLAP velmora_engine_tests velmora_e2e_tests velmora_module_tests
         velmora_clap_tests)
tests='engine|e2e|e2e_screenshot|module_editor|clap|module_heap|plugin_module_.*'
case "${VELMORA_WINDOWS_TESTS:-}" in
    "") ;;
    all) targets+=(velmora_plugin_tests); tests="$tests|plugin" ;;
    *) echo "VELMORA_WINDOWS_TESTS: 'all' or unset" >&2; exit 2 ;;
esac

step_start=$SECONDS
step() { # name: prints how long the step that ends here took
    echo "windows $1: $((SECONDS - step_start)) s"
    step_start=$SECONDS
}

VELMORA_WARNINGS_AS_ERRORS=ON VELMORA_JUCE_COMPILE_OPTIONS=-O0 scripts/build-windows.sh "${targets[@]}"
step build

# The modules export their entry points and nothing else.
exports() { x86_64-w64-mingw32-objdump -p "$1" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/s/^\s*\[ *[0-9]*\] //p' | sort | xargs; }
artefacts=build/windows/Velmora_artefacts/Release
[ "$(exports "$artefacts/CLAP/Velmora.clap")" = "clap_entry" ] || { echo "Velmora.clap: wrong exports" >&2; exit 1; }
[ "$(exports "$artefacts/VST3/Velmora.vst3/Contents/x86_64-win/Velmora.vst3")" = "ExitDll GetPluginFactory InitDll" ] \
    || { echo "Velmora.vst3: wrong exports" >&2; exit 1; }

# A private Wine prefix in the build tree, and a private X server: JUCE's message loop needs a
# window, which Wine makes only with a display. No debugger: a crashing test fails at once instead
# of waiting on Wine's debugger until the time-out.
export WINEPREFIX="$PWD/build/windows/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
[ -d "$WINEPREFIX" ] || xvfb-run -a "$wine" wineboot --init > /dev/null 2>&1
step "wine prefix"
cd build/windows
xvfb-run -a ctest --output-on-failure --no-tests=error --timeout 1200 -R "^($tests)\$"
step tests
