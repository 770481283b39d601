#pragma once

// Generated from tools/skin/layout.py by tools/skin/header.py (./run art):
// edit the geometry there, never here.
//
// The front panel's constant geometry, in layout units: a fixed space of
// 1200 x 852 that the editor scales as a whole, so no table here ever
// changes with the editor's size.

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstddef>

namespace tovoui
{

constexpr int panelWidth = 1200;
constexpr int panelHeight = 852;

//==============================================================================
// Every skin image: its layer name and its bounds (half its pixel size).
struct AssetRow
{
    const char* name;
    juce::Rectangle<int> bounds;
};

inline const std::array<AssetRow, 50> assets { {
    { "plate", { 0, 0, 1200, 852 } },
    { "pointer_reduction", { 152, 430, 176, 176 } },
    { "pointer_output", { 872, 430, 176, 176 } },
    { "pointer_input", { 467, 410, 76, 76 } },
    { "pointer_character", { 657, 410, 76, 76 } },
    { "pointer_sidechain", { 467, 562, 76, 76 } },
    { "pointer_mix", { 657, 562, 76, 76 } },
    { "needle_input", { 81, 183, 264, 264 } },
    { "needle_reduction", { 468, 183, 264, 264 } },
    { "needle_output", { 855, 183, 264, 264 } },
    { "limit_off", { 86, 674, 308, 94 } },
    { "limit_on", { 86, 674, 308, 94 } },
    { "limit_pressed_off", { 86, 674, 308, 94 } },
    { "limit_pressed_on", { 86, 674, 308, 94 } },
    { "autogain_off", { 446, 674, 308, 94 } },
    { "autogain_on", { 446, 674, 308, 94 } },
    { "autogain_pressed_off", { 446, 674, 308, 94 } },
    { "autogain_pressed_on", { 446, 674, 308, 94 } },
    { "bypass_off", { 806, 674, 308, 94 } },
    { "bypass_on", { 806, 674, 308, 94 } },
    { "bypass_pressed_off", { 806, 674, 308, 94 } },
    { "bypass_pressed_on", { 806, 674, 308, 94 } },
    { "save_off", { 680, 22, 84, 72 } },
    { "save_pressed_off", { 680, 22, 84, 72 } },
    { "load_off", { 764, 22, 84, 72 } },
    { "load_pressed_off", { 764, 22, 84, 72 } },
    { "menu_off", { 848, 22, 84, 72 } },
    { "menu_pressed_off", { 848, 22, 84, 72 } },
    { "prev_off", { 302, 28, 52, 58 } },
    { "prev_pressed_off", { 302, 28, 52, 58 } },
    { "next_off", { 614, 28, 52, 58 } },
    { "next_pressed_off", { 614, 28, 52, 58 } },
    { "size75_off", { 942, 27, 56, 61 } },
    { "size75_on", { 942, 27, 56, 61 } },
    { "size75_pressed_off", { 942, 27, 56, 61 } },
    { "size75_pressed_on", { 942, 27, 56, 61 } },
    { "size100_off", { 998, 27, 56, 61 } },
    { "size100_on", { 998, 27, 56, 61 } },
    { "size100_pressed_off", { 998, 27, 56, 61 } },
    { "size100_pressed_on", { 998, 27, 56, 61 } },
    { "size125_off", { 1054, 27, 56, 61 } },
    { "size125_on", { 1054, 27, 56, 61 } },
    { "size125_pressed_off", { 1054, 27, 56, 61 } },
    { "size125_pressed_on", { 1054, 27, 56, 61 } },
    { "size150_off", { 1110, 27, 56, 61 } },
    { "size150_on", { 1110, 27, 56, 61 } },
    { "size150_pressed_off", { 1110, 27, 56, 61 } },
    { "size150_pressed_on", { 1110, 27, 56, 61 } },
    { "output_disabled", { 850, 382, 220, 242 } },
    { "pointer_output_disabled", { 872, 430, 176, 176 } },
} };

//==============================================================================
// The dials: id (= parameter ID), knob centre and radius, read-out box, and
// the unit the read-out shows after the value.
struct KnobRow
{
    const char* id;
    int centreX;
    int centreY;
    int radius;
    juce::Rectangle<int> readout;
    const char* unit;

    juce::Rectangle<int> knobSquare() const noexcept
    {
        return { centreX - radius, centreY - radius, 2 * radius, 2 * radius };
    }

    // The dial component's bounds: knob square and read-out box together.
    juce::Rectangle<int> componentBounds() const noexcept
    {
        return radius > 0 ? knobSquare().getUnion (readout) : readout;
    }

