#!/usr/bin/env python3
"""Writes resources/data/physics_kernels.bin: the kernels of the physics model's three circuit
configurations ("01" EQ out, "03" EQ in, "04" EQ in with the band-pass), float32 little-endian.

Layout, entry after entry in the order "01", "03", "04"; within an entry:
    linear kernel          24592 taps at 48 kHz
    feature kernel 0       18747 taps at 4800 Hz
    feature kernels 1..22  22 x 512 taps at 4800 Hz, one after the other
    side kernels 1..4      4 x 256 taps at 48 kHz, one after the other
    pre-filter             2048 taps at 4800 Hz, entry "04" only
Every kernel is in time order, tap 0 first. 168,929 floats in all.

Run with: /usr/bin/python3 tools/make_physics_kernels.py (needs numpy and scipy, Debian packages
python3-numpy and python3-scipy). Deterministic: no randomness, same bytes on every run.
"""
import os
import numpy as np
from scipy import signal

FS = 48000.0
FS_DECIMATED = 4800.0
LINEAR_LEN = 24592
FEATURE0_LEN = 18747
FEATURE_LEN = 512
SIDE_LEN = 256
PREFILTER_LEN = 2048

# The linear kernel's main tap: with the 23-sample input delay and the 29-sample slot delay the
# stage delays by 68 samples.
LINEAR_MAIN_TAP = 16
# Two decimated taps line the feature path up with the linear path.
FEATURE_MAIN_TAP = 2
SIDE_MAIN_TAP = 16

OUTPUT_SCALE = 0.8044517636299133
ENTRIES = [
    # name, flux scale, slot gain dB, high-frequency smoothing (3-tap), has band-pass
    ("01", 0.005044007004852115, 3.2171332967072184, 0.008, False),
    ("03", 0.005044007004852115, 3.217208793115269, 0.010, False),
    ("04", 0.0011108330810159744, 3.2149284422744846, 0.012, True),
]

# The band-pass pair of configuration "04": a first-order high-pass at 72 Hz (about -5 dB at
# 50 Hz) and a first-order low-pass at 15 kHz (a gentle high cut, about -3 dB at 15 kHz).
BANDPASS_HIGHPASS_HZ = 72.0
BANDPASS_LOWPASS_HZ = 15000.0


def impulse(length, at=0):
    x = np.zeros(length)
    x[at] = 1.0
    return x


def first_order(kind, corner, fs, x):
    b, a = signal.butter(1, corner / (fs / 2), btype=kind)
    return signal.lfilter(b, a, x)


def fade_out(h, fade_len):
    # A raised-cosine over the last taps so that no kernel ends on a step.
    w = 0.5 * (1.0 + np.cos(np.pi * np.arange(1, fade_len + 1) / fade_len))
    h = h.copy()
    h[-fade_len:] *= w
    return h


def leaky_differentiator(length, main, rho):
    # 1 at the main tap, then a decaying negative tail with the same area: no DC response.
    h = np.zeros(length)
    h[main] = 1.0
    t = np.arange(length - main - 1)
    h[main + 1:] = -(1.0 - rho) * rho ** t
    return h


def linear_kernel(gain_db, smoothing, bandpass):
    # Unity gain in band once the slot gain and the output scale are applied.
    g = 1.0 / (10.0 ** (gain_db / 20.0) * OUTPUT_SCALE)
    h = np.zeros(LINEAR_LEN)
    h[LINEAR_MAIN_TAP - 1] = smoothing
    h[LINEAR_MAIN_TAP] = 1.0 - 2.0 * smoothing
    h[LINEAR_MAIN_TAP + 1] = smoothing
    # The transformer's faint low-frequency resonance: 40 Hz, 30 ms decay, about +0.2 dB.
    t = np.arange(LINEAR_LEN - LINEAR_MAIN_TAP) / FS
    h[LINEAR_MAIN_TAP:] += 3.2e-5 * np.exp(-t / 0.030) * np.sin(2 * np.pi * 40.0 * t)
    if bandpass:
        h = first_order("highpass", BANDPASS_HIGHPASS_HZ, FS, h)
        h = first_order("lowpass", BANDPASS_LOWPASS_HZ, FS, h)
    return fade_out(g * h, 2048)


def feature_kernels(flux_scale):
    # Weights of the 22 nonlinear features, each through a leaky differentiator (the output of a
    # winding follows the change of flux). Play operators weigh r^1.5 so that wider loops, reached
    # only at higher levels, add more: the colour grows with drive.
    ratio = flux_scale / 0.005044007004852115
    widths = 10.0 ** (-4.0 + 4.0 * np.arange(16) / 15.0)
    weights = list(0.003 * widths ** 1.5 * ratio)
    weights += [1.0e-3 * ratio ** 2, 3.0e-4 * ratio ** 3]
    weights += [0.01 * ratio] * 4
    shape = leaky_differentiator(FEATURE_LEN, FEATURE_MAIN_TAP, 0.85)
    return [fade_out(w * shape, 64) for w in weights]


def feature_kernel0():
    # A slight low-mid lift (+0.09 dB from about 30 Hz up) carried by the decimated signal.
    rho = np.exp(-2 * np.pi * 30.0 / FS_DECIMATED)
    h = 0.01 * leaky_differentiator(FEATURE0_LEN, FEATURE_MAIN_TAP, rho)
    return fade_out(h, 2048)


def side_kernels():
    # Inputs 1..4: the high-passed signal, its square, cube and signed square, all scaled by the
    # input scale of the stage. Short decays from the main tap; small, so harmonics stay faint at
    # low levels and grow with level.
    t = np.arange(SIDE_LEN - SIDE_MAIN_TAP)
    kernels = []
    for weight, decay in ((5.0e-4, 8.0), (6.0e-4, 4.0), (6.0e-5, 4.0), (3.0e-4, 4.0)):
        h = np.zeros(SIDE_LEN)
        shape = np.exp(-t / decay)
        h[SIDE_MAIN_TAP:] = weight * shape / shape.sum()
        kernels.append(fade_out(h, 32))
    return kernels


def prefilter():
    return first_order("highpass", BANDPASS_HIGHPASS_HZ, FS_DECIMATED, impulse(PREFILTER_LEN))


def main():
    parts = []
    for name, flux_scale, gain_db, smoothing, bandpass in ENTRIES:
        parts.append(linear_kernel(gain_db, smoothing, bandpass))
        parts.append(feature_kernel0())
        parts.extend(feature_kernels(flux_scale))
        parts.extend(side_kernels())
        if bandpass:
            parts.append(prefilter())
    blob = np.concatenate(parts).astype("<f4")
    assert blob.size == 168929, blob.size
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = os.path.join(root, "resources", "data", "physics_kernels.bin")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    blob.tofile(path)
    print(f"{path}: {blob.size} floats")


if __name__ == "__main__":
    main()
