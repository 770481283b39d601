"""The front panel: painted steel, meters, dials, keys.

draw_panel(canvas, state) paints whatever of the panel falls inside the
canvas, so the plate, each key face and the greyed Gain overlay all come from
the same routine and match pixel for pixel where they overlap.
"""
import math

import numpy as np

import layout as L
from paint import (SCALE, Canvas, blur_array, disc, rgb, ring, rounded_rect, rrect, shape,
                   text, text_width)

PAINT = rgb((203, 193, 173))
INK = rgb((78, 66, 50))
INK_SOFT = rgb((101, 90, 71))
RED = rgb((176, 44, 32))
WINDOW = rgb((25, 28, 23))
KNOB = rgb((40, 37, 34))
CAP = rgb((46, 43, 40))
CREAM = rgb((238, 227, 204))
IVORY = rgb((240, 231, 206))
BLACK = (0.0, 0.0, 0.0)
WHITE = (1.0, 1.0, 1.0)
GREY_KNOB = rgb((122, 118, 111))

LIGHT = (-0.62, -0.78)  # direction towards the light, y down (upper left)


def mix(a, b, t):
    return tuple(x * (1 - t) + y * t for x, y in zip(a, b))


# ---------------------------------------------------------------- helpers

class Painter:
    """Draws into a canvas, skipping anything that cannot touch it."""

    def __init__(self, cv):
        self.cv = cv

    def near(self, x, y, w, h, pad=0):
        return self.cv.touches(x - pad, y - pad, w + 2 * pad, h + 2 * pad)

    def text(self, s, x, y, cap, colour, anchor="c", tracking=0.0, alpha=1.0, emboss=True):
        w = text_width(s, cap, tracking)
        left = x if anchor == "l" else (x - w if anchor == "r" else x - w / 2)
        if not self.near(left, y - cap, w, 2 * cap, 4):
            return
        m = text(s, x, y, cap, anchor, tracking)
        if emboss:
            # ink sits on the paint: a hair of light below-right, as printed legends do
            self.cv.fill(m.shifted(0.5, 0.5), WHITE, 0.22 * alpha)
        self.cv.fill(m, colour, alpha)

    def shadow(self, m, dx, dy, blur, alpha, colour=BLACK):
        self.cv.fill(m.shifted(dx, dy).blurred(blur), colour, alpha)


def lit_from(cx, cy):
    """Returns f(X, Y) -> cosine between the outward normal and the light, -1..1."""
    def f(X, Y):
        dx, dy = X - cx, Y - cy
        r = np.sqrt(dx * dx + dy * dy) + 1e-6
        return (dx * LIGHT[0] + dy * LIGHT[1]) / r
    return f


def recess(p, x, y, w, h, r, fill=WINDOW, depth=1.0):
    """A dark window sunk into the plate, with a lit lower-right chamfer."""
    if not p.near(x, y, w, h, 8):
        return
    cv = p.cv
    e = 1.6
    outer = rrect(x - e, y - e, w + 2 * e, h + 2 * e, r + e)
    # chamfer: dark where it faces away from the light, light where it faces it
    cx, cy = x + w / 2, y + h / 2

    def chamfer(X, Y):
        # use the edge normal of the rectangle, not of a circle
        nx = np.clip((X - cx) / (w / 2), -1, 1)
        ny = np.clip((Y - cy) / (h / 2), -1, 1)
        nx = np.where(np.abs(nx) > 0.97, np.sign(nx), 0)
        ny = np.where(np.abs(ny) > 0.9, np.sign(ny), 0)
        lit = -(nx * LIGHT[0] + ny * LIGHT[1])  # inward-facing wall
        lit = np.clip(lit, -1, 1)
        base = np.array(PAINT, np.float32)
        out = np.where(lit[..., None] > 0, base + (1 - base) * 0.45 * lit[..., None],
                       base * (1 + 0.45 * lit[..., None]))
        return out
    cv.fill(outer, chamfer)
    win = rrect(x, y, w, h, r)
    cv.fill(win, fill)
    # inner shadow from the upper-left lip
    lip = win.shifted(1.6 * depth, 2.2 * depth).blurred(2.2 * depth)
    cv.fill(lip.inverse_within(win), BLACK, 0.75)
    # faint glass sheen along the top
    sheen = shape((x, y, w, h * 0.45), lambda c: (rounded_rect(c, x + 2, y + 2, w - 4, h * 0.42, r), c.fill()))
    cv.fill(sheen.blurred(1.5), WHITE, 0.035)


