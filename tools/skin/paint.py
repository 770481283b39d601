"""Small raster toolkit for the skin: shapes through cairo, compositing in numpy.

Everything is drawn in layout units; a Canvas maps them to image pixels
(two per unit) and may cover only part of the panel, so one drawing routine
can render the whole plate or just the rectangle under a single key.
Pixels are premultiplied RGBA floats in 0..1.
"""
import math

import cairo
import numpy as np
from PIL import Image, ImageDraw, ImageFont

SCALE = 2  # image pixels per layout unit


def rgb(hex_or_tuple):
    if isinstance(hex_or_tuple, str):
        h = hex_or_tuple.lstrip("#")
        return tuple(int(h[i:i + 2], 16) / 255.0 for i in (0, 2, 4))
    return tuple(c / 255.0 for c in hex_or_tuple)


def _box1d(a, r, axis):
    """Box blur of radius r (pixels) along an axis, edges clamped."""
    if r < 1:
        return a
    pad = [(0, 0)] * a.ndim
    pad[axis] = (r + 1, r)
    p = np.pad(a, pad, mode="edge")
    c = np.cumsum(p, axis=axis, dtype=np.float64)
    n = a.shape[axis]
    hi = np.take(c, np.arange(2 * r + 1, 2 * r + 1 + n), axis=axis)
    lo = np.take(c, np.arange(0, n), axis=axis)
    return ((hi - lo) / (2 * r + 1)).astype(np.float32)


def blur_array(a, sigma_px):
    """Approximate Gaussian: three box passes per axis."""
    if sigma_px <= 0.3:
        return a
    # box radius for three passes giving roughly this sigma
    r = max(1, int(round(math.sqrt(12.0 * sigma_px * sigma_px / 3.0 + 1.0) / 2.0)))
    for _ in range(3):
        a = _box1d(a, r, 0)
        a = _box1d(a, r, 1)
    return a


class Mask:
    """Coverage 0..1 over a pixel rectangle (x, y) of the panel."""

    def __init__(self, a, x, y):
        self.a, self.x, self.y = a, x, y

    @property
    def w(self):
        return self.a.shape[1]

    @property
    def h(self):
        return self.a.shape[0]

    def blurred(self, sigma_units):
        s = sigma_units * SCALE
        pad = int(math.ceil(3 * s)) + 2
        a = np.pad(self.a, pad)
        return Mask(np.clip(blur_array(a, s), 0, 1), self.x - pad, self.y - pad)

    def shifted(self, dx_units, dy_units):
        """Shift by whole pixels (shadows do not need sub-pixel offsets)."""
        return Mask(self.a, self.x + int(round(dx_units * SCALE)), self.y + int(round(dy_units * SCALE)))

    def scaled(self, k):
        return Mask(self.a * k, self.x, self.y)

    def _aligned(self, other):
        x0, y0 = min(self.x, other.x), min(self.y, other.y)
        x1, y1 = max(self.x + self.w, other.x + other.w), max(self.y + self.h, other.y + other.h)
        a = np.zeros((y1 - y0, x1 - x0), np.float32)
        b = np.zeros_like(a)
        a[self.y - y0:self.y - y0 + self.h, self.x - x0:self.x - x0 + self.w] = self.a
        b[other.y - y0:other.y - y0 + other.h, other.x - x0:other.x - x0 + other.w] = other.a
        return a, b, x0, y0

    def minus(self, other):
        a, b, x0, y0 = self._aligned(other)
        return Mask(np.clip(a - b, 0, 1), x0, y0)

    def times(self, other):
        a, b, x0, y0 = self._aligned(other)
        return Mask(a * b, x0, y0)

    def inverse_within(self, other):
        """other * (1 - self): what of `other` this mask does not cover."""
        a, b, x0, y0 = self._aligned(other)
        return Mask(b * (1 - a), x0, y0)

    def coords(self):
        """Layout-unit coordinates of the pixel centres."""
        ys = (np.arange(self.h, dtype=np.float32) + self.y + 0.5) / SCALE
        xs = (np.arange(self.w, dtype=np.float32) + self.x + 0.5) / SCALE
        return np.meshgrid(xs, ys)


