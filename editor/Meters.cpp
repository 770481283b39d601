// The three meters: needle angles, the smoothed levels the timer follows,
// the areas a move repaints, and their painting.

#include "PluginEditor.h"

#include "FontShim.h"

#include <cmath>

namespace shim = vantrel::context::shim;

namespace
{
// Zero, negative and NaN levels all fail the test and read as the -60 dB floor, the same floor
// quieter finite levels are clamped to. For example, 0.5 gives about -6.02 dB, and 0.0005 gives
// about -66 dB, which is raised to -60.
float levelToDb (float level)
{
    if (! (level > 0.0f))
        return -60.0f;
    const float db = 20.0f * std::log10 (level);
    return std::isfinite (db) ? juce::jmax (-60.0f, db) : -60.0f;
}
} // namespace

// An out-of-range meter index falls back to the last row. The value is clamped between the two end
// marks whichever way the scale runs, and is then interpolated linearly within the first pair of
// neighbouring marks that brackets it.
float tovoui::meterAngle (std::size_t meter, float value)
{
    const auto& row = meters[juce::jmin (meter, meters.size() - 1)];
    const auto& mark = row.marks;
    const auto& angle = row.angles;

    const float low = juce::jmin (mark.front(), mark.back());
    const float high = juce::jmax (mark.front(), mark.back());
    const float v = juce::jlimit (low, high, value);

    // The right end of the scale: 0 dBFS, or no gain reduction.
    if (v == mark.back())
        return angle.back();

    // For example, marks -20 and -10 at angles -30 and -10 put a value of -15 at -30 + 5 * 20 / 10
    // = -20 degrees. A value that sits exactly on a shared mark takes the earlier segment, which
    // gives the same angle.
    for (std::size_t k = 1; k < mark.size(); ++k)
    {
        const float a = mark[k - 1], b = mark[k];
        if (v >= juce::jmin (a, b) && v <= juce::jmax (a, b))
            return angle[k - 1] + (v - a) * (angle[k] - angle[k - 1]) / (b - a);
    }

    return angle.front(); // only a value that is not a number gets here
}

//==============================================================================
void TovoEditor::updateMeters()
{
    // Input and output arrive as linear levels and are turned into dB here, while the reduction
    // value is used as it is read. Relaxed loads are enough because each meter only needs some
    // recent value and is not ordered against other data.
    float targets[3] = { levelToDb (processor.inputMeter.load (std::memory_order_relaxed)),
                         processor.reductionMeter.load (std::memory_order_relaxed),
                         levelToDb (processor.outputMeter.load (std::memory_order_relaxed)) };
    if (! std::isfinite (targets[1]))
        targets[1] = 0.0f;

    for (std::size_t i = 0; i < 3; ++i)
    {
        const float target = targets[i];
        float s = smoothedLevel[i];
        // Each tick moves a quarter of the remaining distance, snapping once within 0.001 so it
        // settles exactly. For example, going from -60 towards 0 gives -45, then -33.75, then
        // -25.3.
        s += (target - s) * 0.25f;
        if (std::abs (target - s) < 0.001f)
            s = target;
        smoothedLevel[i] = s;

        const float old = shownLevel[i];
        // Input and output also count as changed when they cross 0 dB, because paintMeters
        // switches the read-out to the hot colour there.
        const bool textChanged = meterText (i, old) != meterText (i, s)
                                 || (i != 1 && ((old > 0.0f) != (s > 0.0f)));

        // Small movements add up until they are worth a repaint.
        if (std::abs (s - old) < 0.01f && ! textChanged)
            continue;

        // The union covers where the needle was and where it goes, so the old needle is painted
        // over in the same pass.
        if (tovoui::meterAngle (i, old) != tovoui::meterAngle (i, s))
            surface.repaint (needleBounds (i, old).getUnion (needleBounds (i, s)));

        if (textChanged)
            surface.repaint (tovoui::meters[i].readout());

        // shownLevel only advances when something was repainted, so sub-threshold steps keep
        // accumulating against the last painted value.
        shownLevel[i] = s;
    }
}

void TovoEditor::paintMeters (juce::Graphics& g)
{
    for (std::size_t i = 0; i < tovoui::meters.size(); ++i)
    {
        const auto& meter = tovoui::meters[i];
        const float v = shownLevel[i];

        const auto needleArea = needleBounds (i, v);
        if (g.clipRegionIntersects (needleArea))
        {
            // The needle lies inside its bounds, so clipping to them changes no
            // pixel; it only spares resampling the rest of a repainted area.
            juce::Graphics::ScopedSaveState saved (g);
            g.reduceClipRegion (needleArea);
            pointer (g, juce::String ("needle_") + meter.name, meter.pivotX, meter.pivotY,
                     tovoui::meterAngle (i, v) * degreesToRadians, 0.0f, 0.0f);
        }

        if (g.clipRegionIntersects (meter.readout()))
        {
            // Only input and output turn hot above 0 dBFS; the reduction meter keeps the accent
            // colour.
            const bool hot = i != 1 && v > 0.0f;
            g.setColour (hot ? juce::Colour (hotColour) : lookAndFeel.accent);
            g.setFont (lookAndFeel.font (20.0f));
            g.drawText (meterText (i, v), meter.readout(), juce::Justification::centred, true);
        }
    }
}

// Mirrors the transform in pointer: the layer bitmap is drawn at half scale, placed at its bounds
// and rotated about the pivot. The visible area follows it, and the result grows by 2 units to
// cover edge antialiasing. A missing meter or layer gives an empty rectangle, so nothing is
// repainted.
juce::Rectangle<int> TovoEditor::needleBounds (std::size_t meter, float value) const
{
    if (meter >= tovoui::meters.size())
        return {};

    const auto& row = tovoui::meters[meter];
    const auto it = layers.find (juce::String ("needle_") + row.name);
    if (it == layers.end())
        return {};

    const auto& layer = it->second;
    const auto transform = juce::AffineTransform::scale (0.5f)
                               .translated ((float) layer.bounds.getX(), (float) layer.bounds.getY())
                               .rotated (tovoui::meterAngle (meter, value) * degreesToRadians, row.pivotX, row.pivotY);

    return layer.visibleArea.transformedBy (transform).getSmallestIntegerContainer().expanded (2);
}

juce::String TovoEditor::meterText (std::size_t meter, float value)
{
    // levelToDb floors input and output at -60, so anything that close to the floor reads as -inf.
    // The reduction meter always shows a number.
    if (meter != 1 && value < -59.9f)
        return "-inf dB";
    return shim::fixedDecimals (value, 1) + " dB";
}