def screw(p, cx, cy, r=8.0, slot=25.0):
    if not p.near(cx - r, cy - r, 2 * r, 2 * r, 10):
        return
    cv = p.cv
    # countersink ring into the paint
    cv.fill(disc(cx, cy, r + 1.8), lambda X, Y: shade_ring(X, Y, cx, cy, PAINT, -0.35))
    p.shadow(disc(cx, cy, r), 1.0, 1.6, 1.4, 0.55)
    lit = lit_from(cx, cy)

    def head(X, Y):
        dx, dy = (X - cx) / r, (Y - cy) / r
        rr = np.clip(np.sqrt(dx * dx + dy * dy), 0, 1)
        dome = 0.55 + 0.30 * lit(X, Y) * rr
        spec = np.exp(-(((dx + 0.35) ** 2 + (dy + 0.40) ** 2) / 0.10))
        v = np.clip(dome + 0.35 * spec, 0, 1)
        base = np.array(rgb((168, 164, 156)), np.float32)
        return base[None, None, :] * v[..., None] + 0.12 * spec[..., None]
    cv.fill(disc(cx, cy, r), head)
    cv.fill(ring(cx, cy, r - 0.7, r), BLACK, 0.35)
    # cross recess
    for a in (slot, slot + 90):
        t = math.radians(a)
        ux, uy = math.cos(t), math.sin(t)
        k = r * 0.62

        def d(c, ux=ux, uy=uy, k=k):
            c.set_line_width(r * 0.24)
            c.set_line_cap(1)
            c.move_to(cx - ux * k, cy - uy * k)
            c.line_to(cx + ux * k, cy + uy * k)
            c.stroke()
        m = shape((cx - r, cy - r, 2 * r, 2 * r), d)
        cv.fill(m.shifted(0.35, 0.35), WHITE, 0.35)
        cv.fill(m, rgb((40, 38, 35)), 0.85)


def shade_ring(X, Y, cx, cy, base, amount):
    dx, dy = X - cx, Y - cy
    r = np.sqrt(dx * dx + dy * dy) + 1e-6
    lit = (dx * LIGHT[0] + dy * LIGHT[1]) / r
    b = np.array(base, np.float32)
    # a hole: its wall facing the light is the far (lower-right) one
    k = (-lit * amount)[..., None]
    return np.where(k > 0, b + (1 - b) * k, b * (1 + k))


# ---------------------------------------------------------------- knobs

def knob(p, cx, cy, R, disabled=False):
    """Rotationally symmetric knob body: skirt, chamfer and a turned top."""
    if not p.near(cx - R, cy - R, 2 * R, 2 * R, R * 0.3 + 12):
        return
    cv = p.cv
    body = disc(cx, cy, R)
    p.shadow(body, R * 0.06, R * 0.12, R * 0.13, 0.42)
    p.shadow(body, R * 0.02, R * 0.04, R * 0.035, 0.5)
    lit = lit_from(cx, cy)
    base = np.array(GREY_KNOB if disabled else KNOB, np.float32)
    capc = np.array(mix(GREY_KNOB, WHITE, 0.06) if disabled else CAP, np.float32)
    Rc = R * 0.76

    def skirt(X, Y):
        dx, dy = (X - cx) / R, (Y - cy) / R
        rr = np.clip(np.sqrt(dx * dx + dy * dy), 0, 1)
        l = lit(X, Y)
        v = 1 + 0.55 * l * np.clip((rr - Rc / R) / (1 - Rc / R), 0, 1)
        # fine vertical ribs on the skirt catch the light in a band
        glint = np.exp(-((l - 0.85) ** 2) / 0.02) * np.clip((rr - Rc / R) / (1 - Rc / R), 0, 1)
        return base[None, None, :] * v[..., None] + 0.10 * glint[..., None]
    cv.fill(body, skirt)
    # grip ribs: many narrow flutes, symmetric under rotation by 1/n turn
    n = 48 if R > 40 else 30

    def ribs(X, Y):
        dx, dy = X - cx, Y - cy
        rr = np.sqrt(dx * dx + dy * dy)
        ang = np.arctan2(dy, dx)
        band = np.clip((rr - (Rc + 1.5)) / (R - Rc - 1.5), 0, 1)
        flute = 0.5 + 0.5 * np.cos(ang * n)
        l = lit(X, Y)
        out = np.zeros(X.shape + (4,), np.float32)
        out[..., :3] = 0.0
        out[..., 3] = flute * band * (0.16 + 0.06 * l)
        return out
    cv.fill(ring(cx, cy, Rc + 1, R - 0.6), ribs)
    cv.fill(ring(cx, cy, R - 0.9, R), BLACK, 0.55)
    # chamfer from skirt to top
    ch = R * 0.05 + 0.8

    def chamfer(X, Y):
        l = lit(X, Y)
        b = capc * 1.05
        return np.where(l[..., None] > 0, b + (1 - b) * (0.55 * l[..., None]), b * (1 + 0.7 * l[..., None]))
    cv.fill(ring(cx, cy, Rc - ch, Rc + ch * 0.4), chamfer)

    def top(X, Y):
        dx, dy = X - cx, Y - cy
        rr = np.sqrt(dx * dx + dy * dy)
        turned = 1 + 0.035 * np.sin(rr * 2 * math.pi / 1.1) + 0.02 * np.sin(rr * 2 * math.pi / 2.9)
        # broad soft reflection of the light source
        hx, hy = cx - 0.42 * Rc, cy - 0.48 * Rc
        spec = np.exp(-(((X - hx) ** 2 + (Y - hy) ** 2) / (2 * (0.45 * Rc) ** 2)))
        # conical sheen of the turned top: brighter along the light axis
        ang = np.arctan2(dy, dx)
        cone = 0.5 + 0.5 * np.cos(2 * (ang - math.atan2(LIGHT[1], LIGHT[0])))
        v = turned * (0.96 + 0.10 * cone * np.clip(rr / Rc, 0, 1))
        return capc[None, None, :] * v[..., None] + 0.09 * spec[..., None]
    cv.fill(disc(cx, cy, Rc - ch), top)


