#!/usr/bin/env python3
"""Independent float64 models of the LSTM, the ConvNet and a Sequential chain of both: writes random
model documents, an input signal and the expected output for each case, for the C++ comparison test.
Each case also carries the output of the same model with one formula broken on purpose, which the
comparison must tell apart.

Usage: models_reference.py OUTPUT_DIR
"""
import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wavenet_reference import Dilated, Reader, activation  # noqa: E402

FRAMES = 1500
VERSION = "0.5.4"


def sigmoid(z):
    return 1.0 / (1.0 + np.exp(-z))


def as_float(values):
    return np.asarray(values, dtype=np.float32).astype(np.float64)  # the model holds float weights


class Lstm:
    """Stacked LSTM from its stored initial states; gate rows input, forget, candidate, output."""

    def __init__(self, cfg):
        self.layers, self.p, self.h = cfg["num_layers"], cfg["input_size"], cfg["hidden_size"]
        self.in_channels, self.out_channels = cfg.get("in_channels", 1), cfg.get("out_channels", 1)

    def count(self):
        h = self.h
        total = 0
        for layer in range(self.layers):
            p = self.p if layer == 0 else h
            total += 4 * h * (p + h) + 6 * h
        return total + self.out_channels * (h + 1)

    def random_weights(self, rng):
        out = []
        h = self.h
        for layer in range(self.layers):
            p = self.p if layer == 0 else h
            out += list(rng.uniform(-0.7, 0.7, 4 * h * (p + h)))
            out += list(rng.uniform(-0.3, 0.3, 4 * h))
            out += list(rng.uniform(-0.5, 0.5, 2 * h))  # initial hidden and cell state
        out += list(rng.uniform(-0.8, 0.8, self.out_channels * (h + 1)))
        return as_float(out)

    def load(self, weights):
        assert len(weights) == self.count()
        r = Reader(weights)
        h = self.h
        self.params = []
        for layer in range(self.layers):
            p = self.p if layer == 0 else h
            w = np.array([[r.take() for _ in range(p + h)] for _ in range(4 * h)])
            b = np.array([r.take() for _ in range(4 * h)])
            h0 = np.array([r.take() for _ in range(h)])
            c0 = np.array([r.take() for _ in range(h)])
            self.params.append((w, b, h0, c0))
        self.head_w = np.array([[r.take() for _ in range(h)] for _ in range(self.out_channels)])
        self.head_b = np.array([r.take() for _ in range(self.out_channels)])

    def __call__(self, x, broken=False):
        h = self.h
        states = [(h0.copy(), c0.copy()) for (_, _, h0, c0) in self.params]
        y = np.zeros((self.out_channels, x.shape[1]))
        for t in range(x.shape[1]):
            inp = x[:, t]
            for k, (w, b, _, _) in enumerate(self.params):
                hidden, cell = states[k]
                z = w @ np.concatenate([inp, hidden]) + b
                i, f, g, o = z[:h], z[h:2 * h], z[2 * h:3 * h], z[3 * h:]
                if broken:
                    i, f = f, i
                cell = sigmoid(f) * cell + sigmoid(i) * np.tanh(g)
                hidden = sigmoid(o) * np.tanh(cell)
                states[k] = (hidden, cell)
                inp = hidden
            y[:, t] = self.head_w @ inp + self.head_b
        return y


class ConvNet:
    """Kernel-2 dilated blocks, batch norm folded into scale and offset, activation, linear head."""

    def __init__(self, cfg):
        self.c, self.dilations, self.bn = cfg["channels"], cfg["dilations"], cfg["batchnorm"]
        self.act = cfg["activation"]
        self.groups = cfg.get("groups", 1)
        self.in_channels, self.out_channels = cfg.get("in_channels", 1), cfg.get("out_channels", 1)
        self.convs = [Dilated(self.in_channels if i == 0 else self.c, self.c, 2, not self.bn, d, self.groups)
                      for i, d in enumerate(self.dilations)]
        self.receptive_field = 1 + sum(self.dilations)

    def random_weights(self, rng):
        c = self.c
        out = []
        for conv in self.convs:
            out += list(rng.uniform(-0.8, 0.8, conv.count()))
            if self.bn:
                out += list(rng.uniform(-0.3, 0.3, c))   # running mean
                out += list(rng.uniform(0.3, 2.0, c))    # running variance
                out += list(rng.uniform(0.5, 1.5, c))    # weight
                out += list(rng.uniform(-0.3, 0.3, c))   # bias
                out += [rng.uniform(1e-5, 1e-2)]         # epsilon
        out += list(rng.uniform(-0.8, 0.8, self.out_channels * (c + 1)))
        return as_float(out)

    def load(self, weights):
        r = Reader(weights)
        c = self.c
        self.folds = []
        for conv in self.convs:
            conv.load(r)
            if self.bn:
                mean, var, w, b = [np.array([r.take() for _ in range(c)]) for _ in range(4)]
                eps = r.take()
                scale = w / np.sqrt(eps + var)
                self.folds.append((scale, b - mean * scale))
        self.head_w = np.array([[r.take() for _ in range(c)] for _ in range(self.out_channels)])
        self.head_b = np.array([r.take() for _ in range(self.out_channels)])
        assert r.pos == len(weights)

    def __call__(self, x, broken=False):
        for k, conv in enumerate(self.convs):
            if broken:
                conv.taps = conv.taps[::-1]
            y = conv(x)
            if broken:
                conv.taps = conv.taps[::-1]
            if self.bn:
                scale, offset = self.folds[k]
                y = y * scale[:, None] + offset[:, None]
            x = activation(self.act, y, flat=True)
        return self.head_w @ x + self.head_b[:, None]


