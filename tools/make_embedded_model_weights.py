#!/usr/bin/env python3
"""Writes resources/data/embedded_model_weights.bin: a stand-in weight set for the embedded
8-channel neural model, 12,146 float32 values, little-endian, in the model's weight-stream order:

    rechannel            8
    23 layers, each      kernel x 8 x 8 taps (output, input, tap innermost), 8 conv bias,
                         8 input mixin, 8 x 8 1x1 (output, input), 8 1x1 bias
    head                 8 x 16 taps (channel, tap innermost)
    head bias            -0.040282927
    head scale           3.3329059e-06

The values are pseudo-random (SplitMix64 with a fixed seed, written out here so the sequence can
never change), scaled per group so the residual stream stays of the order of its input and the
model's output is a small correction to the physics model's.

Run with: python3 tools/make_embedded_model_weights.py. Deterministic: same bytes on every run.
"""
import os
import struct

KERNEL_SIZES = [6] * 14 + [15, 15] + [6] * 7
CHANNELS = 8
HEAD_TAPS = 16
HEAD_BIAS = -0.040282927
HEAD_SCALE = 3.3329059e-06
SEED = 0x5645_4C4D_4F52_4103
MASK = (1 << 64) - 1


class SplitMix64:
    def __init__(self, seed):
        self.state = seed & MASK

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)

    def uniform(self, scale):
        # 53 random bits to [-1, 1), then scaled.
        return ((self.next() >> 11) / float(1 << 53) * 2.0 - 1.0) * scale


def weights():
    rng = SplitMix64(SEED)
    c = CHANNELS
    out = [rng.uniform(1.0) for _ in range(c)]
    for k in KERNEL_SIZES:
        # Tap sums of about unit gain per output channel; a weak 1x1 back into the residual
        # stream keeps 23 layers from growing it.
        out += [rng.uniform(1.0 / (k * c) ** 0.5) for _ in range(k * c * c)]
        out += [rng.uniform(0.05) for _ in range(c)]
        out += [rng.uniform(0.5) for _ in range(c)]
        out += [rng.uniform(0.3 / c ** 0.5) for _ in range(c * c)]
        out += [rng.uniform(0.02) for _ in range(c)]
    out += [rng.uniform(1.0 / (HEAD_TAPS * c) ** 0.5) for _ in range(c * HEAD_TAPS)]
    out += [HEAD_BIAS, HEAD_SCALE]
    return out


def main():
    values = weights()
    assert len(values) == 12146
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = os.path.join(root, "resources", "data", "embedded_model_weights.bin")
    with open(path, "wb") as f:
        f.write(struct.pack("<%df" % len(values), *values))


if __name__ == "__main__":
    main()