def dial_scale(p, d, disabled=False):
    did, (cx, cy), radius, box, name, rng, numbers, minor, fmt, *_ = d
    large = radius >= 61
    R = 66 if large else 27
    t0 = R + (5.5 if large else 3.5)
    tmaj = t0 + (9 if large else 5)
    tmin = t0 + (5 if large else 3)
    cap = 8.0 if large else 7.1
    ink = mix(INK, PAINT, 0.62) if disabled else INK
    if not p.near(cx - radius - 30, cy - radius - 40, 2 * radius + 60, 2 * radius + 60):
        return
    cv = p.cv
    lo, hi = rng

    def polar(a_deg, r):
        t = math.radians(a_deg)
        return cx + r * math.sin(t), cy - r * math.cos(t)

    # ticks
    vals = []
    v = lo
    while v <= hi + 1e-9:
        vals.append(v)
        v += minor
    majors = set(numbers)
    lw_maj = 1.7 if large else 1.25
    lw_min = 1.1 if large else 0.9

    def ticks(c):
        for v in vals:
            a = L.dial_angle(rng, v)
            major = any(abs(v - n) < 1e-6 for n in majors)
            x0, y0 = polar(a, t0)
            x1, y1 = polar(a, tmaj if major else tmin)
            c.set_line_width(lw_maj if major else lw_min)
            c.move_to(x0, y0)
            c.line_to(x1, y1)
            c.stroke()
        if large:
            c.set_line_width(0.9)
            c.arc(cx, cy, t0, math.radians(-135 - 90), math.radians(135 - 90))
            c.stroke()
    m = shape((cx - tmaj - 2, cy - tmaj - 2, 2 * tmaj + 4, 2 * tmaj + 4), ticks)
    cv.fill(m.shifted(0.45, 0.45), WHITE, 0.2)
    cv.fill(m, ink)
    # numbers, upright, pushed out by their own extent along the radius
    for n in numbers:
        a = L.dial_angle(rng, n)
        s = ("+%d" % n if n > 0 else "%d" % n) if fmt == "signed" else "%d" % n
        s = s.replace("-", "\u2212") if "-" in s else s
        w = text_width(s, cap)
        t = math.radians(a)
        r = tmaj + 2.2 + abs(math.sin(t)) * w / 2 + abs(math.cos(t)) * cap / 2
        x, y = polar(a, r)
        p.text(s, x, y, cap, ink)
    # the dial's name above it
    top = cy - (tmaj + 2.2 + cap + (9 if large else 8))
    p.text(name, cx, top, 9.5 if large else 8.3, ink, tracking=1.1 if large else 0.8)


def readout_window(p, box):
    x, y, w, h = box
    recess(p, x - 1, y - 1, w + 2, h + 2, 4)


# ---------------------------------------------------------------- meters

METER_FACE_W, METER_FACE_TOP, METER_FACE_BOTTOM = 280, 166, 337


