#!/usr/bin/python3
"""Builds resources/data/measured_eq_curves.bin: the equalizer's magnitude (dB) and phase (rad)
curves for every band, shape, frequency step and gain row, sampled on a 320-point log grid.

Each curve is one minimum-phase analog prototype (a bell, or a biquad shelf) evaluated at the
grid, so magnitude and phase agree. The prototypes are fitted to the unit's characteristic
points (extremes of the +-12 dB rows, shelf overshoot, shelf phase lag/lead); the other steps
and rows are interpolated between them. Deterministic: run it again and the file is identical.

Layout (little-endian float32): grid[320], dB[5][7][10][320], phase[5][7][10][320].
Sections: 0 low peak, 1 low shelf, 2 mid peak, 3 high peak, 4 high shelf.
"""

import os
import sys

import numpy as np
from scipy.optimize import least_squares

GRID_SIZE = 320
SECTIONS = 5
STEPS = 7
ROW_GAINS = [-12.0, -9.0, -6.0, -4.0, -2.0, 2.0, 4.0, 6.0, 9.0, 12.0]

NOMINAL = {
    "low": [30, 40, 50, 100, 200, 300, 400],
    "mid": [200, 400, 600, 800, 1500, 3000, 5000],
    "high": [2500, 5000, 7000, 10000, 12500, 15000, 20000],
}


def make_grid():
    k = np.arange(GRID_SIZE, dtype=np.float64)
    exact = 15.0 * (22000.0 / 15.0) ** (k / (GRID_SIZE - 1))
    return np.array([float("%.7g" % v) for v in exact])


GRID = make_grid()


def grid_point(freq):
    """The grid frequency nearest (on a log axis) to a frequency quoted to four digits."""
    return GRID[np.argmin(np.abs(np.log(GRID / freq)))]


# ---- prototypes ---------------------------------------------------------------------------

def bell(f, centre, gain_db, q):
    a = 10.0 ** (gain_db / 40.0)
    s = 1j * f / centre
    return (s * s + s * a / q + 1.0) / (s * s + s / (a * q) + 1.0)


def low_shelf(f, corner, gain_db, q_pole, q_zero):
    # DC gain gain_db, unity at high frequencies; zeros and poles placed symmetrically about corner.
    r = 10.0 ** (gain_db / 80.0)
    wz, wp = r, 1.0 / r
    s = 1j * f / corner
    return (s * s + s * wz / q_zero + wz * wz) / (s * s + s * wp / q_pole + wp * wp)


def high_shelf(f, corner, gain_db, q_pole, q_zero):
    # Unity at DC, gain_db at high frequencies.
    r = 10.0 ** (gain_db / 80.0)
    wz, wp = 1.0 / r, r
    s = 1j * f / corner
    return (wp * wp) / (wz * wz) * (s * s + s * wz / q_zero + wz * wz) / (s * s + s * wp / q_pole + wp * wp)


def db(h):
    return 20.0 * np.log10(np.abs(h))


# ---- bells ----------------------------------------------------------------------------------

# Extremes of the +-12 dB rows: step -> ((boost dB, at Hz), (cut dB, at Hz)).
BELL_ANCHORS = {
    0: {0: ((11.94, 30.5), (-11.87, 30.5)),
        3: ((11.89, 104.7), (-11.84, 104.7)),
        6: ((11.91, 421.9), (-11.88, 431.7))},
    2: {2: ((11.82, 518.3), (-11.75, 518.3)),
        4: ((11.84, 1384.8), (-11.76, 1384.8)),
        6: ((11.74, 4980.2), (-11.63, 4980.2))},
    3: {0: ((11.54, 2452.1), (-11.78, 2452.1)),
        3: ((11.02, 9022.3), (-11.87, 9444.3)),
        6: ((10.28, 19624.3), (-12.07, 21502.9))},
}
BELL_BAND = {0: "low", 2: "mid", 3: "high"}
BELL_Q = {0: 1.0, 2: 0.7, 3: 0.7}


