#!/usr/bin/python3
"""Draws the plug-in's skin and the UI kit's framing images.

    /usr/bin/python3 tools/skin/generate.py        (or ./run art)

Writes editor/TovoLayout.h (header.py), resources/skin/*.png (plate, indicators, needles, key faces, greyed
Gain overlay), resources/context/*.png and the two preview images in docs/.
Deterministic: fixed seeds, no clock, no system fonts (the legends use the
embedded Space Grotesk Medium). Every image is 8-bit RGBA at two pixels per
layout unit.
"""
import math
import os
import sys
import time

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # keep the source tree clean

import header  # noqa: E402
import layout as L  # noqa: E402
import kit  # noqa: E402
import paint  # noqa: E402
from paint import SCALE, Canvas, disc, shape, to_png  # noqa: E402
import panel  # noqa: E402

ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
SKIN = os.path.join(ROOT, "resources", "skin")
CONTEXT = os.path.join(ROOT, "resources", "context")
DOCS = os.path.join(ROOT, "docs")
FONT = os.path.join(CONTEXT, "SpaceGrotesk-Medium.ttf")


def pointer(bounds, large, disabled=False):
    """Indicator mark pointing straight up from the image centre."""
    x, y, w, h = bounds
    cv = Canvas(x, y, w, h, opaque=False)
    cx, cy = x + w / 2, y + h / 2
    if large:
        r0, r1, width = 33.0, 59.0, 4.6
    else:
        r0, r1, width = 11.0, 24.5, 3.0

    def mark(c):
        c.set_line_width(width)
        c.set_line_cap(1)
        c.move_to(cx, cy - r0)
        c.line_to(cx, cy - r1)
        c.stroke()
    m = shape((cx - width, cy - r1 - width, 2 * width, r1 - r0 + 2 * width), mark)
    cv.fill(m.shifted(0, 0.5).blurred(1.0 if large else 0.7), (0, 0, 0), 0.55)
    colour = paint.rgb((200, 196, 188)) if disabled else paint.rgb((244, 234, 212))

    def inlay(X, Y):
        # slightly domed paint-filled groove: brighter on its left flank
        t = (X - cx) / (width / 2)
        v = 1.0 - 0.10 * np.clip(t, -1, 1) - 0.10 * np.clip(t * t, 0, 1)
        return np.asarray(colour, np.float32)[None, None, :] * v[..., None]
    cv.fill(m, inlay)
    return cv.image()


def needle(bounds):
    """Long thin needle from the pivot (the image centre) upwards."""
    x, y, w, h = bounds
    cv = Canvas(x, y, w, h, opaque=False)
    cx, cy = x + w / 2, y + h / 2
    length = 113.0

    def blade(c):
        c.move_to(cx - 0.95, cy)
        c.line_to(cx - 0.45, cy - length)
        c.line_to(cx + 0.45, cy - length)
        c.line_to(cx + 0.95, cy)
        c.close_path()
        c.fill()
        c.arc(cx, cy, 3.4, 0, 2 * math.pi)
        c.fill()
    m = shape((cx - 5, cy - length - 2, 10, length + 8), blade)
    cv.fill(m.shifted(0.9, 1.3).blurred(0.9), (0, 0, 0), 0.32)
    cv.fill(m, paint.rgb((24, 22, 20)))
    hub = disc(cx, cy, 3.4)
    cv.fill(disc(cx - 1.0, cy - 1.1, 1.2).blurred(0.6).times(hub), (1, 1, 1), 0.35)
    return cv.image()


def save(arr, path):
    assert arr.dtype == np.float32 or arr.dtype == np.float64
    to_png(arr, path)


def check_seams(name, face, plate, bounds):
    """A face is laid over the plate: its edges must match the plate exactly,
    or a lit or pressed key would show a frame around its picture."""
    x, y, w, h = [v * SCALE for v in bounds]
    under = plate[y:y + h, x:x + w]
    diff = np.abs(np.round(face * 255) - np.round(under * 255)).max(axis=2)
    edge = np.ones(diff.shape, bool)
    edge[4:-4, 4:-4] = False
    worst = diff[edge].max()
    if worst > 1:
        raise SystemExit("%s: edge differs from the plate by %d levels" % (name, worst))


