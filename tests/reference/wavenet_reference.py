#!/usr/bin/env python3
"""Independent float64 model of the general WaveNet: writes random model documents, an input signal and
the expected output for each case, for the C++ comparison test.

Usage: wavenet_reference.py OUTPUT_DIR
"""
import json
import os
import sys

import numpy as np

FRAMES = 1500


# Activations on a (rows x frames) array. `flat` follows storage order (column-major) for PReLU.
def activation(cfg, x, flat):
    kind = cfg if isinstance(cfg, str) else cfg["type"]
    if kind == "Tanh":
        return np.tanh(x)
    if kind == "Hardtanh":
        return np.clip(x, -1.0, 1.0)
    if kind == "Fasttanh":
        a = np.abs(x)
        x2 = x * x
        return x * (2.4555075 + 2.4555075 * a + x2 * (0.89322984 + 0.82122666 * a)) / (
            2.4450665 + (2.4450665 + x2) * np.abs(x + 0.8146427 * x * a))
    if kind == "ReLU":
        return np.where(x > 0, x, 0.0)
    if kind == "LeakyReLU":
        slope = cfg.get("negative_slope", 0.01) if isinstance(cfg, dict) else 0.01
        return np.where(x > 0, x, x * slope)
    if kind == "PReLU":
        slopes = [0.01]
        if isinstance(cfg, dict):
            if "negative_slope" in cfg:
                slopes = [cfg["negative_slope"]]
            elif "negative_slopes" in cfg:
                slopes = cfg["negative_slopes"]
        slopes = np.asarray(slopes, dtype=np.float64)
        rows = x.shape[0]
        if flat:
            index = np.arange(x.size).reshape(x.shape[1], rows).T  # column-major storage index
            s = slopes[index % len(slopes)]
        else:
            s = slopes[:rows, None] * np.ones_like(x)
        return np.where(x > 0, x, x * s)
    if kind == "Sigmoid":
        return 1.0 / (1.0 + np.exp(-x))
    if kind == "SiLU":
        return x / (1.0 + np.exp(-x))
    if kind == "Hardswish":
        c = np.where(x + 3 >= 0, np.minimum(6.0, x + 3), 0.0)
        return x * c * 0.16666667
    if kind in ("LeakyHardtanh", "LeakyHardTanh"):
        d = cfg if isinstance(cfg, dict) else {}
        lo, hi = d.get("min_val", -1.0), d.get("max_val", 1.0)
        ls, hs = d.get("min_slope", 0.01), d.get("max_slope", 0.01)
        return np.where(x < lo, lo + (x - lo) * ls, np.where(x > hi, hi + (x - hi) * hs, x))
    if kind == "Softsign":
        return x / (1.0 + np.abs(x))
    raise ValueError(kind)


class Reader:
    def __init__(self, weights):
        self.weights = weights
        self.pos = 0

    def take(self):
        v = self.weights[self.pos]
        self.pos += 1
        return v


class Pointwise:
    def __init__(self, cin, cout, bias, groups):
        self.cin, self.cout, self.has_bias, self.groups = cin, cout, bias, groups

    def count(self):
        core = self.cin if (self.cin == self.cout == self.groups) else self.cout * self.cin // self.groups
        return core + (self.cout if self.has_bias else 0)

    def load(self, r):
        self.w = np.zeros((self.cout, self.cin))
        if self.cin == self.cout == self.groups:
            for c in range(self.cin):
                self.w[c, c] = r.take()
        else:
            o, n = self.cout // self.groups, self.cin // self.groups
            for i in range(self.groups):
                for j in range(o):
                    for k in range(n):
                        self.w[i * o + j, i * n + k] = r.take()
        self.b = np.array([r.take() for _ in range(self.cout)]) if self.has_bias else np.zeros(self.cout)

    def __call__(self, x):
        return self.w @ x + self.b[:, None]


class Dilated:
    def __init__(self, cin, cout, kernel, bias, dilation, groups):
        self.cin, self.cout, self.kernel = cin, cout, kernel
        self.has_bias, self.dilation, self.groups = bias, dilation, groups

    def reach(self):
        return (self.kernel - 1) * self.dilation

    def count(self):
        depthwise = self.cin == self.cout == self.groups
        core = self.cin * self.kernel if depthwise else self.kernel * self.cout * self.cin // self.groups
        return core + (self.cout if self.has_bias else 0)

    def load(self, r):
        self.taps = np.zeros((self.kernel, self.cout, self.cin))
        if self.cin == self.cout == self.groups:
            for c in range(self.cin):
                for k in range(self.kernel):
                    self.taps[k, c, c] = r.take()
        else:
            o, n = self.cout // self.groups, self.cin // self.groups
            for i in range(self.groups):
                for j in range(o):
                    for m in range(n):
                        for k in range(self.kernel):
                            self.taps[k, i * o + j, i * n + m] = r.take()
        self.b = np.array([r.take() for _ in range(self.cout)]) if self.has_bias else np.zeros(self.cout)

    # Causal convolution over the whole sequence; the input before frame 0 is zero.
    def __call__(self, x):
        frames = x.shape[1]
        y = np.tile(self.b[:, None], (1, frames))
        for k in range(self.kernel):
            back = (self.kernel - 1 - k) * self.dilation
            shifted = np.zeros_like(x)
            if back < frames:
                shifted[:, back:] = x[:, :frames - back]
            y += self.taps[k] @ shifted
        return y