def shape(bbox, draw, antialias=True):
    """Rasterises draw(ctx) (layout units) inside bbox = (x, y, w, h) units."""
    x, y, w, h = bbox
    px0, py0 = int(math.floor(x * SCALE)) - 2, int(math.floor(y * SCALE)) - 2
    px1, py1 = int(math.ceil((x + w) * SCALE)) + 2, int(math.ceil((y + h) * SCALE)) + 2
    pw, ph = px1 - px0, py1 - py0
    surf = cairo.ImageSurface(cairo.FORMAT_A8, pw, ph)
    ctx = cairo.Context(surf)
    if not antialias:
        ctx.set_antialias(cairo.ANTIALIAS_NONE)
    ctx.translate(-px0, -py0)
    ctx.scale(SCALE, SCALE)
    ctx.set_source_rgba(0, 0, 0, 1)
    draw(ctx)
    surf.flush()
    stride = surf.get_stride()
    a = np.frombuffer(surf.get_data(), np.uint8).reshape(ph, stride)[:, :pw].astype(np.float32) / 255.0
    return Mask(a, px0, py0)


def rounded_rect(ctx, x, y, w, h, r):
    r = min(r, w / 2, h / 2)
    ctx.new_sub_path()
    ctx.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    ctx.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    ctx.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    ctx.arc(x + r, y + r, r, math.pi, 3 * math.pi / 2)
    ctx.close_path()


def rrect(x, y, w, h, r):
    return shape((x, y, w, h), lambda c: (rounded_rect(c, x, y, w, h, r), c.fill()))


def disc(cx, cy, r):
    return shape((cx - r, cy - r, 2 * r, 2 * r), lambda c: (c.arc(cx, cy, r, 0, 2 * math.pi), c.fill()))


def ring(cx, cy, r0, r1):
    def d(c):
        c.arc(cx, cy, r1, 0, 2 * math.pi)
        c.new_sub_path()
        c.arc_negative(cx, cy, r0, 2 * math.pi, 0)
        c.fill()
    return shape((cx - r1, cy - r1, 2 * r1, 2 * r1), d)


class Fonts:
    def __init__(self, path):
        self.path = path
        self.cache = {}

    def get(self, px):
        px = int(round(px))
        if px not in self.cache:
            self.cache[px] = ImageFont.truetype(self.path, px)
        return self.cache[px]


FONTS = None


def set_font(path):
    global FONTS
    FONTS = Fonts(path)


def text(s, x, y, cap, anchor="c", tracking=0.0):
    """Mask of a text line whose capital height is `cap` units.

    The line is centred vertically on y (by its capitals); anchor picks the
    horizontal reference: "l" left edge, "c" centre, "r" right edge.
    tracking adds letter spacing in units.
    """
    size_px = cap * SCALE / 0.70  # cap height of this face is about 0.70 em
    font = FONTS.get(size_px)
    # measure with per-glyph advances so tracking can be applied
    adv = [font.getlength(ch) for ch in s]
    kern_total = font.getlength(s) - sum(adv)
    total = sum(adv) + kern_total + tracking * SCALE * max(0, len(s) - 1)
    asc, desc = font.getmetrics()
    cap_px = font.getbbox("H")[3] - font.getbbox("H")[1]
    top_of_caps = font.getbbox("H")[1]
    pad = 6
    wpx = int(math.ceil(total)) + 2 * pad
    hpx = asc + desc + 2 * pad
    img = Image.new("L", (wpx, hpx), 0)
    d = ImageDraw.Draw(img)
    if tracking == 0:
        d.text((pad, pad), s, font=font, fill=255)
    else:
        xx = pad
        for ch, a in zip(s, adv):
            d.text((xx, pad), ch, font=font, fill=255)
            xx += a + tracking * SCALE
    a = np.asarray(img, np.float32) / 255.0
    # placement in panel pixels
    cx = x * SCALE
    if anchor == "l":
        left = cx
    elif anchor == "r":
        left = cx - total
    else:
        left = cx - total / 2
    cap_mid = pad + top_of_caps + cap_px / 2
    top = y * SCALE - cap_mid
    # whole-pixel placement with a sub-pixel shift done by resampling
    ix, iy = int(math.floor(left)), int(math.floor(top))
    fx, fy = left - ix, top - iy
    if fx > 0.01 or fy > 0.01:
        a = _subpixel(a, fx, fy)
    return Mask(a, ix - pad, iy)


def _subpixel(a, fx, fy):
    a = np.pad(a, ((1, 1), (1, 1)))
    out = (a[1:, 1:] * (1 - fx) * (1 - fy) + a[1:, :-1] * fx * (1 - fy)
           + a[:-1, 1:] * (1 - fx) * fy + a[:-1, :-1] * fx * fy)
    return out


def text_width(s, cap, tracking=0.0):
    size_px = cap * SCALE / 0.70
    font = FONTS.get(size_px)
    return (font.getlength(s) + tracking * SCALE * max(0, len(s) - 1)) / SCALE