def composite(base, layer, bounds, angle_deg=0.0, pivot=None):
    """Draws a straight-alpha RGBA layer over base (both image pixels)."""
    x, y, w, h = [v * SCALE for v in bounds]
    img = Image.fromarray(np.clip(np.round(layer * 255), 0, 255).astype(np.uint8), "RGBA")
    if angle_deg:
        img = img.rotate(-angle_deg, resample=Image.BICUBIC, center=(img.width / 2, img.height / 2))
    lay = np.asarray(img, np.float32) / 255.0
    a = lay[..., 3:]
    region = base[int(y):int(y) + lay.shape[0], int(x):int(x) + lay.shape[1]]
    region[..., :3] = lay[..., :3] * a + region[..., :3] * (1 - a)


def preview(plate, layers, pointers, needles, faces, path):
    img = plate[..., :4].copy()
    for name in faces:
        composite(img, layers[name], dict(L.LAYERS)[name])
    for name, angle in pointers:
        composite(img, layers[name], dict(L.LAYERS)[name], angle)
    for name, angle in needles:
        composite(img, layers[name], dict(L.LAYERS)[name], angle)
    out = Image.fromarray(np.clip(np.round(img * 255), 0, 255).astype(np.uint8), "RGBA").convert("RGB")
    out = out.resize((1200, 852), Image.LANCZOS)
    out.save(path, compress_level=9)


def main():
    t0 = time.time()
    header.write()
    paint.set_font(FONT)
    os.makedirs(SKIN, exist_ok=True)
    os.makedirs(DOCS, exist_ok=True)
    finish = panel.Finish()
    layers = {}

    plate = panel.render(0, 0, 1200, 852, finish)
    layers["plate"] = plate
    for name, b in L.LAYERS:
        if name == "plate":
            continue
        x, y, w, h = b
        if name.startswith("pointer_"):
            dial = name[len("pointer_"):].replace("_disabled", "")
            layers[name] = pointer(b, L.DIAL[dial][2] >= 61, name.endswith("_disabled"))
        elif name.startswith("needle_"):
            layers[name] = needle(b)
        elif name == "output_disabled":
            layers[name] = panel.render(x, y, w, h, finish, gain_disabled=True)
        else:
            kid, state = name.split("_", 1)
            if state == "off":
                layers[name] = plate[2 * y:2 * (y + h), 2 * x:2 * (x + w)].copy()
            else:
                layers[name] = panel.render(x, y, w, h, finish, keys={kid: state})
    for name, b in L.LAYERS:
        arr = layers[name]
        assert arr.shape == (2 * b[3], 2 * b[2], 4), (name, arr.shape)
        if not name.startswith(("plate", "pointer_", "needle_")):
            check_seams(name, arr, plate, b)
        save(arr, os.path.join(SKIN, name + ".png"))

    kit.write(CONTEXT)

    rest = [("needle_input", -59.0), ("needle_reduction", 59.0), ("needle_output", -59.0)]
    defaults = []
    for did, *_ in L.DIALS:
        d = L.DIAL[did]
        defaults.append(("pointer_" + did, L.dial_angle(d[5], L.DEFAULTS[did])))
    preview(plate, layers, defaults, rest, [], os.path.join(DOCS, "front-panel.png"))

    lit_pointers = [(n if n != "pointer_output" else "pointer_output_disabled", a) for n, a in defaults]
    lit_needles = [("needle_input", L.meter_angle(L.METERS[0][3], -14.0)),
                   ("needle_reduction", L.meter_angle(L.METERS[1][3], 7.0)),
                   ("needle_output", L.meter_angle(L.METERS[2][3], -4.0))]
    faces = ["output_disabled", "limit_on", "autogain_on", "bypass_on", "size100_on",
             "save_pressed_off", "next_pressed_off", "size150_pressed_off"]
    preview(plate, layers, lit_pointers, lit_needles, faces, os.path.join(DOCS, "front-panel-lit.png"))
    print("art written in %.1f s" % (time.time() - t0))


if __name__ == "__main__":
    main()