class Film:
    def __init__(self, cond_size, d, shift, groups):
        self.d, self.shift = d, shift
        self.conv = Pointwise(cond_size, 2 * d if shift else d, True, groups)

    def __call__(self, x, cond):
        y = self.conv(cond)
        out = y[:self.d] * x
        if self.shift:
            out = out + y[self.d:]
        return out


FILM_KEYS = ["conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
             "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film"]


def per_layer(value, n):
    return list(value) if isinstance(value, list) else [value] * n


class Layer:
    def __init__(self, a, i):
        c, b, s = a["channels"], a.get("bottleneck", a["channels"]), a["condition_size"]
        n = len(a["dilations"])
        modes = per_layer(a.get("gating_mode", "gated" if a.get("gated", False) else "none"), n)
        self.mode = modes[i]
        sec = a.get("secondary_activation", "Sigmoid")
        self.secondary = per_layer(sec, n)[i] if self.mode != "none" else None
        self.act = per_layer(a["activation"], n)[i]
        g = 1 if self.mode == "none" else 2
        kernels = a["kernel_sizes"] if "kernel_sizes" in a else [a["kernel_size"]] * n
        self.b = b
        self.conv = Dilated(c, g * b, kernels[i], True, a["dilations"][i], a.get("groups_input", 1))
        self.mixin = Pointwise(s, g * b, False, a.get("groups_input_mixin", 1))
        l1 = a.get("layer1x1", {"active": True, "groups": 1})
        self.layer1x1 = Pointwise(b, c, True, l1["groups"]) if l1["active"] else None
        h1 = a.get("head1x1", {"active": False})
        self.head1x1 = Pointwise(b, h1["out_channels"], True, h1["groups"]) if h1["active"] else None
        dims = {"conv_pre_film": c, "conv_post_film": g * b, "input_mixin_pre_film": s,
                "input_mixin_post_film": g * b, "activation_pre_film": g * b, "activation_post_film": b,
                "layer1x1_post_film": c, "head1x1_post_film": h1.get("out_channels", 0)}
        self.films = {}
        for key in FILM_KEYS:
            f = a.get(key, False)
            if f is False or not f.get("active", True):
                continue
            self.films[key] = Film(s, dims[key], f.get("shift", True), f.get("groups", 1))

    def blocks(self):
        out = [self.conv, self.mixin]
        out += [x for x in (self.layer1x1, self.head1x1) if x is not None]
        return out + [self.films[k].conv for k in FILM_KEYS if k in self.films]

    def film(self, key, x, cond):
        return self.films[key](x, cond) if key in self.films else x

    def __call__(self, x, cond):
        b = self.b
        yc = self.film("conv_post_film", self.conv(self.film("conv_pre_film", x, cond)), cond)
        ym = self.film("input_mixin_post_film", self.mixin(self.film("input_mixin_pre_film", cond, cond)), cond)
        z = self.film("activation_pre_film", yc + ym, cond)
        if self.mode == "none":
            act = activation(self.act, z, flat=True)
        elif self.mode == "gated":
            act = activation(self.act, z[:b], flat=False) * activation(self.secondary, z[b:], flat=False)
        else:
            gate = activation(self.secondary, z[b:], flat=False)
            act = gate * activation(self.act, z[:b], flat=False) + (1.0 - gate) * z[:b]
        act = self.film("activation_post_film", act, cond)
        head = act
        if self.head1x1 is not None:
            head = self.film("head1x1_post_film", self.head1x1(act), cond)
        out = x
        if self.layer1x1 is not None:
            out = x + self.film("layer1x1_post_film", self.layer1x1(act), cond)
        return out, head