def mid_top_q():
    """Width of the top mid bell that leaves +1.92 dB at 22 kHz."""
    (gain, centre), _ = BELL_ANCHORS[2][6]
    centre = grid_point(centre)
    fit = least_squares(lambda q: [db(bell(22000.0, centre, gain, q[0])) - 1.92], [0.6], bounds=(0.2, 2.0))
    return float(fit.x[0])


def interpolate_anchor(anchors, step, nominal):
    """(centre, gain) of a step between listed ones: log-ratio to nominal and gain linear in step."""
    keys = sorted(anchors)
    lo = max([k for k in keys if k <= step], default=keys[0])
    hi = min([k for k in keys if k >= step], default=keys[-1])
    def at(k):
        gain, freq = anchors[k]
        return np.log(grid_point(freq) / nominal[k]), gain
    (rl, gl), (rh, gh) = at(lo), at(hi)
    t = 0.0 if hi == lo else (step - lo) / (hi - lo)
    return nominal[step] * np.exp(rl + t * (rh - rl)), gl + t * (gh - gl)


def bell_section(section):
    nominal = NOMINAL[BELL_BAND[section]]
    anchors = BELL_ANCHORS[section]
    curves = np.empty((STEPS, len(ROW_GAINS), GRID_SIZE), dtype=np.complex128)
    top_q = mid_top_q()
    for step in range(STEPS):
        q = BELL_Q[section]
        if section == 2:
            q = BELL_Q[2] + (top_q - BELL_Q[2]) * max(0, step - 4) / 2.0
        boost = interpolate_anchor({k: v[0] for k, v in anchors.items()}, step, nominal)
        cut = interpolate_anchor({k: v[1] for k, v in anchors.items()}, step, nominal)
        for row, nominal_gain in enumerate(ROW_GAINS):
            centre, extreme = boost if nominal_gain > 0 else cut
            gain = extreme * abs(nominal_gain) / 12.0
            curves[step, row] = bell(GRID, centre, gain, q)
    return curves


# ---- shelves --------------------------------------------------------------------------------

LOW_LAG, HIGH_LEAD = 0.70, 0.68


def fit_shelf(shape, nominal, targets, phase_target, guess, q_range=(0.3, 0.8), gain_range=(11.0, 14.0)):
    """Fits (corner, gain, q_pole, q_zero) to targets: ('value', f, dB), ('flat', f) (zero slope).
    The corner stays within a few octaves of the nominal frequency and the gain near +-12 dB."""
    def response(p, f):
        return shape(f, p[0], p[1], p[2], p[3])

    def residuals(p):
        r = []
        for t in targets:
            if t[0] == "value":
                r.append(10.0 * (db(response(p, t[1])) - t[2]))
            else:
                f = t[1]
                r.append(100.0 * (db(response(p, f * 1.01)) - db(response(p, f / 1.01))))
        if phase_target is not None:
            dense = np.geomspace(5.0, 40000.0, 2000)
            ph = np.angle(response(p, dense))
            peak = ph.max() if phase_target > 0 else ph.min()
            r.append(3.0 * (peak - phase_target))
        r.append(0.05 * (p[2] - p[3]))
        return r

    sign = 1.0 if guess[1] > 0 else -1.0
    gains = sorted([sign * gain_range[0], sign * gain_range[1]])
    lower = [nominal / 8.0, gains[0], q_range[0], q_range[0]]
    upper = [nominal * 4.0, gains[1], q_range[1], q_range[1]]
    guess = np.clip(guess, lower, upper)
    fit = least_squares(residuals, guess, bounds=(lower, upper),
                        xtol=1e-12, ftol=1e-12, gtol=1e-12, max_nfev=20000)
    return fit.x


