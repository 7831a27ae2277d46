#!/usr/bin/env python3
"""Draws the module artwork: the panel background and the eight control sprites.

Run by hand with Debian's python3 (python3-cairo, python3-numpy and the DejaVu fonts of
fonts-dejavu-core); the PNGs in resources/images are committed. The drawing is fully
deterministic (fixed noise seeds, no hinting, our own PNG writer with no time stamp), so
running it again gives the same bytes.

    /usr/bin/python3 tools/make_module_artwork.py [output folder] [--preview preview.png]

tools/module_artwork_preview.png, one module composed as the editor draws it, is made with
--preview; tools/check_generated_resources.py checks that the committed files are reproduced.

Coordinates of the background are design units (one unit is one background pixel). The
legends agree with the parameter texts of the processor, and every control sits at the
centre the editor composes its sprite at. At a rotation of 0 the rotating sprites show
the knob skirt's pointer at the top (gain step 5, 0 dB) and the frequency ring's marker at
the bottom (the editor turns the ring by the detent angle minus 180 degrees).
"""
import math
import os
import struct
import sys
import zlib

import cairo
import numpy as np

# Panel geometry in design units.
PANEL_W, PANEL_H = 1285, 4500
KNOB_X = 642.5
KNOB_Y = {"HIGH": 882.8, "MID": 1900.0, "LOW": 2917.1}
BUTTON_Y = 3988.3
BUTTON_X = (295.0, 634.1, 973.1)
LEVER = (295.0, 3661.0)
LAMP = (986.6, 3610.4)
LETTER = (639.4, 282.3)

# Sprite sizes: (pixels, drawn size in design units).
SKIRT = (640, 612.4)
BAT = (776, 742.2)
BUTTON = (256, 249.7)
LED = (216, 202.4)

# The processor's value tables; the legends are made from them by its own label rules.
GAIN_STEPS_DB = [-12, -9, -6, -4, -2, 0, 2, 4, 6, 9, 12]
FREQUENCIES_HZ = {
    "LOW": [30, 40, 50, 100, 200, 300, 400],
    "MID": [200, 400, 600, 800, 1500, 3000, 5000],
    "HIGH": [2500, 5000, 7000, 10000, 12500, 15000, 20000],
}


def frequency_label(f):
    """ "30 Hz", "1.5 kHz", "5 kHz": the text of the frequency parameters."""
    if f < 1000:
        return f"{int(f)} Hz"
    k = f / 1000
    return (f"{k:.1f}" if k != int(k) else f"{int(k)}") + " kHz"


# On the panel the unit "dB" is printed once under the scale.
GAIN_TEXTS = [("+" if g > 0 else "") + str(g) for g in GAIN_STEPS_DB]
FREQ_TEXTS = {band: [frequency_label(f) for f in table] for band, table in FREQUENCIES_HZ.items()}
FREQ_DETENTS = [-60.0, -90.0, -120.0, -150.0, 180.0, 150.0, 120.0]

# Radii (design units) of what is printed around a knob: the hit areas of the knob are a
# gain scale out to 430 and frequency detents between 480 and 610.
GAIN_TICK = (318.0, 340.0)
GAIN_LEGEND_R = 382.0
FREQ_ARC_R = 440.0
FREQ_LEGEND_R = 545.0

INK = (0.91, 0.89, 0.84)
INK_DIM = (0.62, 0.61, 0.58)
ACCENT = (0.306, 0.651, 0.902)  # the editor's channel-letter blue
PANEL = (0.135, 0.138, 0.148)


# ---------------------------------------------------------------------------------------
# PNG output