class Chain:
    def __init__(self, children):
        self.children = children
        self.in_channels = children[0].in_channels

    def __call__(self, x, broken=False):
        for k, child in enumerate(self.children):
            x = child(x, broken and k == len(self.children) - 1)
        return x


def lstm_cases():
    return {
        "lstm_one_layer": dict(num_layers=1, input_size=1, hidden_size=8),
        "lstm_two_layers_stereo": dict(num_layers=2, input_size=2, hidden_size=5, in_channels=2, out_channels=3),
    }


def convnet_cases():
    return {
        "convnet_plain": dict(channels=4, dilations=[1, 2, 4, 8], batchnorm=False, activation="Tanh"),
        "convnet_batchnorm": dict(channels=3, dilations=[1, 3, 2], batchnorm=True, in_channels=2, out_channels=2,
                                  activation={"type": "LeakyReLU", "negative_slope": 0.2}),
        "convnet_grouped": dict(channels=4, dilations=[2, 1, 5], batchnorm=True, groups=2, in_channels=2,
                                activation={"type": "PReLU", "negative_slopes": [0.1, 0.3, 0.05, 0.2]}),
        "convnet_depthwise": dict(channels=4, dilations=[1, 2], batchnorm=False, groups=4, in_channels=4,
                                  out_channels=2, activation="Softsign"),
    }


def document(architecture, config, weights):
    return {"version": VERSION, "architecture": architecture, "config": config, "weights": weights.tolist()}


def write_case(out_dir, name, doc, model, rng, extra=None):
    x = as_float(rng.uniform(-1.0, 1.0, (model.in_channels, FRAMES)))  # the model converts its input to float
    x[:, 700:760] = 0.0  # a stretch of silence inside the block sequence
    data = {"model": doc, "input": x.tolist(), "output": model(x).tolist(),
            "output_broken": model(x, broken=True).tolist()}
    data.update(extra(x) if extra else {})
    with open(os.path.join(out_dir, name + ".json"), "w") as f:
        json.dump(data, f)


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    rng = np.random.RandomState(20261214)
    names = []

    for name, config in lstm_cases().items():
        model = Lstm(config)
        weights = model.random_weights(rng)
        model.load(weights)
        write_case(out_dir, name, document("LSTM", config, weights), model, rng)
        names.append(name)

    for name, config in convnet_cases().items():
        model = ConvNet(config)
        weights = model.random_weights(rng)
        model.load(weights)

        # After warm-up the C++ model stands where silence leaves it: zeros lead the reference input.
        def warm(x, model=model):
            lead = model.receptive_field + 16
            padded = np.concatenate([np.zeros((model.in_channels, lead)), x], axis=1)
            return {"receptive_field": model.receptive_field, "output_warm": model(padded)[:, lead:].tolist()}

        write_case(out_dir, name, document("ConvNet", config, weights), model, rng, warm)
        names.append(name)

    lstm_config = dict(num_layers=1, input_size=1, hidden_size=6, out_channels=2)
    convnet_config = dict(channels=3, dilations=[1, 2], batchnorm=True, in_channels=2, activation="Tanh")
    lstm, convnet = Lstm(lstm_config), ConvNet(convnet_config)
    lstm_weights, convnet_weights = lstm.random_weights(rng), convnet.random_weights(rng)
    lstm.load(lstm_weights)
    convnet.load(convnet_weights)
    chain = {"version": VERSION, "architecture": "Sequential", "config": {"models": [
        document("LSTM", lstm_config, lstm_weights), document("ConvNet", convnet_config, convnet_weights)]},
        "weights": []}
    write_case(out_dir, "sequential_lstm_convnet", chain, Chain([lstm, convnet]), rng)
    names.append("sequential_lstm_convnet")

    with open(os.path.join(out_dir, "cases.txt"), "w") as f:
        f.write("\n".join(names) + "\n")


if __name__ == "__main__":
    main()
