"""The UI kit's framing images: a dark panel and a slate button (up, down).

These are stretched by nine-slice painting, so every rounded corner stays
inside the corner slice (24 px for the panel, 32 px for the buttons).
"""
import os

import numpy as np

from paint import Canvas, rgb, rrect, to_png


def _px(v):
    return v / 2.0  # these images are drawn in image pixels; Canvas works in units


def panel_image():
    w, h = 800, 640
    cv = Canvas(0, 0, _px(w), _px(h), opaque=True, fill=rgb((9, 11, 15)))
    rim = rrect(_px(2), _px(2), _px(w - 4), _px(h - 4), _px(18))
    cv.fill(rim, rgb((125, 131, 133)))
    inner = rrect(_px(8), _px(8), _px(w - 16), _px(h - 16), _px(13))

    def navy(X, Y):
        t = Y / _px(h)
        base = np.array(rgb((5, 8, 20)), np.float32)
        return base[None, None, :] * (1.06 - 0.12 * t)[..., None]
    cv.fill(inner, navy)
    # a hair of light on the rim's inner edge
    cv.fill(rrect(_px(7), _px(7), _px(w - 14), _px(h - 14), _px(14)).minus(inner), rgb((160, 166, 168)), 0.5)
    return cv.image()


def button_image(down):
    w, h = 480, 112
    cv = Canvas(0, 0, _px(w), _px(h), opaque=True, fill=rgb((6, 9, 19)))
    rim = rrect(_px(8), _px(8), _px(w - 16), _px(h - 16), _px(14))
    cv.fill(rim, rgb((12, 15, 19)))
    body = rrect(_px(10), _px(10), _px(w - 20), _px(h - 20), _px(12))
    top = np.array(rgb((36, 47, 56) if not down else (28, 37, 44)), np.float32)
    bottom = np.array(rgb((29, 38, 45) if not down else (33, 43, 51)), np.float32)

    def slate(X, Y):
        t = np.clip((Y - _px(10)) / _px(h - 20), 0, 1)[..., None]
        return top[None, None, :] * (1 - t) + bottom[None, None, :] * t
    cv.fill(body, slate)
    edge = body.minus(rrect(_px(11), _px(11), _px(w - 22), _px(h - 22), _px(11)))
    cv.fill(edge, rgb((70, 82, 92)) if not down else rgb((20, 26, 31)), 0.6)
    return cv.image()


def write(folder):
    os.makedirs(folder, exist_ok=True)
    to_png(panel_image(), os.path.join(folder, "context.png"))
    to_png(button_image(False), os.path.join(folder, "context_button_up.png"))
    to_png(button_image(True), os.path.join(folder, "context_button_down.png"))