def _unpremultiplied(surface, alpha):
    surface.flush()
    h, w, stride = surface.get_height(), surface.get_width(), surface.get_stride()
    data = np.frombuffer(surface.get_data(), dtype=np.uint8).reshape(h, stride)[:, : w * 4].reshape(h, w, 4)
    b, g, r, a = (data[..., i].astype(np.uint32) for i in range(4))
    if not alpha:
        return np.stack([r, g, b], axis=-1).astype(np.uint8)
    safe = np.maximum(a, 1)
    rgb = [np.where(a > 0, np.minimum(255, (c * 255 + safe // 2) // safe), 0) for c in (r, g, b)]
    return np.stack(rgb + [a], axis=-1).astype(np.uint8)


def _filtered_rows(pixels):
    """Each row with the PNG filter that gives the smallest sum of absolute differences."""
    h, w, bpp = pixels.shape
    raw = pixels.reshape(h, w * bpp).astype(np.int16)
    prev = np.vstack([np.zeros((1, w * bpp), np.int16), raw[:-1]])
    left = np.hstack([np.zeros((h, bpp), np.int16), raw[:, :-bpp]])
    upleft = np.hstack([np.zeros((h, bpp), np.int16), prev[:, :-bpp]])
    p = left + prev - upleft
    pa, pb, pc = np.abs(p - left), np.abs(p - prev), np.abs(p - upleft)
    paeth = np.where((pa <= pb) & (pa <= pc), left, np.where(pb <= pc, prev, upleft))
    candidates = [raw, raw - left, raw - prev, raw - (left + prev) // 2, raw - paeth]
    out = []
    for c in candidates:
        c = (c & 0xFF).astype(np.uint8)
        out.append(c)
    cost = np.stack([np.abs(c.astype(np.int8).astype(np.int32)).sum(axis=1) for c in out])
    best = np.argmin(cost, axis=0)
    rows = bytearray()
    for y in range(h):
        rows.append(int(best[y]))
        rows += out[best[y]][y].tobytes()
    return bytes(rows)


def write_png(path, surface, alpha):
    pixels = _unpremultiplied(surface, alpha)
    h, w, _ = pixels.shape

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", w, h, 8, 6 if alpha else 2, 0, 0, 0)
    body = zlib.compress(_filtered_rows(pixels), 9)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", body) + chunk(b"IEND", b""))


# ---------------------------------------------------------------------------------------
# Drawing helpers


def new_surface(w, h, alpha=True):
    s = cairo.ImageSurface(cairo.FORMAT_ARGB32 if alpha else cairo.FORMAT_RGB24, w, h)
    ctx = cairo.Context(s)
    options = cairo.FontOptions()
    options.set_antialias(cairo.ANTIALIAS_GRAY)
    options.set_hint_style(cairo.HINT_STYLE_NONE)
    options.set_hint_metrics(cairo.HINT_METRICS_OFF)
    ctx.set_font_options(options)
    return s, ctx


def polar(cx, cy, r, degrees):
    """Point at a screen angle: 0 straight up, growing clockwise."""
    a = math.radians(degrees)
    return cx + r * math.sin(a), cy - r * math.cos(a)


def radial(ctx, cx, cy, r0, r1, stops):
    g = cairo.RadialGradient(cx, cy, r0, cx, cy, r1)
    for offset, colour in stops:
        g.add_color_stop_rgba(offset, *colour)
    return g


def linear(x0, y0, x1, y1, stops):
    g = cairo.LinearGradient(x0, y0, x1, y1)
    for offset, colour in stops:
        g.add_color_stop_rgba(offset, *colour)
    return g


def disc(ctx, cx, cy, r):
    ctx.new_path()
    ctx.arc(cx, cy, r, 0, 2 * math.pi)


def soft_shadow(ctx, cx, cy, r, spread, alpha):
    """A round shadow fading out over `spread` beyond radius r."""
    ctx.set_source(radial(ctx, cx, cy, max(0.0, r - spread * 0.3), r + spread,
                          [(0, (0, 0, 0, alpha)), (1, (0, 0, 0, 0))]))
    disc(ctx, cx, cy, r + spread)
    ctx.fill()


def text_centred(ctx, text, x, y, size, colour, bold=True, engraved=True):
    ctx.select_font_face("DejaVu Sans", cairo.FONT_SLANT_NORMAL,
                         cairo.FONT_WEIGHT_BOLD if bold else cairo.FONT_WEIGHT_NORMAL)
    ctx.set_font_size(size)
    ext = ctx.text_extents(text)
    tx = x - ext.x_advance / 2
    ty = y + size * 0.36
    if engraved:
        ctx.set_source_rgba(0, 0, 0, 0.55)
        ctx.move_to(tx + 1.5, ty + 2.0)
        ctx.show_text(text)
    ctx.set_source_rgb(*colour)
    ctx.move_to(tx, ty)
    ctx.show_text(text)
    return ext.x_advance


def frequency_legend(ctx, text, x, y):
    """A frequency as the parameter text gives it: the number large, the unit small."""
    number, unit = text.split(" ")
    big, small = 50.0, 31.0
    ctx.select_font_face("DejaVu Sans", cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD)
    ctx.set_font_size(big)
    wn = ctx.text_extents(number).x_advance
    ctx.select_font_face("DejaVu Sans", cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_NORMAL)
    ctx.set_font_size(small)
    wu = ctx.text_extents(unit).x_advance
    gap = 7.0
    left = x - (wn + gap + wu) / 2
    text_centred(ctx, number, left + wn / 2, y, big, INK)
    text_centred(ctx, unit, left + wn + gap + wu / 2, y + 4, small, INK_DIM, bold=False)


def screw(ctx, cx, cy, seed_angle):
    soft_shadow(ctx, cx + 3, cy + 4, 30, 10, 0.6)
    ctx.set_source(radial(ctx, cx - 10, cy - 12, 2, 38,
                          [(0, (0.80, 0.80, 0.79, 1)), (0.6, (0.48, 0.48, 0.48, 1)), (1, (0.26, 0.26, 0.27, 1))]))
    disc(ctx, cx, cy, 30)
    ctx.fill()
    ctx.set_line_width(7)
    ctx.set_source_rgba(0.08, 0.08, 0.09, 0.9)
    x0, y0 = polar(cx, cy, 22, seed_angle)
    x1, y1 = polar(cx, cy, 22, seed_angle + 180)
    ctx.move_to(x0, y0)
    ctx.line_to(x1, y1)
    ctx.stroke()


def recess(ctx, x, y, w, h, radius, depth=1.0):
    """A rounded, sunken area: darker inside, shadow on the top edge, light on the bottom."""
    def path(inset):
        r = max(1.0, radius - inset)
        ctx.new_path()
        ctx.arc(x + w - radius, y + radius, r, -math.pi / 2, 0)
        ctx.arc(x + w - radius, y + h - radius, r, 0, math.pi / 2)
        ctx.arc(x + radius, y + h - radius, r, math.pi / 2, math.pi)
        ctx.arc(x + radius, y + radius, r, math.pi, 1.5 * math.pi)
        ctx.close_path()

    path(0)
    ctx.set_source(linear(0, y, 0, y + h, [(0, (0, 0, 0, 0.55 * depth)), (1, (1, 1, 1, 0.10 * depth))]))
    ctx.fill()
    ctx.save()
    ctx.translate(0, 3)
    path(3)
    ctx.restore()
    ctx.set_source_rgba(0.055, 0.057, 0.062, 1)
    ctx.fill()


# ---------------------------------------------------------------------------------------
# The background


def panel_texture(rng):
    """Horizontal brushing: long streaks of slightly varying brightness, in 1/255 steps."""
    h, w = PANEL_H, PANEL_W
    noise = rng.standard_normal((h, w + 96)).astype(np.float32)
    c = np.cumsum(noise, axis=1)
    streaks = (c[:, 96:] - c[:, :-96]) / math.sqrt(96.0)
    rows = np.convolve(rng.standard_normal(h + 8), np.ones(9) / 3.0, mode="valid")[:h].astype(np.float32)
    return streaks * 1.1 + rows[:, None] * 1.6


def draw_background():
    s, ctx = new_surface(PANEL_W, PANEL_H, alpha=False)
    rng = np.random.RandomState(20190611)

    # Base tone with a faint vertical falloff, then the brushed grain added in place.
    ctx.set_source(linear(0, 0, 0, PANEL_H, [(0, (0.150, 0.153, 0.163, 1)), (0.5, PANEL + (1,)),
                                            (1, (0.118, 0.120, 0.128, 1))]))
    ctx.paint()
    s.flush()
    data = np.frombuffer(s.get_data(), dtype=np.uint8).reshape(PANEL_H, s.get_stride())
    texture = panel_texture(rng)
    for channel in range(3):
        view = data[:, channel:PANEL_W * 4:4]
        view[:] = np.clip(np.rint(view.astype(np.float32) + texture), 0, 255).astype(np.uint8)
    s.mark_dirty()

    # Bevelled edges of the module front.
    ctx.set_line_width(6)
    ctx.set_source_rgba(1, 1, 1, 0.10)
    ctx.move_to(3, PANEL_H)
    ctx.line_to(3, 3)
    ctx.line_to(PANEL_W, 3)
    ctx.stroke()
    ctx.set_source_rgba(0, 0, 0, 0.55)
    ctx.move_to(PANEL_W - 3, 0)
    ctx.line_to(PANEL_W - 3, PANEL_H - 3)
    ctx.line_to(0, PANEL_H - 3)
    ctx.stroke()

    for i, (x, y) in enumerate([(92, 92), (PANEL_W - 92, 92), (92, PANEL_H - 92), (PANEL_W - 92, PANEL_H - 92)]):
        screw(ctx, x, y, [38, -24, 12, 61][i])

    # Maker's name and the window the editor prints the channel letter into.
    text_centred(ctx, "VELMORA", KNOB_X, 128, 74, INK)
    text_centred(ctx, "THREE-BAND PROGRAM EQUALIZER", KNOB_X, 184, 26, INK_DIM, bold=False)
    recess(ctx, LETTER[0] - 100, LETTER[1] - 88, 200, 176, 22)
    ctx.set_source_rgba(*ACCENT, 0.35)
    ctx.set_line_width(2)
    ctx.rectangle(LETTER[0] - 60, LETTER[1] + 72, 120, 0)
    ctx.stroke()

    for band, y in KNOB_Y.items():
        draw_knob_scales(ctx, band, KNOB_X, y)

    draw_lower_section(ctx)
    return s


def draw_knob_scales(ctx, band, cx, cy):
    # Band name in the free corner above the frequency scale, with a blue rule.
    text_centred(ctx, band, 150, cy - 440, 54, ACCENT)
    ctx.set_source_rgba(*ACCENT, 0.5)
    ctx.set_line_width(3)
    ctx.move_to(78, cy - 395)
    ctx.line_to(222, cy - 395)
    ctx.stroke()

    # Well under the knob, so the skirt sits in a shadowed seat.
    soft_shadow(ctx, cx + 4, cy + 10, 300, 36, 0.75)

    # Gain scale: a tick and a legend for each of the eleven steps, 30 degrees apart.
    for step, text in enumerate(GAIN_TEXTS):
        angle = (step - 5) * 30.0
        ctx.set_line_width(7 if step in (0, 5, 10) else 5)
        ctx.set_source_rgb(*INK)
        x0, y0 = polar(cx, cy, GAIN_TICK[0], angle)
        x1, y1 = polar(cx, cy, GAIN_TICK[1] + (6 if step == 5 else 0), angle)
        ctx.move_to(x0, y0)
        ctx.line_to(x1, y1)
        ctx.stroke()
        x, y = polar(cx, cy, GAIN_LEGEND_R, angle)
        text_centred(ctx, text, x, y, 46 if step != 5 else 52, INK)
    x, y = polar(cx, cy, GAIN_LEGEND_R, 180)
    text_centred(ctx, "dB", x, y - 6, 34, INK_DIM, bold=False)

    # Frequency scale: an arc through the seven detents, a dot at each and its legend.
    ctx.set_source_rgba(*INK_DIM, 0.8)
    ctx.set_line_width(3)
    ctx.new_path()
    start, end = math.radians(120 - 90), math.radians(-60 + 360 - 90)
    ctx.arc(cx, cy, FREQ_ARC_R, start, end)
    ctx.stroke()
    for step, angle in enumerate(FREQ_DETENTS):
        x, y = polar(cx, cy, FREQ_ARC_R, angle)
        ctx.set_source_rgb(*INK)
        disc(ctx, x, y, 9)
        ctx.fill()
        x, y = polar(cx, cy, FREQ_LEGEND_R - (10 if abs(abs(angle) - 90) < 1 else 0), angle)
        frequency_legend(ctx, FREQ_TEXTS[band][step], x, y)


def button_bezel(ctx, cx, cy):
    half = 122
    recess(ctx, cx - half, cy - half, 2 * half, 2 * half, 30)
    ctx.set_source_rgba(1, 1, 1, 0.06)
    ctx.set_line_width(2)
    ctx.rectangle(cx - half - 6, cy - half - 6, 2 * half + 12, 2 * half + 12)
    ctx.stroke()


def draw_lower_section(ctx):
    # Bandpass toggle: a nut the lever comes out of, OUT to the left and IN to the right.
    lx, ly = LEVER
    soft_shadow(ctx, lx + 5, ly + 8, 62, 22, 0.7)
    ctx.set_source(radial(ctx, lx - 18, ly - 22, 4, 80,
                          [(0, (0.78, 0.78, 0.77, 1)), (0.55, (0.46, 0.46, 0.47, 1)), (1, (0.22, 0.22, 0.23, 1))]))
    ctx.new_path()
    for k in range(6):
        x, y = polar(lx, ly, 66, 30 + 60 * k)
        ctx.line_to(x, y)
    ctx.close_path()
    ctx.fill()
    ctx.set_source(radial(ctx, lx - 8, ly - 10, 2, 44, [(0, (0.62, 0.62, 0.62, 1)), (1, (0.20, 0.20, 0.21, 1))]))
    disc(ctx, lx, ly, 40)
    ctx.fill()
    text_centred(ctx, "OUT", lx - 212, ly - 118, 40, INK)
    text_centred(ctx, "IN", lx + 200, ly - 118, 40, INK)
    text_centred(ctx, "BANDPASS", lx, ly + 128, 38, INK)

    # EQ IN lamp: a chrome bezel around the lens.
    px, py = LAMP
    soft_shadow(ctx, px + 4, py + 6, 72, 18, 0.7)
    ctx.set_source(linear(px - 80, py - 80, px + 80, py + 80,
                          [(0, (0.85, 0.85, 0.84, 1)), (0.5, (0.42, 0.42, 0.43, 1)), (1, (0.18, 0.18, 0.19, 1))]))
    disc(ctx, px, py, 76)
    ctx.fill()
    ctx.set_source_rgb(0.05, 0.05, 0.055)
    disc(ctx, px, py, 62)
    ctx.fill()

    for x, label in zip(BUTTON_X, ["LOW SHELF", "HIGH SHELF", "EQ IN"]):
        button_bezel(ctx, x, BUTTON_Y)
        text_centred(ctx, label, x, BUTTON_Y + 172, 38, INK)
    text_centred(ctx, "PEAK / SHELF", (BUTTON_X[0] + BUTTON_X[1]) / 2, BUTTON_Y + 226, 28, INK_DIM, bold=False)


# ---------------------------------------------------------------------------------------
# Sprites (each in its own pixels; `u` converts design units to sprite pixels)


def grooves(ctx, c, count, r0, r1, width, alpha):
    """Short dark radial cuts all round a centre, evenly, so the part can turn freely."""
    ctx.set_line_width(width)
    for k in range(count):
        x0, y0 = polar(c, c, r0, (k + 0.5) * 360.0 / count)
        x1, y1 = polar(c, c, r1, (k + 0.5) * 360.0 / count)
        ctx.set_source_rgba(0, 0, 0, alpha)
        ctx.move_to(x0, y0)
        ctx.line_to(x1, y1)
        ctx.stroke()


def circle_line(ctx, c, r, width, rgba):
    ctx.set_line_width(width)
    ctx.set_source_rgba(*rgba)
    disc(ctx, c, c, r)
    ctx.stroke()


def bevel_edge(ctx, c, r, inset, width, light, dark):
    """The rim of a round part, lit from the upper left."""
    ctx.set_line_width(width)
    ctx.set_source(linear(c - r, c - r, c + r, c + r, [(0, (1, 1, 1, light)), (1, (0, 0, 0, dark))]))
    disc(ctx, c, c, r - inset)
    ctx.stroke()


def draw_skirt():
    px, _ = SKIRT
    s, ctx = new_surface(px, px)
    c = px / 2
    r = 300.0
    soft_shadow(ctx, c, c, r - 6, 18, 0.55)
    # Fluted rim: 48 shallow grooves, lit evenly all round so the skirt can turn freely.
    ctx.set_source(radial(ctx, c, c, r * 0.55, r,
                          [(0, (0.16, 0.165, 0.175, 1)), (0.8, (0.10, 0.102, 0.11, 1)), (1, (0.05, 0.05, 0.055, 1))]))
    disc(ctx, c, c, r)
    ctx.fill()
    grooves(ctx, c, 48, r - 28, r - 2, 5, 0.55)
    circle_line(ctx, c, r - 30, 2.5, (1, 1, 1, 0.16))
    # The pointer: a bold painted bar at the top, widening towards the rim, from under the
    # ring out to the edge, so its angle reads even when the knob is drawn small.
    def bar(dx, dy, inner, outer, grow):
        ctx.new_path()
        ctx.move_to(c + dx - inner / 2, c + dy - 190)
        ctx.line_to(c + dx - outer / 2 - grow, c + dy - r + 1 - grow)
        ctx.line_to(c + dx + outer / 2 + grow, c + dy - r + 1 - grow)
        ctx.line_to(c + dx + inner / 2, c + dy - 190)
        ctx.close_path()

    bar(3, 4, 22, 34, 2)
    ctx.set_source_rgba(0, 0, 0, 0.55)
    ctx.fill()
    bar(0, 0, 22, 34, 0)
    ctx.set_source(linear(c, c - r, c, c - 190, [(0, (1.0, 0.99, 0.96, 1)), (1, (0.86, 0.85, 0.82, 1))]))
    ctx.fill()
    return s


def draw_ring():
    px, _ = SKIRT
    s, ctx = new_surface(px, px)
    c = px / 2
    inner, outer = 184.0, 226.0
    soft_shadow(ctx, c, c, outer - 4, 14, 0.6)
    ctx.set_source(radial(ctx, c, c, inner, outer,
                          [(0, (0.20, 0.27, 0.34, 1)), (0.6, (0.26, 0.34, 0.42, 1)), (1, (0.13, 0.17, 0.22, 1))]))
    disc(ctx, c, c, outer)
    ctx.arc_negative(c, c, inner, 2 * math.pi, 0)
    ctx.fill()
    # Grip notches all round; the marker at the bottom points at the selected frequency.
    grooves(ctx, c, 36, outer - 14, outer - 1, 4, 0.45)
    circle_line(ctx, c, outer - 16, 2, (1, 1, 1, 0.18))
    ctx.new_path()
    ctx.move_to(c, c + outer + 7)
    ctx.line_to(c - 28, c + inner + 8)
    ctx.line_to(c + 28, c + inner + 8)
    ctx.close_path()
    ctx.set_source_rgb(0.98, 0.97, 0.94)
    ctx.fill()
    return s


def draw_cap():
    px, _ = SKIRT
    s, ctx = new_surface(px, px)
    c = px / 2
    r = 180.0
    soft_shadow(ctx, c + 8, c + 12, r, 26, 0.7)
    # Spun aluminium: concentric rings, lit from the upper left (the cap never turns).
    ctx.set_source(linear(c - r, c - r, c + r, c + r,
                          [(0, (0.86, 0.86, 0.85, 1)), (0.55, (0.58, 0.585, 0.59, 1)), (1, (0.30, 0.30, 0.31, 1))]))
    disc(ctx, c, c, r)
    ctx.fill()
    rng = np.random.RandomState(7)
    for k in range(60):
        rr = r * (k + 0.5) / 60
        ctx.set_line_width(1.6)
        ctx.set_source_rgba(1, 1, 1, 0.05 + 0.05 * rng.random_sample()) if k % 2 else ctx.set_source_rgba(0, 0, 0, 0.05 + 0.04 * rng.random_sample())
        disc(ctx, c, c, rr)
        ctx.stroke()
    ctx.set_source(radial(ctx, c - 60, c - 70, 0, 150, [(0, (1, 1, 1, 0.30)), (1, (1, 1, 1, 0))]))
    disc(ctx, c, c, r)
    ctx.fill()
    bevel_edge(ctx, c, r, 2.5, 5, 0.55, 0.6)
    return s


def draw_bat(flip):
    px, _ = BAT
    s, ctx = new_surface(px, px)
    c = px / 2
    direction = 40.0 if flip else -40.0  # up and to the right (IN) or to the left (OUT)
    length = 236.0

    def shape(dx, dy):
        # A tapered shaft out of the nut, ending in a rounded bat.
        a = math.radians(direction)
        ux, uy = math.sin(a), -math.cos(a)
        nx, ny = -uy, ux
        base, neck = 20.0, 12.0
        ctx.new_path()
        ctx.move_to(c + dx + nx * base, c + dy + ny * base)
        ctx.line_to(c + dx + ux * length * 0.72 + nx * neck, c + dy + uy * length * 0.72 + ny * neck)
        ctx.line_to(c + dx + ux * length * 0.72 - nx * neck, c + dy + uy * length * 0.72 - ny * neck)
        ctx.line_to(c + dx - nx * base, c + dy - ny * base)
        ctx.close_path()
        ctx.save()
        ctx.translate(c + dx + ux * length * 0.86, c + dy + uy * length * 0.86)
        ctx.rotate(a)
        ctx.scale(1.0, 1.7)
        ctx.new_sub_path()
        ctx.arc(0, 0, 26, 0, 2 * math.pi)
        ctx.restore()

    # The shadow falls down and to the right whichever way the lever points.
    for k, alpha in enumerate([0.20, 0.16, 0.12]):
        shape(10 + 5 * k, 16 + 6 * k)
        ctx.set_source_rgba(0, 0, 0, alpha)
        ctx.fill()
    shape(0, 0)
    ctx.set_source(linear(c - 200, c - 200, c + 200, c + 200,
                          [(0, (0.97, 0.97, 0.96, 1)), (0.35, (0.70, 0.70, 0.71, 1)),
                           (0.5, (0.88, 0.88, 0.88, 1)), (1, (0.36, 0.36, 0.37, 1))]))
    ctx.fill_preserve()
    ctx.set_line_width(2.5)
    ctx.set_source_rgba(0, 0, 0, 0.45)
    ctx.stroke()
    # The ball the lever pivots on, where it leaves the nut.
    ctx.set_source(radial(ctx, c - 8, c - 9, 1, 30, [(0, (1, 1, 1, 1)), (0.5, (0.66, 0.66, 0.67, 1)), (1, (0.30, 0.30, 0.31, 1))]))
    disc(ctx, c, c, 25)
    ctx.fill()
    # Highlight along the shaft.
    a = math.radians(direction)
    ux, uy = math.sin(a), -math.cos(a)
    ctx.set_line_width(5)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.set_source_rgba(1, 1, 1, 0.6)
    ctx.move_to(c + ux * 48 - 4, c + uy * 48 - 4)
    ctx.line_to(c + ux * length * 0.8 - 4, c + uy * length * 0.8 - 4)
    ctx.stroke()
    return s


def draw_button():
    px, size = BUTTON
    s, ctx = new_surface(px, px)
    c = px / 2
    r = 105.0 * px / size
    soft_shadow(ctx, c + 3, c + 5, r - 2, 12, 0.7)
    ctx.set_source(radial(ctx, c - 28, c - 34, 4, r * 1.35,
                          [(0, (0.93, 0.92, 0.89, 1)), (0.6, (0.74, 0.73, 0.70, 1)), (1, (0.45, 0.44, 0.42, 1))]))
    disc(ctx, c, c, r)
    ctx.fill()
    # A shallow dish in the face of the cap.
    ctx.set_source(linear(c - r, c - r, c + r, c + r, [(0, (0, 0, 0, 0.16)), (1, (1, 1, 1, 0.18))]))
    disc(ctx, c, c, r * 0.72)
    ctx.fill()
    bevel_edge(ctx, c, r, 1.5, 3, 0.6, 0.5)
    return s


def draw_led(on):
    px, size = LED
    s, ctx = new_surface(px, px)
    c = px / 2
    r = 58.0 * px / size
    if on:
        ctx.set_source(radial(ctx, c, c, r * 0.6, px / 2,
                              [(0, (1.0, 0.32, 0.12, 0.55)), (0.5, (1.0, 0.25, 0.08, 0.16)), (1, (1.0, 0.2, 0.05, 0))]))
        disc(ctx, c, c, px / 2)
        ctx.fill()
        lens = [(0, (1.0, 0.93, 0.72, 1)), (0.35, (1.0, 0.52, 0.20, 1)), (1, (0.78, 0.14, 0.04, 1))]
    else:
        lens = [(0, (0.42, 0.13, 0.08, 1)), (0.5, (0.25, 0.06, 0.04, 1)), (1, (0.11, 0.03, 0.02, 1))]
    ctx.set_source(radial(ctx, c - 8, c - 10, 0, r * 1.1, lens))
    disc(ctx, c, c, r)
    ctx.fill()
    ctx.set_source(radial(ctx, c - 20, c - 24, 0, r * 0.5, [(0, (1, 1, 1, 0.7 if on else 0.45)), (1, (1, 1, 1, 0))]))
    disc(ctx, c, c, r)
    ctx.fill()
    ctx.set_line_width(2)
    ctx.set_source_rgba(0, 0, 0, 0.5)
    disc(ctx, c, c, r - 1)
    ctx.stroke()
    return s


SPRITES = [
    ("sprite_skirt.png", draw_skirt),
    ("sprite_ring.png", draw_ring),
    ("sprite_cap.png", draw_cap),
    ("sprite_bat.png", lambda: draw_bat(False)),
    ("sprite_bat_flip.png", lambda: draw_bat(True)),
    ("sprite_button_up.png", draw_button),
    ("sprite_led_on.png", lambda: draw_led(True)),
    ("sprite_led_off.png", lambda: draw_led(False)),
]


# ---------------------------------------------------------------------------------------
# A preview of one module as the editor composes it (not embedded)


def preview(background, sprites, path, scale=0.25, gain_steps=(7, 5, 3), freq_steps=(4, 1, 6),
            presses=(1, 0, 1), lever=1.0, lamp=1.0):
    w, h = int(PANEL_W * scale), int(PANEL_H * scale)
    s, ctx = new_surface(w, h, alpha=False)
    ctx.scale(scale, scale)
    ctx.set_source_surface(background, 0, 0)
    ctx.paint()

    def put(surface, drawn, cx, cy, angle=0.0, sx=1.0, alpha=1.0):
        px = surface.get_width()
        ctx.save()
        ctx.translate(cx, cy)
        ctx.rotate(angle)
        ctx.scale(sx * drawn / px, drawn / px)
        ctx.translate(-px / 2, -px / 2)
        ctx.set_source_surface(surface, 0, 0)
        ctx.get_source().set_filter(cairo.FILTER_BEST)
        ctx.paint_with_alpha(alpha)
        ctx.restore()

    for k, band in enumerate(["HIGH", "MID", "LOW"]):
        y = KNOB_Y[band]
        put(sprites["sprite_skirt.png"], SKIRT[1], KNOB_X, y, math.radians((gain_steps[k] - 5) * 30))
        put(sprites["sprite_ring.png"], SKIRT[1], KNOB_X, y, math.radians(FREQ_DETENTS[freq_steps[k]] - 180))
        put(sprites["sprite_cap.png"], SKIRT[1], KNOB_X, y)
    for x, q in zip(BUTTON_X, presses):
        k = 1 - 0.07 * q
        put(sprites["sprite_button_up.png"], BUTTON[1] * k, x, BUTTON_Y + 3 * q)
        if q > 0.01:
            ctx.set_source_rgba(0, 0, 0, 0.18 * q)
            disc(ctx, x, BUTTON_Y + 3 * q, 105 * k)
            ctx.fill()
    a = max(abs(math.cos(math.pi * lever)), 0.04)
    put(sprites["sprite_bat_flip.png" if lever >= 0.5 else "sprite_bat.png"], BAT[1], *LEVER, sx=a)
    put(sprites["sprite_led_off.png"], LED[1], *LAMP)
    put(sprites["sprite_led_on.png"], LED[1], *LAMP, alpha=lamp)
    ctx.select_font_face("DejaVu Sans", cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD)
    text_centred(ctx, "L", LETTER[0], LETTER[1], 110, ACCENT, engraved=False)
    s.write_to_png(path)


def main():
    args = sys.argv[1:]
    preview_path = None
    if "--preview" in args:
        i = args.index("--preview")
        preview_path = args[i + 1]
        del args[i:i + 2]
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    out = args[0] if args else os.path.join(root, "resources", "images")
    os.makedirs(out, exist_ok=True)

    background = draw_background()
    write_png(os.path.join(out, "mono_background.png"), background, alpha=False)
    sprites = {}
    for name, draw in SPRITES:
        surface = draw()
        write_png(os.path.join(out, name), surface, alpha=True)
        sprites[name] = surface
    if preview_path:
        preview(background, sprites, preview_path)


if __name__ == "__main__":
    main()
