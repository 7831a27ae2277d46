#!/usr/bin/env python3
"""Writes the 24 factory presets to resources/presets (CRLF line ends, no final line end).

Each preset is the eight left-module values; the right module copies them, the bandpass
is out and the EQ is in. Run by hand; the output is committed.
"""
import os
import sys

IDS = ["band1Freq", "band1Gain", "band1Shelf", "band2Freq", "band2Gain", "band3Freq", "band3Gain", "band3Shelf"]

# name, file stem, then frequency step, gain step and shelf of the low band, the mid band's
# frequency and gain steps, and the high band's frequency step, gain step and shelf.
PRESETS = [
    ("Air Lift", "air_lift", 1, 4, 0, 6, 5, 5, 7, 1),
    ("BASS", "bass", 3, 6, 1, 4, 5, 4, 5, 0),
    ("Bass Tighten", "bass_tighten", 3, 3, 1, 0, 4, 1, 5, 0),
    ("DRUM BUS", "drum_bus", 2, 6, 0, 4, 5, 3, 6, 1),
    ("De-Mud", "de_mud", 4, 4, 0, 1, 2, 1, 5, 0),
    ("EG 1", "eg_1", 5, 4, 0, 4, 5, 3, 5, 0),
    ("EG 2", "eg_2", 5, 5, 0, 4, 6, 3, 5, 0),
    ("FLOOR", "floor", 2, 7, 0, 3, 4, 2, 6, 0),
    ("HAT", "hat", 5, 4, 0, 4, 5, 3, 5, 0),
    ("KIK N", "kik_n", 3, 4, 0, 1, 0, 2, 6, 0),
    ("KIK O", "kik_o", 6, 0, 0, 4, 6, 2, 6, 1),
    ("MIX BUS 1", "mix_bus_1", 2, 5, 0, 4, 5, 3, 6, 1),
    ("MIX BUS 2", "mix_bus_2", 3, 6, 1, 4, 5, 3, 6, 1),
    ("MIX BUS 3", "mix_bus_3", 3, 6, 1, 4, 6, 3, 6, 1),
    ("Mix Bus Smile", "mix_bus_smile", 2, 6, 1, 3, 4, 4, 6, 1),
    ("OH", "oh", 5, 4, 0, 4, 5, 3, 6, 1),
    ("RACK", "rack", 3, 7, 0, 1, 4, 1, 6, 0),
    ("RIDE", "ride", 5, 4, 0, 4, 5, 3, 5, 0),
    ("ROM", "rom", 6, 4, 0, 4, 6, 3, 4, 0),
    ("SN B", "sn_b", 5, 4, 0, 4, 5, 3, 6, 0),
    ("SN T", "sn_t", 4, 6, 0, 4, 6, 3, 6, 0),
    ("Snare Crack", "snare_crack", 4, 6, 0, 6, 7, 3, 6, 0),
    ("Vocal Presence", "vocal_presence", 3, 3, 0, 5, 7, 4, 6, 1),
    ("Warm and Dark", "warm_and_dark", 3, 6, 1, 1, 5, 2, 3, 1),
]


def number(value):
    text = f"{round(value, 6):.6f}".rstrip("0")
    return text + "0" if text.endswith(".") else text


def preset_text(name, steps):
    f1, g1, s1, f2, g2, f3, g3, s3 = steps
    left = [f1 / 6, g1 / 10, float(s1), f2 / 6, g2 / 10, f3 / 6, g3 / 10, float(s3)]
    values = [(i, v) for i, v in zip(IDS, left)]
    values += [(i + "R", v) for i, v in zip(IDS, left)]
    values += [("bandpassIn", 0.0), ("eqIn", 1.0)]
    lines = ["{", f'  "name": "{name}",', '  "params": {']
    lines += [f'    "{i}": {number(v)}' + ("," if k + 1 < len(values) else "") for k, (i, v) in enumerate(values)]
    lines += ["  }", "}"]
    return "\r\n".join(lines)


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    out = os.path.join(root, "resources", "presets") if len(sys.argv) < 2 else sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, stem, *steps in PRESETS:
        with open(os.path.join(out, stem + ".preset"), "wb") as f:
            f.write(preset_text(name, steps).encode("utf-8"))


if __name__ == "__main__":
    main()