def shelf_fits():
    """Fitted parameters of the +-12 dB rows of steps 0 and 6 of both shelf sections."""
    fits = {}
    fits[(1, 0, +1)] = fit_shelf(low_shelf, 30.0, [("value", 15.0, 12.81)], -LOW_LAG, [10.0, 13.2, 0.5, 0.5])
    fits[(1, 0, -1)] = fit_shelf(low_shelf, 30.0, [("value", 15.0, -12.69)], LOW_LAG, [10.0, -13.1, 0.5, 0.5])
    fits[(1, 6, +1)] = fit_shelf(low_shelf, 400.0, [("value", grid_point(53.9), 13.33), ("flat", grid_point(53.9)),
                                             ("value", 15.0, 13.24)], -LOW_LAG, [150.0, 13.2, 0.6, 0.5])
    fits[(1, 6, -1)] = fit_shelf(low_shelf, 400.0, [("value", grid_point(60.5), -13.28), ("flat", grid_point(60.5)),
                                             ("value", 15.0, -13.19)], LOW_LAG, [150.0, -13.2, 0.6, 0.5])
    fits[(4, 0, +1)] = fit_shelf(high_shelf, 2500.0, [("value", grid_point(11601.1), 12.83), ("flat", grid_point(11601.1)),
                                              ("value", 22000.0, 12.58)], HIGH_LEAD, [4000.0, 12.6, 0.6, 0.5])
    fits[(4, 0, -1)] = fit_shelf(high_shelf, 2500.0, [("value", grid_point(15975.8), -12.96), ("flat", grid_point(15975.8)),
                                              ("value", 22000.0, -12.80)], -HIGH_LEAD, [5000.0, -12.8, 0.6, 0.5])
    fits[(4, 6, +1)] = fit_shelf(high_shelf, 20000.0, [("value", 22000.0, 11.19)], None, [20000.0, 12.5, 0.55, 0.55],
                                  q_range=(0.54, 0.56), gain_range=(12.4, 14.0))
    fits[(4, 6, -1)] = fit_shelf(high_shelf, 20000.0, [("value", 22000.0, -11.31)], None, [20000.0, -12.5, 0.55, 0.55],
                                  q_range=(0.54, 0.56), gain_range=(12.4, 14.0))
    return fits


def shelf_section(section, fits):
    shape = low_shelf if section == 1 else high_shelf
    nominal = NOMINAL["low" if section == 1 else "high"]
    curves = np.empty((STEPS, len(ROW_GAINS), GRID_SIZE), dtype=np.complex128)
    for step in range(STEPS):
        t = step / 6.0
        for row, nominal_gain in enumerate(ROW_GAINS):
            sign = 1 if nominal_gain > 0 else -1
            a, b = fits[(section, 0, sign)], fits[(section, 6, sign)]
            ratio = np.exp(np.log(a[0] / nominal[0]) + t * (np.log(b[0] / nominal[6]) - np.log(a[0] / nominal[0])))
            gain = (a[1] + t * (b[1] - a[1])) * abs(nominal_gain) / 12.0
            # The overshoot comes from unequal pole and zero damping; it shrinks with the gain.
            q_pole = a[2] + t * (b[2] - a[2])
            q_zero = a[3] + t * (b[3] - a[3])
            q_mean = 0.5 * (q_pole + q_zero)
            q_pole = q_mean + (q_pole - q_mean) * abs(nominal_gain) / 12.0
            q_zero = q_mean + (q_zero - q_mean) * abs(nominal_gain) / 12.0
            curves[step, row] = shape(GRID, nominal[step] * ratio, gain, q_pole, q_zero)
    return curves


# ---- output ---------------------------------------------------------------------------------

def build():
    fits = shelf_fits()
    sections = [bell_section(0), shelf_section(1, fits), bell_section(2), bell_section(3), shelf_section(4, fits)]
    response = np.stack(sections)  # [section][step][row][grid]
    magnitude = db(response)
    phase = np.angle(response)
    return np.concatenate([GRID, magnitude.ravel(), phase.ravel()]).astype("<f4")


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "resources", "data", "measured_eq_curves.bin")
    data = build()
    assert data.size == 224320
    with open(out, "wb") as f:
        f.write(data.tobytes())
    print("wrote %s (%d floats)" % (out, data.size))


if __name__ == "__main__":
    main()