class LayerArray:
    def __init__(self, a):
        c = a["channels"]
        b = a.get("bottleneck", c)
        h1 = a.get("head1x1", {"active": False})
        hin = h1["out_channels"] if h1["active"] else b
        if "head" in a and a["head"] is not None:
            h = a["head"]
            self.head_size, kernel, dil, bias = h["out_channels"], h["kernel_size"], h.get("head_dilation", 1), h["bias"]
        else:
            self.head_size, kernel, dil, bias = a["head_size"], 1, 1, a["head_bias"]
        self.rechannel = Pointwise(a["input_size"], c, False, 1)
        self.layers = [Layer(a, i) for i in range(len(a["dilations"]))]
        self.head_rechannel = Dilated(hin, self.head_size, kernel, bias, dil, 1)
        self.hin = hin

    def blocks(self):
        out = [self.rechannel]
        for layer in self.layers:
            out += layer.blocks()
        return out + [self.head_rechannel]

    def reach(self):
        return sum(layer.conv.reach() for layer in self.layers) + self.head_rechannel.reach()

    def __call__(self, x, cond, head):
        r = self.rechannel(x)
        for layer in self.layers:
            r, h = layer(r, cond)
            head = head + h
        return r, self.head_rechannel(head)


class WaveNet:
    def __init__(self, doc):
        cfg = doc["config"]
        self.in_channels = cfg.get("in_channels", 1)
        self.condition = WaveNet(cfg["condition_dsp"]) if cfg.get("condition_dsp") is not None else None
        self.arrays = [LayerArray(a) for a in cfg["layers"]]
        self.post = []
        head = cfg.get("head")
        if head is not None:
            prev = self.arrays[-1].head_size
            ks = head["kernel_sizes"]
            for k, size in enumerate(ks):
                out = head["out_channels"] if k == len(ks) - 1 else head["channels"]
                self.post.append(Dilated(prev, out, size, True, 1, 1))
                prev = out
            self.post_activation = head["activation"]
        blocks = []
        for a in self.arrays:
            blocks += a.blocks()
        blocks += self.post
        self.blocks = blocks
        self.weight_count = sum(blk.count() for blk in blocks) + 1
        start = self.condition.receptive_field if self.condition else 1
        self.receptive_field = start + sum(a.reach() for a in self.arrays) + sum(c.kernel - 1 for c in self.post)

    def load(self, weights):
        assert len(weights) == self.weight_count
        r = Reader(weights)
        for blk in self.blocks:
            blk.load(r)
        self.head_scale = r.take()
        if self.condition:
            self.condition.load(self.condition_weights)

    def __call__(self, x):
        cond = self.condition(x) if self.condition else x
        inp, head = x, np.zeros((self.arrays[0].hin, x.shape[1]))
        for a in self.arrays:
            inp, head = a(inp, cond, head)
        y = self.head_scale * head
        for conv in self.post:
            y = conv(activation(self.post_activation, y, flat=True))
        return y


def random_weights(rng, model):
    w = rng.uniform(-0.6, 0.6, model.weight_count)
    w[-1] = rng.uniform(0.5, 1.5)
    return w.astype(np.float32).astype(np.float64)  # the model holds float weights


def legacy_head(size, bias=True):
    return {"head_size": size, "head_bias": bias}


