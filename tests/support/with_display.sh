#!/usr/bin/env bash
# Runs a command on a private X server with a window manager: JUCE's windows need the
# window-manager atoms that a bare X server lacks.
set -u
work=$(mktemp -d)
cleanup() {
    [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null && wait "$wm" 2>/dev/null
    [ -n "${xserver:-}" ] && kill "$xserver" 2>/dev/null && wait "$xserver" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xserver=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.05
done
if [ ! -s "$work/display" ]; then
    cat "$work/xvfb.log" >&2
    echo "with_display: Xvfb did not start" >&2
    exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"

openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm=$!
# Ready once it has announced itself on the root window. JUCE looks the window manager's atoms
# up once, at start, so a program started before that fails later with BadAtom; on a busy machine
# (tests side by side) the window manager can take several seconds.
ready=
for _ in $(seq 1200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && { ready=1; break; }
    kill -0 "$wm" 2>/dev/null || break
    sleep 0.05
done
if [ -z "$ready" ]; then
    cat "$work/openbox.log" >&2
    echo "with_display: the window manager did not start" >&2
    exit 1
fi

"$@"
rc=$?
exit $rc