class Canvas:
    """Premultiplied RGBA over the pixel rectangle (px, py, pw, ph) of the panel."""

    def __init__(self, x, y, w, h, opaque=True, fill=(0, 0, 0)):
        self.px, self.py = int(x * SCALE), int(y * SCALE)
        self.pw, self.ph = int(w * SCALE), int(h * SCALE)
        self.a = np.zeros((self.ph, self.pw, 4), np.float32)
        if opaque:
            self.a[..., :3] = fill
            self.a[..., 3] = 1

    def bounds_units(self):
        return (self.px / SCALE, self.py / SCALE, self.pw / SCALE, self.ph / SCALE)

    def touches(self, x, y, w, h):
        X, Y, W, H = self.bounds_units()
        return x < X + W and x + w > X and y < Y + H and y + h > Y

    def coords(self):
        ys = (np.arange(self.ph, dtype=np.float32) + self.py + 0.5) / SCALE
        xs = (np.arange(self.pw, dtype=np.float32) + self.px + 0.5) / SCALE
        return np.meshgrid(xs, ys)

    def _clip(self, m):
        x0 = max(m.x, self.px)
        y0 = max(m.y, self.py)
        x1 = min(m.x + m.w, self.px + self.pw)
        y1 = min(m.y + m.h, self.py + self.ph)
        if x1 <= x0 or y1 <= y0:
            return None
        return (slice(y0 - m.y, y1 - m.y), slice(x0 - m.x, x1 - m.x),
                slice(y0 - self.py, y1 - self.py), slice(x0 - self.px, x1 - self.px), x0, y0, x1, y1)

    def fill(self, m, colour, alpha=1.0):
        """Paints colour through mask m. colour: rgb tuple (0..1) or
        f(X, Y) -> (h, w, 3) array evaluated on layout coordinates, or
        f(X, Y) -> (h, w, 4) with its own alpha (straight)."""
        c = self._clip(m)
        if c is None:
            return
        my, mx, cy, cx, x0, y0, x1, y1 = c
        cov = m.a[my, mx] * alpha
        if callable(colour):
            ys = (np.arange(y0, y1, dtype=np.float32) + 0.5) / SCALE
            xs = (np.arange(x0, x1, dtype=np.float32) + 0.5) / SCALE
            X, Y = np.meshgrid(xs, ys)
            col = np.asarray(colour(X, Y), np.float32)
            if col.shape[-1] == 4:
                cov = cov * col[..., 3]
                col = col[..., :3]
        else:
            col = np.asarray(colour, np.float32)
        dst = self.a[cy, cx]
        k = cov[..., None]
        dst[..., :3] = col * k + dst[..., :3] * (1 - k)
        dst[..., 3:] = k + dst[..., 3:] * (1 - k)
        self.a[cy, cx] = dst

    def multiply(self, m, factor):
        """Scales colour under the mask by factor (f(X,Y) -> (h,w) or scalar)."""
        c = self._clip(m)
        if c is None:
            return
        my, mx, cy, cx, x0, y0, x1, y1 = c
        cov = m.a[my, mx]
        if callable(factor):
            ys = (np.arange(y0, y1, dtype=np.float32) + 0.5) / SCALE
            xs = (np.arange(x0, x1, dtype=np.float32) + 0.5) / SCALE
            X, Y = np.meshgrid(xs, ys)
            f = factor(X, Y)
        else:
            f = factor
        k = 1 + (f - 1) * cov
        self.a[cy, cx, :3] *= k[..., None] if np.ndim(k) == 2 else k

    def add(self, m, colour, alpha=1.0):
        """Additive light (lamps glowing)."""
        c = self._clip(m)
        if c is None:
            return
        my, mx, cy, cx, *_ = c
        cov = (m.a[my, mx] * alpha)[..., None]
        self.a[cy, cx, :3] = self.a[cy, cx, :3] + np.asarray(colour, np.float32) * cov
        self.a[cy, cx, 3:] = np.maximum(self.a[cy, cx, 3:], np.clip(cov.max(axis=-1, keepdims=True), 0, 1))

    def image(self, flatten_alpha=False):
        a = self.a.copy()
        alpha = np.clip(a[..., 3:], 0, 1)
        with np.errstate(invalid="ignore", divide="ignore"):
            col = np.where(alpha > 1e-6, a[..., :3] / np.maximum(alpha, 1e-6), 0)
        out = np.concatenate([np.clip(col, 0, 1), alpha], axis=-1)
        return out


def to_png(arr, path):
    """arr: (h, w, 4) straight RGBA floats. Writes an 8-bit RGBA PNG."""
    u8 = np.clip(np.round(arr * 255.0), 0, 255).astype(np.uint8)
    Image.fromarray(u8, "RGBA").save(path, optimize=False, compress_level=9)
