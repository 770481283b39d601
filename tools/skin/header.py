"""Writes editor/TovoLayout.h, the editor's geometry tables, from layout.py.

    /usr/bin/python3 tools/skin/header.py        (also part of ./run art)
    python3 tools/skin/header.py --check         (fails if the header is stale)

The header is committed, so a build never needs Python.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # keep the source tree clean

import layout as L  # noqa: E402

ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
HEADER = os.path.join(ROOT, "editor", "TovoLayout.h")


def rect(b):
    return "{ %d, %d, %d, %d }" % tuple(b)


def real(v):
    """A C++ float literal that reads back as the same single-precision value."""
    f = struct.unpack("f", struct.pack("f", v))[0]
    if f == int(f):
        return "%d.0f" % f
    for digits in range(1, 10):
        text = "%.*g" % (digits, f)
        if struct.unpack("f", struct.pack("f", float(text)))[0] == f:
            break
    return text + "f"


def reals(values):
    return "{ " + ", ".join(real(v) for v in values) + " }"


def text():
    assets = "\n".join('    { "%s", %s },' % (name, rect(b)) for name, b in L.LAYERS)
    knobs = "\n".join('    { "%s", %d, %d, %d, %s, "%s" },' % (d[0], d[1][0], d[1][1], d[2], rect(d[3]), d[9])
                      for d in L.DIALS)
    keys = [(k[0], k[1], k[2], k[4], k[5]) for k in L.KEYS]
    pid, pbox, paction = L.PRESET_WINDOW
    keys.append((pid, pbox, pbox, paction, 0))
    key_rows = "\n".join('    { "%s", %s, %s, KeyAction::%s, %d },' % (k[0], rect(k[1]), rect(k[2]), k[3], k[4])
                         for k in keys)
    actions = []
    for k in keys:
        if k[3] not in actions:
            actions.append(k[3])
    meters = "\n".join('    { "%s", %s, %s, %d, %d, %d, %d, %s, meterAngles },'
                       % (m[0], real(m[1][0]), real(m[1][1]), *m[2], reals(m[3])) for m in L.METERS)
    return TEMPLATE.format(width=1200, height=852, asset_count=len(L.LAYERS), assets=assets,
                           knob_count=len(L.DIALS), knobs=knobs, actions=", ".join(actions),
                           key_count=len(keys), keys=key_rows, mark_count=len(L.METER_ANGLES),
                           angles=reals(L.METER_ANGLES), meter_count=len(L.METERS), meters=meters,
                           caption=rect(L.CAPTION_BOX), hint=rect(L.HINT_BOX), version=rect(L.VERSION_BOX))


TEMPLATE = """#pragma once

// Generated from tools/skin/layout.py by tools/skin/header.py (./run art):
// edit the geometry there, never here.
//
// The front panel's constant geometry, in layout units: a fixed space of
// {width} x {height} that the editor scales as a whole, so no table here ever
// changes with the editor's size.

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstddef>

namespace tovoui
{{

constexpr int panelWidth = {width};
constexpr int panelHeight = {height};

//==============================================================================
// Every skin image: its layer name and its bounds (half its pixel size).
struct AssetRow
{{
    const char* name;
    juce::Rectangle<int> bounds;
}};

inline const std::array<AssetRow, {asset_count}> assets {{ {{
{assets}
}} }};

//==============================================================================
// The dials: id (= parameter ID), knob centre and radius, read-out box, and
// the unit the read-out shows after the value.
struct KnobRow
{{
    const char* id;
    int centreX;
    int centreY;
    int radius;
    juce::Rectangle<int> readout;
    const char* unit;

    juce::Rectangle<int> knobSquare() const noexcept
    {{
        return {{ centreX - radius, centreY - radius, 2 * radius, 2 * radius }};
    }}

    // The dial component's bounds: knob square and read-out box together.
    juce::Rectangle<int> componentBounds() const noexcept
    {{
        return radius > 0 ? knobSquare().getUnion (readout) : readout;
    }}

    bool isLarge() const noexcept {{ return radius >= 61; }}
}};

inline const std::array<KnobRow, {knob_count}> knobs {{ {{
{knobs}
}} }};

//==============================================================================
// The keys: id (= parameter ID for the switches), bounds of their face
// layers, hit rectangle, what a press does, and for the size keys the editor
// size they choose, in per cent.
enum class KeyAction {{ {actions} }};

struct KeyRow
{{
    const char* id;
    juce::Rectangle<int> bounds;
    juce::Rectangle<int> hit;
    KeyAction action;
    int sizePercent;

    // Switches hold a parameter; the lever is the one that slides.
    bool isSwitch() const noexcept {{ return action == KeyAction::lever || action == KeyAction::autoGain || action == KeyAction::toggle; }}
    // Keys that act once per press and never stay lit.
    bool isMomentary() const noexcept {{ return ! isSwitch() && action != KeyAction::size && action != KeyAction::presetList; }}
}};

inline const std::array<KeyRow, {key_count}> keys {{ {{
{keys}
}} }};

//==============================================================================
// The three meters: name, needle pivot, read-out box, printed scale marks (in
// the meter's own unit) and the needle angle of each mark (degrees, 0 = up,
// positive = clockwise).
struct MeterRow
{{
    const char* name;
    float pivotX;
    float pivotY;
    int readoutX;
    int readoutY;
    int readoutWidth;
    int readoutHeight;
    std::array<float, {mark_count}> marks;
    std::array<float, {mark_count}> angles;

    juce::Rectangle<int> readout() const noexcept {{ return {{ readoutX, readoutY, readoutWidth, readoutHeight }}; }}
}};

constexpr std::array<float, {mark_count}> meterAngles {angles};

inline const std::array<MeterRow, {meter_count}> meters {{ {{
{meters}
}} }};

// Needle angle in degrees for meter `meter` showing `value` (dB).
float meterAngle (std::size_t meter, float value);

//==============================================================================
// The text boxes painted over the plate: preset caption, hint line, version.
inline const juce::Rectangle<int> captionBox {caption};
inline const juce::Rectangle<int> hintBox {hint};
inline const juce::Rectangle<int> versionBox {version};

}} // namespace tovoui
"""


def write(path=HEADER):
    with open(path, "w", newline="\n") as out:
        out.write(text())


def check(path=HEADER):
    with open(path, newline="") as committed:
        if committed.read() == text():
            return 0
    print("%s was not generated from the current layout.py: run ./run art" % os.path.relpath(path, ROOT))
    return 1


if __name__ == "__main__":
    sys.exit(check() if "--check" in sys.argv[1:] else write())