def meter(p, m):
    name, (px, py), box, marks, label, unit = m
    fx, fy, fw, fh = px - METER_FACE_W / 2, METER_FACE_TOP, METER_FACE_W, METER_FACE_BOTTOM - METER_FACE_TOP
    bez = 9.0
    readout_window(p, box)
    if not p.near(fx - bez, fy - bez, fw + 2 * bez, fh + 2 * bez, 16):
        return
    cv = p.cv
    outer = rrect(fx - bez, fy - bez, fw + 2 * bez, fh + 2 * bez, 12)
    p.shadow(outer, 3.0, 5.0, 6.0, 0.5)
    p.shadow(outer, 0.6, 1.0, 1.2, 0.45)
    ocx, ocy = px, fy + fh / 2

    def bezel(X, Y):
        # brushed dark metal frame, brighter on its upper-left faces
        nx = (X - ocx) / (fw / 2 + bez)
        ny = (Y - ocy) / (fh / 2 + bez)
        l = -(nx * LIGHT[0] * 0.8 + ny * LIGHT[1])
        base = np.array(rgb((62, 58, 53)), np.float32)
        v = 1 + 0.22 * np.clip(-l, -1, 1)
        return base[None, None, :] * v[..., None]
    cv.fill(outer, bezel)
    # raised bezel lip: light on the outer top-left, dark on the inner top-left
    lip_out = outer.minus(rrect(fx - bez + 1.2, fy - bez + 1.2, fw + 2 * bez - 2.4, fh + 2 * bez - 2.4, 11))
    cv.fill(lip_out.times(rrect(fx - bez, fy - bez, fw * 0.7, fh * 0.7, 12).blurred(6)), WHITE, 0.35)
    cv.fill(lip_out.times(rrect(fx + fw * 0.3, fy + fh * 0.3, fw * 0.7 + bez, fh * 0.7 + bez, 12).blurred(6)), BLACK, 0.45)
    inner_edge = rrect(fx - 1.4, fy - 1.4, fw + 2.8, fh + 2.8, 7)
    cv.fill(inner_edge, rgb((22, 20, 18)))
    # the face
    face = rrect(fx, fy, fw, fh, 6)

    def ivory(X, Y):
        dx = (X - px) / (fw / 2)
        dy = (Y - (fy + fh * 0.55)) / (fh / 2)
        v = 1.0 - 0.07 * np.clip(dx * dx * 0.6 + dy * dy * 0.5, 0, 1.5)
        b = np.array(IVORY, np.float32)
        return b[None, None, :] * v[..., None]
    cv.fill(face, ivory)
    # scale
    r_arc, r_maj, r_min = 102.0, 114.0, 109.0

    def polar(a, r):
        t = math.radians(a)
        return px + r * math.sin(t), py - r * math.cos(t)

    dbfs = marks[0] < 0
    if dbfs:
        # red zone from -6 dB to beyond full scale
        a0, a1 = L.meter_angle(marks, -6), 59.0

        def zone(c):
            c.set_line_width(5.0)
            c.arc(px, py, r_arc + 3.0, math.radians(a0 - 90), math.radians(a1 - 90))
            c.stroke()
        cv.fill(shape((px - 130, py - 130, 260, 140), zone), RED, 0.92)

    def arc_and_ticks(c, which):
        if which == "black":
            c.set_line_width(1.2)
            end = L.meter_angle(marks, -6) if dbfs else 59.0
            c.arc(px, py, r_arc, math.radians(-59 - 90), math.radians(end - 90))
            c.stroke()
        for k in range(7):
            a = L.METER_ANGLES[k]
            if which == "red":
                continue
            c.set_line_width(1.8)
            c.move_to(*polar(a, r_arc - 2))
            c.line_to(*polar(a, r_maj))
            c.stroke()
        for k in range(1, 7):
            a, b = marks[k - 1], marks[k]
            for f in ((0.5,) if abs(b - a) <= 6 else (0.25, 0.5, 0.75)):
                v = a + (b - a) * f
                ang = L.meter_angle(marks, v)
                if which == "red":
                    continue
                c.set_line_width(1.0)
                c.move_to(*polar(ang, r_arc))
                c.line_to(*polar(ang, r_min))
                c.stroke()
        if which == "black" and dbfs:
            c.set_line_width(1.2)
            c.arc(px, py, r_arc, math.radians(L.meter_angle(marks, -6) - 90), math.radians(59 - 90))
            c.stroke()
    ink = rgb((34, 30, 26))
    cv.fill(shape((px - 130, py - 130, 260, 140), lambda c: arc_and_ticks(c, "black")), ink)
    cap = 8.4
    for k in range(7):
        v = marks[k]
        s = ("%d" % v).replace("-", "\u2212")
        if dbfs and v > 0:
            s = "+" + s
        w = text_width(s, cap)
        t = math.radians(L.METER_ANGLES[k])
        r = r_maj + 3.0 + abs(math.sin(t)) * w / 2 + abs(math.cos(t)) * cap / 2
        x, y = polar(L.METER_ANGLES[k], r)
        red = dbfs and v > -6 + 1e-6
        p.text(s, x, y, cap, RED if red else ink, emboss=False)
    p.text(label, px, 250, 8.6, ink, tracking=1.2, emboss=False)
    p.text(unit, px, 267, 7.6, mix(ink, IVORY, 0.2), tracking=0.6, emboss=False)
    # pivot shield
    sy = METER_FACE_BOTTOM
    shield = shape((px - 34, sy - 34, 68, 40),
                   lambda c: (c.arc(px, sy, 30, math.pi, 2 * math.pi), c.close_path(), c.fill()))
    shield = shield.times(face)
    p.shadow(shield, 0.0, -0.8, 1.6, 0.35)

    def shield_col(X, Y):
        l = lit_from(px, sy)(X, Y)
        b = np.array(rgb((50, 46, 42)), np.float32)
        return b[None, None, :] * (1 + 0.35 * l[..., None])
    cv.fill(shield, shield_col)
    rim = shape((px - 34, sy - 34, 68, 36),
                lambda c: (c.set_line_width(1.0), c.arc(px, sy, 29.6, math.pi, 2 * math.pi), c.stroke()))
    cv.fill(rim.times(face), WHITE, 0.25)
    # glass: the bezel's shadow inside, a broad reflection across the upper left
    lipsh = face.shifted(2.5, 3.5).blurred(3.0)
    cv.fill(lipsh.inverse_within(face), BLACK, 0.35)

    def gloss(c):
        c.move_to(fx - 2, fy - 2)
        c.line_to(fx + fw * 0.62, fy - 2)
        c.curve_to(fx + fw * 0.45, fy + fh * 0.25, fx + fw * 0.22, fy + fh * 0.55, fx - 2, fy + fh * 0.78)
        c.close_path()
        c.fill()
    g = shape((fx - 4, fy - 4, fw, fh), gloss).blurred(5).times(face)
    cv.fill(g, WHITE, 0.22)
    # a second, fainter reflection band crossing the glass
    band = shape((fx, fy, fw, fh), lambda c: (c.move_to(fx + fw * 0.70, fy), c.line_to(fx + fw * 0.86, fy),
                                                 c.line_to(fx + fw * 0.50, fy + fh), c.line_to(fx + fw * 0.34, fy + fh),
                                                 c.close_path(), c.fill()))
    cv.fill(band.blurred(6.0).times(face), WHITE, 0.07)
    # the bezel's top edge catches the light
    cv.fill(shape((fx - bez, fy - bez, fw + 2 * bez, 4), lambda c: (
        c.set_line_width(1.0), c.move_to(fx + 4, fy - bez + 0.9), c.line_to(fx + fw - 4, fy - bez + 0.9), c.stroke())
    ).blurred(0.4), WHITE, 0.22)
    streak = shape((fx, fy, fw, fh), lambda c: (c.set_line_width(3.5), c.move_to(fx + fw * 0.78, fy + 2),
                                                   c.line_to(fx + fw * 0.92, fy + 2), c.stroke()))
    cv.fill(streak.blurred(2.0).times(face), WHITE, 0.25)


