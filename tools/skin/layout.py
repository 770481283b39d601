"""Where things sit on the panel (layout units) and what each control does.

The one source of the front panel's geometry: the skin is drawn from it and
editor/TovoLayout.h is generated from it (header.py, in ./run art).
"""

# name, (x, y, w, h)
LAYERS = [("plate", (0, 0, 1200, 852))]
LAYERS += [
    ("pointer_reduction", (152, 430, 176, 176)),
    ("pointer_output", (872, 430, 176, 176)),
    ("pointer_input", (467, 410, 76, 76)),
    ("pointer_character", (657, 410, 76, 76)),
    ("pointer_sidechain", (467, 562, 76, 76)),
    ("pointer_mix", (657, 562, 76, 76)),
    ("needle_input", (81, 183, 264, 264)),
    ("needle_reduction", (468, 183, 264, 264)),
    ("needle_output", (855, 183, 264, 264)),
]

KEYS = [
    # id, bounds, hit rectangle, lit faces, action, editor size in per cent (size keys)
    ("limit", (86, 674, 308, 94), (114, 700, 252, 38), True, "lever", 0),
    ("autogain", (446, 674, 308, 94), (474, 700, 252, 38), True, "autoGain", 0),
    ("bypass", (806, 674, 308, 94), (834, 700, 252, 38), True, "toggle", 0),
    ("save", (680, 22, 84, 72), (684, 26, 76, 62), False, "savePreset", 0),
    ("load", (764, 22, 84, 72), (768, 26, 76, 62), False, "loadPreset", 0),
    ("menu", (848, 22, 84, 72), (852, 26, 76, 62), False, "menu", 0),
    ("prev", (302, 28, 52, 58), (306, 32, 44, 50), False, "previousPreset", 0),
    ("next", (614, 28, 52, 58), (618, 32, 44, 50), False, "nextPreset", 0),
    ("size75", (942, 27, 56, 61), (944, 30, 52, 58), True, "size", 75),
    ("size100", (998, 27, 56, 61), (1000, 30, 52, 58), True, "size", 100),
    ("size125", (1054, 27, 56, 61), (1056, 30, 52, 58), True, "size", 125),
    ("size150", (1110, 27, 56, 61), (1112, 30, 52, 58), True, "size", 150),
]
# The preset window: a key with no face of its own that opens the preset list.
PRESET_WINDOW = ("presets", (354, 32, 260, 50), "presetList")
KEY = {k[0]: k for k in KEYS}

for _id, _b, _hit, _lit, *_ in KEYS:
    for _s in (["off", "on", "pressed_off", "pressed_on"] if _lit else ["off", "pressed_off"]):
        LAYERS.append((_id + "_" + _s, _b))
LAYERS += [
    ("output_disabled", (850, 382, 220, 242)),
    ("pointer_output_disabled", (872, 430, 176, 176)),
]
assert len(LAYERS) == 50

# dial id, centre, radius, read-out box, printed name, range, numbered values, minor step, number format,
# read-out unit
DIALS = [
    ("input", (505, 448), 41, (447, 493, 116, 34), "INPUT", (-18, 18),
     [-18, -12, -6, 0, 6, 12, 18], 3, "signed", " dB"),
    ("reduction", (240, 518), 103, (182, 624, 116, 34), "PEAK REDUCTION", (0, 100),
     list(range(0, 101, 10)), 5, "plain", ""),
    ("output", (960, 518), 103, (902, 624, 116, 34), "GAIN", (-24, 18),
     [-24, -18, -12, -6, 0, 6, 12, 18], 3, "signed", " dB"),
    ("character", (695, 448), 41, (637, 493, 116, 34), "CHARACTER", (0, 100),
     [0, 20, 40, 60, 80, 100], 10, "plain", ""),
    ("mix", (695, 600), 41, (637, 643, 116, 34), "MIX", (0, 100),
     [0, 20, 40, 60, 80, 100], 10, "plain", " %"),
    ("sidechain", (505, 600), 41, (447, 643, 116, 34), "SIDECHAIN HPF", (20, 180),
     [20, 60, 100, 140, 180], 20, "plain", " Hz"),
]
DIAL = {d[0]: d for d in DIALS}
DEFAULTS = {"input": 0, "reduction": 25, "output": 0, "character": 30, "mix": 100, "sidechain": 60}

METER_ANGLES = [-59 + k * 118 / 6 for k in range(7)]
# name, pivot, read-out box, marks, printed name, unit
METERS = [
    ("input", (213, 315), (150, 357, 126, 28), [-48, -36, -24, -18, -12, -6, 0], "INPUT", "dBFS"),
    ("reduction", (600, 315), (537, 357, 126, 28), [30, 20, 15, 10, 6, 3, 0], "GAIN REDUCTION", "dB"),
    ("output", (987, 315), (924, 357, 126, 28), [-48, -36, -24, -18, -12, -6, 0], "OUTPUT", "dBFS"),
]

CAPTION_BOX = (359, 34, 250, 46)
HINT_BOX = (257, 771, 686, 48)
VERSION_BOX = (984, 772, 176, 46)
BACKING = (0xC5, 0xBC, 0xAC)


def meter_angle(marks, v):
    lo, hi = min(marks), max(marks)
    v = min(max(v, lo), hi)
    if (marks[-1] == hi and v >= hi) or (marks[-1] == lo and v <= lo):
        return 59.0
    for k in range(1, 7):
        a, b = marks[k - 1], marks[k]
        if min(a, b) <= v <= max(a, b):
            return METER_ANGLES[k - 1] + (v - a) * (METER_ANGLES[k] - METER_ANGLES[k - 1]) / (b - a)
    return -59.0


def dial_angle(rng, v):
    p = (v - rng[0]) / (rng[1] - rng[0])
    return p * 270 - 135