def cases():
    gated = {"layers": [dict(input_size=1, condition_size=1, channels=4, kernel_size=3, dilations=[1, 2, 4],
                             activation="Tanh", gated=True, **legacy_head(1))], "head_scale": 0.02}

    blended = {"layers": [dict(
        input_size=1, condition_size=1, channels=5, bottleneck=3, kernel_sizes=[2, 3, 2], dilations=[1, 3, 5],
        activation=[{"type": "PReLU", "negative_slopes": [0.1, 0.2, 0.3]}, {"type": "LeakyReLU", "negative_slope": 0.2},
                    "SiLU"],
        gating_mode=["blended", "none", "gated"], secondary_activation=["Hardtanh", "Tanh", "Sigmoid"],
        layer1x1={"active": True, "groups": 1}, head1x1={"active": True, "out_channels": 2, "groups": 1},
        head={"out_channels": 2, "kernel_size": 3, "head_dilation": 2, "bias": False})], "head_scale": 0.3}

    film_all = {k: {"shift": i % 2 == 0, "groups": 2 if k in ("input_mixin_pre_film", "conv_pre_film") else 1}
                for i, k in enumerate(FILM_KEYS)}
    film_plain = dict(film_all)
    film_plain["head1x1_post_film"] = False
    film_plain["activation_pre_film"] = {"active": False, "shift": False}
    film = {"in_channels": 2, "layers": [
        dict(input_size=2, condition_size=2, channels=4, kernel_size=2, dilations=[1, 2], activation="Fasttanh",
             gating_mode="none", head={"out_channels": 3, "kernel_size": 1, "bias": True}, **film_plain),
        dict(input_size=4, condition_size=2, channels=3, bottleneck=2, kernel_size=3, dilations=[2, 1],
             activation="Softsign", gating_mode="gated", secondary_activation={"type": "LeakyHardtanh", "min_val": -0.5},
             head1x1={"active": True, "out_channels": 3, "groups": 1},
             head={"out_channels": 1, "kernel_size": 2, "bias": True}, **film_all)],
        "head_scale": 0.5}

    two_arrays = {"layers": [
        dict(input_size=1, condition_size=1, channels=6, kernel_size=3, dilations=[1, 2], activation="Tanh",
             gated=True, groups_input=2, layer1x1={"active": True, "groups": 2}, **legacy_head(4)),
        dict(input_size=6, condition_size=1, channels=4, kernel_size=2, dilations=[1, 4, 2], activation="ReLU",
             head={"out_channels": 1, "kernel_size": 2, "head_dilation": 3, "bias": True})],
        "head": {"channels": 3, "out_channels": 1, "kernel_sizes": [1, 3, 2], "activation": "Softsign"},
        "head_scale": 0.7}

    condition_model = {"version": "0.5.4", "architecture": "WaveNet", "sample_rate": 48000, "config": {
        "layers": [dict(input_size=1, condition_size=1, channels=3, kernel_size=2, dilations=[1, 2],
                        activation="Tanh", **legacy_head(2))], "head_scale": 1.0}}
    conditioned = {"condition_dsp": condition_model, "layers": [
        dict(input_size=1, condition_size=2, channels=4, kernel_size=3, dilations=[1, 3], activation="Hardswish",
             gating_mode="blended", groups_input_mixin=2,
             conv_post_film={"shift": True, "groups": 2}, input_mixin_pre_film={"shift": False, "groups": 2},
             head={"out_channels": 1, "kernel_size": 2, "bias": True})],
        "head_scale": 0.4}

    depthwise = {"in_channels": 3, "layers": [
        dict(input_size=3, condition_size=3, channels=4, kernel_size=3, dilations=[1, 2, 1], groups_input=4,
             activation=[{"type": "LeakyHardtanh", "min_val": -0.3, "max_slope": 0.2}, "ReLU", "LeakyReLU"],
             layer1x1={"active": True, "groups": 4}, head1x1={"active": True, "out_channels": 4, "groups": 4},
             head={"out_channels": 2, "kernel_size": 2, "head_dilation": 2, "bias": True})],
        "head": {"channels": 2, "out_channels": 2, "kernel_sizes": [2],
                 "activation": {"type": "PReLU", "negative_slopes": [0.3, 0.05]}},
        "head_scale": 0.8}

    no_layer1x1 = {"layers": [dict(input_size=1, condition_size=1, channels=3, kernel_size=2, dilations=[1, 2, 4, 8],
                                   activation={"type": "LeakyReLU", "negative_slope": 0.05},
                                   layer1x1={"active": False, "groups": 1}, **legacy_head(1, False))],
                   "head_scale": 1.0}

    return {"gated": gated, "blended": blended, "film": film, "two_arrays": two_arrays,
            "conditioned": conditioned, "depthwise": depthwise, "no_layer1x1": no_layer1x1}


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    rng = np.random.RandomState(20261213)
    names = []
    for name, config in cases().items():
        doc = {"version": "0.5.4", "architecture": "WaveNet", "config": config}
        if "condition_dsp" in config:
            doc["sample_rate"] = 48000
        model = WaveNet(doc)
        if model.condition:
            model.condition_weights = random_weights(rng, model.condition)
            config["condition_dsp"]["weights"] = model.condition_weights.tolist()
        weights = random_weights(rng, model)
        model.load(weights)
        doc["weights"] = weights.tolist()

        x = rng.uniform(-1.0, 1.0, (model.in_channels, FRAMES))
        x = x.astype(np.float32).astype(np.float64)  # the model converts its input to float
        x[:, 700:760] = 0.0  # a stretch of silence inside the block sequence
        # The C++ model is warmed up on silence first; the same zeros lead the reference input.
        lead = model.receptive_field + 16
        padded = np.concatenate([np.zeros((model.in_channels, lead)), x], axis=1)
        y = model(padded)[:, lead:]

        with open(os.path.join(out_dir, name + ".json"), "w") as f:
            json.dump({"model": doc, "receptive_field": model.receptive_field, "weight_count": model.weight_count,
                       "input": x.tolist(), "output": y.tolist()}, f)
        names.append(name)
    with open(os.path.join(out_dir, "cases.txt"), "w") as f:
        f.write("\n".join(names) + "\n")


if __name__ == "__main__":
    main()