# ---------------------------------------------------------------- keys

def collar(p, x, y, w, h, r):
    """The dark square hole a key cap sits in; returns the hole's mask."""
    recess(p, x, y, w, h, r, fill=rgb((18, 17, 15)), depth=0.8)
    return rrect(x, y, w, h, r)


def contain(m, bounds):
    """Limits a glow to a key's picture, fading out just inside its edges."""
    x, y, w, h = bounds
    return m.times(rrect(x + 5, y + 5, w - 10, h - 10, 4).blurred(1.0))


def key_cap(p, x, y, w, h, r, pressed, colour=None, hole=None):
    """A dark plastic cap, raised out of its collar; pressed sinks it.
    Its shadow falls into the hole (the collar), never onto the plate, so a
    key's faces differ from the plate only inside the key."""
    cv = p.cv
    colour = colour or CAP
    sink = 1.6 if pressed else 0.0
    y = y + sink
    capm = rrect(x, y, w, h, r)
    sh = capm.shifted(1.2, 2.2).blurred(1.8) if not pressed else capm.shifted(0.4, 0.7).blurred(0.8)
    if hole is not None:
        sh = sh.times(hole)
    cv.fill(sh, BLACK, 0.65 if not pressed else 0.6)
    cx, cy = x + w / 2, y + h / 2
    base = np.array(colour, np.float32) * (0.78 if pressed else 1.0)

    def body(X, Y):
        dy = (Y - y) / h
        dx = (X - x) / w
        v = 1.10 - 0.20 * dy - 0.05 * dx
        return base[None, None, :] * v[..., None]
    cv.fill(capm, body)
    # rounded edges: highlight top-left, shade bottom-right
    edge = capm.minus(rrect(x + 1.3, y + 1.3, w - 2.6, h - 2.6, max(r - 1.3, 0.5)))

    def edge_col(X, Y):
        nx = np.clip((X - cx) / (w / 2), -1, 1)
        ny = np.clip((Y - cy) / (h / 2), -1, 1)
        l = -(nx * 0.5 + ny * 0.9)
        out = np.zeros(X.shape + (4,), np.float32)
        out[..., :3] = np.where(l[..., None] > 0, 1.0, 0.0)
        out[..., 3] = np.abs(l) * 0.22
        return out
    cv.fill(edge, edge_col, 0.9 if not pressed else 0.6)
    # dished top catches a soft reflection
    top = rrect(x + 3, y + 2, w - 6, h * 0.42, r)
    cv.fill(top.blurred(1.8).times(capm), WHITE, 0.07 if not pressed else 0.04)
    return (x, y, w, h)


def lamp_lens(p, cx, cy, r, colour, lit, bounds):
    """Round jewel lamp: dim glass when off, glowing when lit."""
    cv = p.cv
    cv.fill(disc(cx, cy, r + 1.6), rgb((20, 18, 16)))
    cv.fill(ring(cx, cy, r + 1.1, r + 1.6), WHITE, 0.12)
    col = np.array(colour, np.float32)
    if lit:
        cv.add(contain(disc(cx, cy, r * 2.6).blurred(r * 1.2), bounds), tuple(col * 0.55), 0.8)
        cv.add(disc(cx, cy, r * 1.4).blurred(r * 0.6), tuple(col * 0.5), 1.0)

        def glow(X, Y):
            d = np.sqrt((X - cx) ** 2 + (Y - cy) ** 2) / r
            hot = np.clip(1 - d * 0.55, 0, 1)
            c = col[None, None, :] * (0.8 + 0.2 * hot[..., None])
            return np.clip(c + (1 - c) * (hot[..., None] ** 2) * 0.85, 0, 1)
        cv.fill(disc(cx, cy, r), glow)
    else:
        dim = col * 0.32 + 0.03

        def glass(X, Y):
            d = np.sqrt((X - cx + r * 0.25) ** 2 + (Y - cy + r * 0.3) ** 2) / r
            v = 1.25 - 0.5 * np.clip(d, 0, 1.3)
            return np.clip(dim[None, None, :] * v[..., None], 0, 1)
        cv.fill(disc(cx, cy, r), glass)
    # facet glint
    cv.fill(disc(cx - r * 0.35, cy - r * 0.38, r * 0.28).blurred(r * 0.12), WHITE, 0.55 if not lit else 0.7)


