#!/usr/bin/env bash
# Runs a command on a private X server with a window manager: JUCE's windows need the
# window-manager atoms that a bare X server lacks.
set -u
work=$(mktemp -d)
stop_display() {
    [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null && wait "$wm" 2>/dev/null
    [ -n "${xserver:-}" ] && kill "$xserver" 2>/dev/null && wait "$xserver" 2>/dev/null
    wm= xserver=
}
cleanup() {
    stop_display
    rm -rf "$work"
}
trap cleanup EXIT

# One try at a server and its window manager; false when either does not come up.
start_display() {
    : >"$work/display"
    Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    xserver=$!
    for _ in $(seq 100); do
        [ -s "$work/display" ] && break
        sleep 0.05
    done
    if [ ! -s "$work/display" ]; then
        echo "with_display: Xvfb did not start" >"$work/failure"
        cat "$work/xvfb.log" >>"$work/failure"
        return 1
    fi
    export DISPLAY=":$(head -n1 "$work/display")"
    # A server that stops as this one starts can take the same number and, on its way out,
    # remove the new one's socket: then nothing answers on it.
    if ! xprop -root >/dev/null 2>&1; then
        echo "with_display: nothing answers on $DISPLAY" >"$work/failure"
        return 1
    fi

    openbox --sm-disable >"$work/openbox.log" 2>&1 &
    wm=$!
    # Ready once it has announced itself on the root window. JUCE looks the window manager's atoms
    # up once, at start, so a program started before that fails later with BadAtom; on a busy machine
    # (tests side by side) the window manager can take several seconds.
    for _ in $(seq 1200); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && return 0
        kill -0 "$wm" 2>/dev/null || break
        sleep 0.05
    done
    echo "with_display: the window manager did not start" >"$work/failure"
    cat "$work/openbox.log" >>"$work/failure"
    return 1
}

started=
for _ in 1 2 3 4 5; do
    start_display && { started=1; break; }
    stop_display
done
if [ -z "$started" ]; then
    cat "$work/failure" >&2
    exit 1
fi

"$@"
rc=$?
exit $rc