    bool isLarge() const noexcept { return radius >= 61; }
};

inline const std::array<KnobRow, 6> knobs { {
    { "input", 505, 448, 41, { 447, 493, 116, 34 }, " dB" },
    { "reduction", 240, 518, 103, { 182, 624, 116, 34 }, "" },
    { "output", 960, 518, 103, { 902, 624, 116, 34 }, " dB" },
    { "character", 695, 448, 41, { 637, 493, 116, 34 }, "" },
    { "mix", 695, 600, 41, { 637, 643, 116, 34 }, " %" },
    { "sidechain", 505, 600, 41, { 447, 643, 116, 34 }, " Hz" },
} };

//==============================================================================
// The keys: id (= parameter ID for the switches), bounds of their face
// layers, hit rectangle, what a press does, and for the size keys the editor
// size they choose, in per cent.
enum class KeyAction { lever, autoGain, toggle, savePreset, loadPreset, menu, previousPreset, nextPreset, size, presetList };

struct KeyRow
{
    const char* id;
    juce::Rectangle<int> bounds;
    juce::Rectangle<int> hit;
    KeyAction action;
    int sizePercent;

    // Switches hold a parameter; the lever is the one that slides.
    bool isSwitch() const noexcept { return action == KeyAction::lever || action == KeyAction::autoGain || action == KeyAction::toggle; }
    // Keys that act once per press and never stay lit.
    bool isMomentary() const noexcept { return ! isSwitch() && action != KeyAction::size && action != KeyAction::presetList; }
};

inline const std::array<KeyRow, 13> keys { {
    { "limit", { 86, 674, 308, 94 }, { 114, 700, 252, 38 }, KeyAction::lever, 0 },
    { "autogain", { 446, 674, 308, 94 }, { 474, 700, 252, 38 }, KeyAction::autoGain, 0 },
    { "bypass", { 806, 674, 308, 94 }, { 834, 700, 252, 38 }, KeyAction::toggle, 0 },
    { "save", { 680, 22, 84, 72 }, { 684, 26, 76, 62 }, KeyAction::savePreset, 0 },
    { "load", { 764, 22, 84, 72 }, { 768, 26, 76, 62 }, KeyAction::loadPreset, 0 },
    { "menu", { 848, 22, 84, 72 }, { 852, 26, 76, 62 }, KeyAction::menu, 0 },
    { "prev", { 302, 28, 52, 58 }, { 306, 32, 44, 50 }, KeyAction::previousPreset, 0 },
    { "next", { 614, 28, 52, 58 }, { 618, 32, 44, 50 }, KeyAction::nextPreset, 0 },
    { "size75", { 942, 27, 56, 61 }, { 944, 30, 52, 58 }, KeyAction::size, 75 },
    { "size100", { 998, 27, 56, 61 }, { 1000, 30, 52, 58 }, KeyAction::size, 100 },
    { "size125", { 1054, 27, 56, 61 }, { 1056, 30, 52, 58 }, KeyAction::size, 125 },
    { "size150", { 1110, 27, 56, 61 }, { 1112, 30, 52, 58 }, KeyAction::size, 150 },
    { "presets", { 354, 32, 260, 50 }, { 354, 32, 260, 50 }, KeyAction::presetList, 0 },
} };

//==============================================================================
// The three meters: name, needle pivot, read-out box, printed scale marks (in
// the meter's own unit) and the needle angle of each mark (degrees, 0 = up,
// positive = clockwise).
struct MeterRow
{
    const char* name;
    float pivotX;
    float pivotY;
    int readoutX;
    int readoutY;
    int readoutWidth;
    int readoutHeight;
    std::array<float, 7> marks;
    std::array<float, 7> angles;

    juce::Rectangle<int> readout() const noexcept { return { readoutX, readoutY, readoutWidth, readoutHeight }; }
};

constexpr std::array<float, 7> meterAngles { -59.0f, -39.333332f, -19.666666f, 0.0f, 19.666666f, 39.333332f, 59.0f };

inline const std::array<MeterRow, 3> meters { {
    { "input", 213.0f, 315.0f, 150, 357, 126, 28, { -48.0f, -36.0f, -24.0f, -18.0f, -12.0f, -6.0f, 0.0f }, meterAngles },
    { "reduction", 600.0f, 315.0f, 537, 357, 126, 28, { 30.0f, 20.0f, 15.0f, 10.0f, 6.0f, 3.0f, 0.0f }, meterAngles },
    { "output", 987.0f, 315.0f, 924, 357, 126, 28, { -48.0f, -36.0f, -24.0f, -18.0f, -12.0f, -6.0f, 0.0f }, meterAngles },
} };

// Needle angle in degrees for meter `meter` showing `value` (dB).
float meterAngle (std::size_t meter, float value);

//==============================================================================
// The text boxes painted over the plate: preset caption, hint line, version.
inline const juce::Rectangle<int> captionBox { 359, 34, 250, 46 };
inline const juce::Rectangle<int> hintBox { 257, 771, 686, 48 };
inline const juce::Rectangle<int> versionBox { 984, 772, 176, 46 };

} // namespace tovoui