def led(p, cx, cy, r, colour, lit, bounds):
    cv = p.cv
    cv.fill(disc(cx, cy, r + 1.3), lambda X, Y: shade_ring(X, Y, cx, cy, rgb((70, 64, 56)), -0.5))
    col = np.array(colour, np.float32)
    if lit:
        cv.add(contain(disc(cx, cy, r * 2.2).blurred(r * 1.0), bounds), tuple(col * 0.75), 1.0)
        cv.add(disc(cx, cy, r * 1.3).blurred(r * 0.5), tuple(col * 0.5), 1.0)
        cv.fill(disc(cx, cy, r), lambda X, Y: np.clip(
            col[None, None, :] + (1 - col[None, None, :]) * np.clip(
                1.3 - np.sqrt((X - cx) ** 2 + (Y - cy) ** 2) / r, 0, 1)[..., None] * 0.95, 0, 1))
    else:
        cv.fill(disc(cx, cy, r), tuple(col * 0.28 + 0.04))
    cv.fill(disc(cx - r * 0.35, cy - r * 0.35, r * 0.3).blurred(r * 0.15), WHITE, 0.6)


AMBER = rgb((255, 170, 64))
LAMP_RED = rgb((255, 72, 44))
CAP_TEXT = rgb((226, 214, 190))


def key_plain(p, kid, state):
    """Save, load, menu, previous, next."""
    _, b, hit, *_ = L.KEY[kid]
    x, y, w, h = b
    if not p.near(x, y, w, h, 6):
        return
    pressed = state.startswith("pressed")
    if kid in ("prev", "next"):
        cx0, cy0, cw, ch = x + 5, y + 5, w - 10, h - 10
        hole = collar(p, cx0, cy0, cw, ch, 5)
        cx, cy, cw2, ch2 = key_cap(p, cx0 + 2, cy0 + 2, cw - 4, ch - 4, 4, pressed, hole=hole)
        mx, my = cx + cw2 / 2, cy + ch2 / 2
        s = 1 if kid == "next" else -1

        def tri(c):
            c.move_to(mx + s * 6.5, my)
            c.line_to(mx - s * 5.0, my - 8.0)
            c.line_to(mx - s * 5.0, my + 8.0)
            c.close_path()
            c.fill()
        m = shape((mx - 10, my - 10, 20, 20), tri)
        p.cv.fill(m, CAP_TEXT, 0.92)
    else:
        cx0, cy0, cw, ch = x + 7, y + 8, w - 14, h - 16
        hole = collar(p, cx0, cy0, cw, ch, 6)
        cx, cy, cw2, ch2 = key_cap(p, cx0 + 2.2, cy0 + 2.2, cw - 4.4, ch - 4.4, 5, pressed, hole=hole)
        p.text(kid.upper(), cx + cw2 / 2, cy + ch2 / 2 + 0.5, 8.6, CAP_TEXT, tracking=1.2, emboss=False)


def key_size(p, kid, state):
    _, b, hit, *_ = L.KEY[kid]
    x, y, w, h = b
    if not p.near(x, y, w, h, 6):
        return
    pressed = state.startswith("pressed")
    on = state.endswith("_on") or state == "on"
    cxm = x + w / 2
    led(p, cxm, y + 10.5, 3.3, AMBER, on, b)
    cx0, cy0, cw, ch = x + 5, y + 19, w - 10, h - 24
    hole = collar(p, cx0, cy0, cw, ch, 5)
    cx, cy, cw2, ch2 = key_cap(p, cx0 + 2, cy0 + 2, cw - 4, ch - 4, 4, pressed, hole=hole)
    p.text(kid[4:], cx + cw2 / 2, cy + ch2 / 2 + 0.4, 9.0, CAP_TEXT, emboss=False)


def key_lamp(p, kid, state):
    """Auto Gain and Bypass: wide caps with a jewel lamp."""
    _, b, hit, *_ = L.KEY[kid]
    hx, hy, hw, hh = hit
    if not p.near(hx, hy, hw, hh, 30):
        return
    pressed = state.startswith("pressed")
    on = state.endswith("_on") or state == "on"
    hole = collar(p, hx + 2, hy, hw - 4, hh, 6)
    cx, cy, cw, ch = key_cap(p, hx + 4.5, hy + 2.5, hw - 9, hh - 5, 5, pressed, hole=hole)
    colour = AMBER if kid == "autogain" else LAMP_RED
    lamp_x = cx + 20
    lamp_lens(p, lamp_x, cy + ch / 2, 7.5, colour, on, b)
    label = "AUTO GAIN" if kid == "autogain" else "BYPASS"
    p.text(label, cx + 40 + (cw - 40) / 2, cy + ch / 2 + 0.5, 10.0, CAP_TEXT, tracking=2.0, emboss=False)
    if on:
        # the lamp lights up the cap around it
        p.cv.add(disc(lamp_x, cy + ch / 2, 16).blurred(10).times(rrect(cx, cy, cw, ch, 5)),
                 tuple(np.array(colour) * 0.25), 1.0)


def key_lever(p, state):
    _, b, hit, *_ = L.KEY["limit"]
    hx, hy, hw, hh = hit
    if not p.near(b[0], b[1], b[2], b[3], 4):
        return
    on = state.endswith("on")
    pressed = state.startswith("pressed")
    cx, cy = hx + hw // 2, hy + hh / 2
    cv = p.cv
    lit = lit_from(cx, cy)
    # round escutcheon and a hex nut
    p.shadow(disc(cx, cy, 20), 1.4, 2.6, 2.4, 0.5)

    def chrome(X, Y):
        l = lit(X, Y)
        d = np.sqrt((X - cx) ** 2 + (Y - cy) ** 2) / 20
        v = 0.72 + 0.30 * l * d + 0.12 * np.cos(d * 9)
        return np.clip(np.array((0.76, 0.75, 0.72), np.float32)[None, None, :] * v[..., None], 0, 1)
    cv.fill(disc(cx, cy, 20), chrome)
    cv.fill(ring(cx, cy, 19.3, 20), BLACK, 0.4)

    def nut(c):
        for i in range(6):
            a = math.radians(60 * i)
            (c.move_to if i == 0 else c.line_to)(cx + 15 * math.cos(a), cy + 15 * math.sin(a))
        c.close_path()
        c.fill()
    nm = shape((cx - 17, cy - 17, 34, 34), nut)
    p.shadow(nm, 0.6, 1.1, 0.9, 0.55)

    def nut_col(X, Y):
        ang = np.arctan2(Y - cy, X - cx)
        facet = np.round((ang - math.pi / 6) / (math.pi / 3)) * (math.pi / 3) + math.pi / 6
        l = np.cos(facet) * LIGHT[0] + np.sin(facet) * LIGHT[1]
        r = np.sqrt((X - cx) ** 2 + (Y - cy) ** 2)
        v = np.where(r > 10, 0.74 + 0.30 * l, 0.86 - 0.05 * (r / 10))
        return np.clip(np.array((0.72, 0.71, 0.68), np.float32)[None, None, :] * v[..., None], 0, 1)
    cv.fill(nm, nut_col)
    cv.fill(disc(cx, cy, 7.0), rgb((26, 25, 23)))
    # the bat handle, thrown to one side
    s = 1 if on else -1
    length = 44.0 if not pressed else 42.0
    tip = cx + s * (length - 6.5)

    def bat(c):
        c.move_to(cx, cy - 5.4)
        c.line_to(tip, cy - 4.2)
        c.line_to(tip, cy + 4.2)
        c.line_to(cx, cy + 5.4)
        c.close_path()
        c.fill()
        c.arc(tip, cy, 6.5, 0, 2 * math.pi)
        c.fill()
    bm = shape((cx - 56, cy - 12, 112, 24), bat)
    p.shadow(bm, 2.6 if not pressed else 1.4, 4.6 if not pressed else 2.6, 2.6, 0.5)

    def bat_col(X, Y):
        # a cylinder lit from above: bright band high, dark underside
        half = np.where(np.abs(X - tip) < 6.5, np.sqrt(np.clip(42.25 - (X - tip) ** 2, 1, None)), 5.0)
        t = np.clip((Y - cy) / half, -1, 1)
        v = 0.55 + 0.55 * np.exp(-((t + 0.4) ** 2) / 0.06) - 0.25 * np.clip(t, 0, 1) + 0.12 * (1 - np.abs(t))
        return np.clip(np.array((0.80, 0.80, 0.78), np.float32)[None, None, :] * v[..., None], 0, 1)
    cv.fill(bm, bat_col)
    cv.fill(disc(tip - 2.1, cy - 2.6, 2.1).blurred(1.0), WHITE, 0.8)


# ---------------------------------------------------------------- the panel

def draw_panel(cv, keys=None, gain_disabled=False):
    """keys: key id -> state ("off", "on", "pressed_off", "pressed_on")."""
    keys = keys or {}
    p = Painter(cv)
    # edges of the steel face: a small radius bevel all round
    W, H = 1200, 852
    if p.near(0, 0, W, 6) or p.near(0, H - 6, W, 6) or p.near(0, 0, 6, H) or p.near(W - 6, 0, 6, H):
        edge = rrect(0, 0, W, H, 0).minus(rrect(3, 3, W - 6, H - 6, 3))

        def edge_col(X, Y):
            tl = (X < 3.5) | (Y < 3.5)
            br = (X > W - 3.5) | (Y > H - 3.5)
            out = np.zeros(X.shape + (4,), np.float32)
            out[..., :3] = np.where(tl[..., None], 1.0, 0.0)
            out[..., 3] = np.where(tl, 0.22, np.where(br, 0.35, 0))
            return out
        cv.fill(edge, edge_col)
        cv.fill(rrect(0, 0, W, H, 0).minus(rrect(0.7, 0.7, W - 1.4, H - 1.4, 1)), BLACK, 0.45)

    for sx, sy in ((20, 20), (1180, 20), (20, 832), (1180, 832)):
        screw(p, sx, sy, 8.0, 28.0 + (sx * 7 + sy * 3) % 50)

    # maker and product, top left
    p.text("VANTREL AUDIO", 44, 33, 8.0, INK, anchor="l", tracking=3.2)
    p.text("TOVO", 42, 64, 27.0, INK, anchor="l", tracking=4.0)
    p.text("OPTICAL LEVELING AMPLIFIER", 44, 94, 7.0, INK_SOFT, anchor="l", tracking=1.5)
    # top strip legends
    p.text("PRESET", 484, 20.0, 7.2, INK_SOFT, tracking=2.2)
    p.text("DISPLAY SIZE", 1054, 15.0, 7.2, INK_SOFT, tracking=2.2)
    # printed rule under the top strip
    if p.near(30, 116, 1140, 2):
        rule = shape((30, 115, 1140, 3), lambda c: (c.rectangle(36, 116.2, 1128, 0.9), c.fill()))
        cv.fill(rule.shifted(0.5, 0.5), WHITE, 0.25)
        cv.fill(rule, INK_SOFT, 0.55)

    # preset window
    recess(p, 356, 31, 256, 52, 5)

    for m in L.METERS:
        meter(p, m)

    for d in L.DIALS:
        if d[0] == "output":
            continue
        dial_scale(p, d)
        readout_window(p, d[3])
        knob(p, d[1][0], d[1][1], 66 if d[2] >= 61 else 27)

    # bottom row legends
    hx, hy, hw, hh = L.KEY["limit"][2]
    p.text("MODE", hx + hw / 2, 686, 7.2, INK_SOFT, tracking=2.2)
    p.text("COMPRESS", hx + 4, hy + hh / 2, 8.4, INK, anchor="l", tracking=1.0)
    p.text("LIMIT", hx + hw - 4, hy + hh / 2, 8.4, INK, anchor="r", tracking=1.0)

    # hint line strip
    hx, hy, hw, hh = L.HINT_BOX
    recess(p, hx - 4, hy - 3, hw + 8, hh + 6, 5)

    for kid, b, hit, lit, *_ in L.KEYS:
        st = keys.get(kid, "off")
        if kid == "limit":
            key_lever(p, st)
        elif kid in ("autogain", "bypass"):
            key_lamp(p, kid, st)
        elif kid.startswith("size"):
            key_size(p, kid, st)
        else:
            key_plain(p, kid, st)

    # the Gain dial last: its greyed twin is painted over the same background
    d = L.DIAL["output"]
    dial_scale(p, d, disabled=gain_disabled)
    readout_window(p, d[3])
    knob(p, d[1][0], d[1][1], 66, disabled=gain_disabled)


# ---------------------------------------------------------------- finish

class Finish:
    """Light fall-off and paint texture over the whole panel, by absolute position."""

    def __init__(self, seed=4711):
        rng = np.random.default_rng(seed)
        h, w = 852 * SCALE, 1200 * SCALE
        mott = blur_array(rng.standard_normal((h // 4, w // 4)).astype(np.float32), 10)
        mott = mott / (mott.std() + 1e-6)
        mott = np.kron(mott, np.ones((4, 4), np.float32))
        mott = blur_array(mott, 3)
        peel = blur_array(rng.standard_normal((h, w)).astype(np.float32), 1.2)
        peel = peel / (peel.std() + 1e-6)
        grain = rng.standard_normal((h, w)).astype(np.float32)
        self.tex = 0.010 * mott + 0.0055 * peel + 0.0028 * grain
        ys = (np.arange(h, dtype=np.float32) + 0.5) / SCALE
        xs = (np.arange(w, dtype=np.float32) + 0.5) / SCALE
        X, Y = np.meshgrid(xs, ys)
        # soft key light from the upper left, a little fall-off into the corners
        u = (X / 1200.0) * 0.55 + (Y / 852.0) * 0.45
        vign = ((X - 600) / 700.0) ** 2 + ((Y - 426) / 560.0) ** 2
        self.light = (1.05 - 0.10 * u - 0.04 * vign).astype(np.float32)

    def apply(self, cv):
        ys = slice(cv.py, cv.py + cv.ph)
        xs = slice(cv.px, cv.px + cv.pw)
        a = cv.a
        a[..., :3] = a[..., :3] * self.light[ys, xs, None] + self.tex[ys, xs, None] * a[..., 3:]


def render(x, y, w, h, finish, keys=None, gain_disabled=False):
    cv = Canvas(x, y, w, h, opaque=True, fill=PAINT)
    draw_panel(cv, keys, gain_disabled)
    finish.apply(cv)
    return cv.image()
