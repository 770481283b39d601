/*
 * Draws a file's report as an image: a title line with peak, loudness and gain-reduction figures,
 * a level panel with input and output traces in dBFS, and a gain-reduction panel below it on the
 * same time axis. The timeline's per-block values become short-term envelopes, which are passed a
 * column count. outline and area then draw them using each panel's own dB-to-y mapping.
 */
#include "Render.h"

#include "FontShim.h"
#include "LookAndFeel.h"

#include <cmath>

namespace tovorender
{

namespace
{
using vantrel::context::shim::fixedDecimals;

// The input trace needs a colour apart from the panel's cream; a cool grey
// blue reads as "before" next to it.
const juce::Colour inputColour (0xFF6F8FB0);

// Levels below this are drawn at the panel's bottom edge; the grid runs from 0 down to here in 12
// dB steps.
constexpr float levelFloorDb = -60.0f;
constexpr double envelopeSeconds = 0.1; // short-term window of the level traces

juce::String levelText (double db)
{
    // Silence gives an infinite dB value, which is shown as "-inf" rather than formatted.
    return std::isfinite (db) ? fixedDecimals (db, 1) : juce::String ("-inf");
}

// A trace through the middle of its columns, from the left edge to the right.
juce::Path outline (const std::vector<float>& columns, juce::Rectangle<float> box, const std::function<float (float)>& yOf)
{
    juce::Path path;
    if (columns.empty())
        return path;
    // Points sit at column centres: four columns over 400 px give x = 50, 150, 250 and 350, and
    // the first and last values are carried out to the edges at 0 and 400.
    const float step = box.getWidth() / (float) columns.size();
    path.startNewSubPath (box.getX(), yOf (columns.front()));
    for (size_t i = 0; i < columns.size(); ++i)
        path.lineTo (box.getX() + step * ((float) i + 0.5f), yOf (columns[i]));
    path.lineTo (box.getRight(), yOf (columns.back()));
    return path;
}

// The area between a trace and the line at `baseY`.
juce::Path area (const std::vector<float>& columns, juce::Rectangle<float> box, float baseY,
                 const std::function<float (float)>& yOf)
{
    auto path = outline (columns, box, yOf);
    // An empty trace is returned without being closed.
    if (! path.isEmpty())
    {
        path.lineTo (box.getRight(), baseY);
        path.lineTo (box.getX(), baseY);
        path.closeSubPath();
    }
    return path;
}
} // namespace

juce::Image drawPlot (const Timeline& timeline, const FileReport& report, const vantrel::context::LookAndFeel& style,
                      int width, int height)
{
    // RGB without alpha, cleared on creation, then filled with the background.
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);

    const auto background = style.findColour (juce::PopupMenu::backgroundColourId);
    const auto panel = style.findColour (juce::ListBox::backgroundColourId);
    const auto grid = style.accentDim.withAlpha (0.16f);
    g.fillAll (background);

    // Layout: 96 px on the left for labels and 40 px on the right. At 1600 × 900 the level panel
    // spans y 120 to 570, and the reduction panel spans 618 to 830.
    const float left = 96.0f, right = (float) width - 40.0f;
    const juce::Rectangle<float> levels (left, 120.0f, right - left, (float) height * 0.5f);
    const float reductionTop = levels.getBottom() + 48.0f;
    const juce::Rectangle<float> reduction (left, reductionTop, right - left, (float) height - 70.0f - reductionTop);

    // Title and figures.
    g.setColour (style.accent);
    g.setFont (style.font (30.0f));
    g.drawText (juce::String (report.input), juce::Rectangle<float> (left, 22.0f, right - left, 36.0f), juce::Justification::centredLeft, true);
    g.setColour (style.accentDim);
    g.setFont (style.font (19.0f));
    const auto figures = "Peak " + levelText (report.peakInDb) + " > " + levelText (report.peakOutDb) + " dBFS     Loudness "
                       + levelText (report.loudnessIn) + " > " + levelText (report.loudnessOut) + " LUFS     Gain reduction "
                       + fixedDecimals (report.averageReductionDb, 1) + " dB average, " + fixedDecimals (report.deepestReductionDb, 1)
                       + " dB deepest";
    g.drawText (figures, juce::Rectangle<float> (left, 62.0f, right - left, 26.0f), juce::Justification::centredLeft, true);

    // One point per pixel column, or per block when a short file has fewer.
    const int columns = juce::jmax (1, juce::jmin ((int) levels.getWidth(), (int) timeline.inputMeanSquare.size()));
    // The 100 ms window counted in blocks: at 0.01 s per block it is 10.
    const int window = juce::jmax (1, (int) std::lround (envelopeSeconds / timeline.secondsPerBlock));
    const auto inputDb = columnMaxima (envelopeDb (timeline.inputMeanSquare, window, levelFloorDb), columns);
    const auto outputDb = columnMaxima (envelopeDb (timeline.outputMeanSquare, window, levelFloorDb), columns);
    const auto reductionDb = columnMaxima (timeline.reductionDb, columns);

    const float deepest = reductionDb.empty() ? 0.0f : *std::max_element (reductionDb.begin(), reductionDb.end());
    const double reductionStep = tickStep (juce::jmax (6.0, (double) deepest), 4);
    // The reduction scale reaches at least 6 dB and is rounded up to a whole number of ticks: a
    // deepest value of 9.3 dB with a 3 dB step gives 12.
    const float reductionRange = (float) (reductionStep * std::ceil (juce::jmax (6.0, (double) deepest) / reductionStep));

    // Levels are clamped to -60..0 dB and drawn upward; reduction is clamped to 0..range and drawn
    // downward from the panel's top.
    const auto levelY = [levels] (float db) { return juce::jmap (juce::jlimit (levelFloorDb, 0.0f, db), levelFloorDb, 0.0f, levels.getBottom(), levels.getY()); };
    const auto reductionY = [reduction, reductionRange] (float db) { return juce::jmap (juce::jlimit (0.0f, reductionRange, db), 0.0f, reductionRange, reduction.getY(), reduction.getBottom()); };

    // Panels and grids with their scales.
    g.setFont (style.font (17.0f));
    for (const auto& box : { levels, reduction })
    {
        g.setColour (panel);
        g.fillRect (box);
    }
    for (float db = 0.0f; db >= levelFloorDb; db -= 12.0f)
    {
        const float y = levelY (db);
        g.setColour (grid);
        g.drawHorizontalLine ((int) y, levels.getX(), levels.getRight());
        g.setColour (style.accentDim);
        g.drawText (juce::String ((int) db), juce::Rectangle<float> (0.0f, y - 10.0f, left - 12.0f, 20.0f), juce::Justification::centredRight);
    }
    // The small tolerance keeps the last tick at reductionRange despite rounding in the repeated
    // additions.
    for (double db = 0.0; db <= reductionRange + 1e-6; db += reductionStep)
    {
        const float y = reductionY ((float) db);
        g.setColour (grid);
        g.drawHorizontalLine ((int) y, reduction.getX(), reduction.getRight());
        g.setColour (style.accentDim);
        // Reduction ticks are labelled as negative gains, except for 0.
        g.drawText (db == 0.0 ? juce::String ("0") : "-" + vantrel::context::shim::generalNumber (db),
                    juce::Rectangle<float> (0.0f, y - 10.0f, left - 12.0f, 20.0f), juce::Justification::centredRight);
    }

    // A floor of 1 ms keeps the time scale and its tick step away from zero length.
    const double seconds = juce::jmax (report.seconds, 1e-3);
    const double timeStep = tickStep (seconds, 12);
    for (double t = 0.0; t <= seconds + 1e-9; t += timeStep)
    {
        const float x = levels.getX() + (float) (t / seconds) * levels.getWidth();
        g.setColour (grid);
        g.drawVerticalLine ((int) x, levels.getY(), levels.getBottom());
        g.drawVerticalLine ((int) x, reduction.getY(), reduction.getBottom());
        g.setColour (style.accentDim);
        g.drawText (vantrel::context::shim::generalNumber (t), juce::Rectangle<float> (x - 40.0f, reduction.getBottom() + 6.0f, 80.0f, 20.0f),
                    juce::Justification::centred);
    }
    g.drawText ("Time (s)", juce::Rectangle<float> (left, (float) height - 34.0f, right - left, 24.0f), juce::Justification::centred);

    // The traces: input as an area behind, output as a brighter area and line.
    g.setColour (inputColour.withAlpha (0.55f));
    // Drawn in this order: the input area behind, then the translucent output area, then the
    // output line on top.
    g.fillPath (area (inputDb, levels, levels.getBottom(), levelY));
    g.setColour (style.accent.withAlpha (0.28f));
    g.fillPath (area (outputDb, levels, levels.getBottom(), levelY));
    g.setColour (style.accent);
    g.strokePath (outline (outputDb, levels, levelY), juce::PathStrokeType (1.6f));

    g.setColour (style.accent.withAlpha (0.45f));
    // The reduction area's base is the panel's top, the 0 dB line, so the fill hangs down to the
    // trace.
    g.fillPath (area (reductionDb, reduction, reduction.getY(), reductionY));
    g.setColour (style.accent);
    g.strokePath (outline (reductionDb, reduction, reductionY), juce::PathStrokeType (1.6f));

    // Axis titles and legend.
    g.setFont (style.font (18.0f));
    g.setColour (style.accentDim);
    g.drawText ("Level (dBFS)", juce::Rectangle<float> (left, levels.getY() - 28.0f, 300.0f, 22.0f), juce::Justification::centredLeft);
    g.drawText ("Gain reduction (dB)", juce::Rectangle<float> (left, reduction.getY() - 28.0f, 300.0f, 22.0f), juce::Justification::centredLeft);

    // Two legend entries 140 px apart, starting 290 px in from the right edge. The swatches take
    // the trace colours, and every label is in the accent colour.
    float legendX = right - 290.0f;
    for (const auto& [name, colour] : { std::pair<const char*, juce::Colour> { "Input", inputColour }, { "Output", style.accent } })
    {
        g.setColour (colour);
        g.fillRect (juce::Rectangle<float> (legendX, levels.getY() - 22.0f, 26.0f, 12.0f));
        g.setColour (style.accent);
        g.drawText (name, juce::Rectangle<float> (legendX + 34.0f, levels.getY() - 28.0f, 100.0f, 22.0f), juce::Justification::centredLeft);
        legendX += 140.0f;
    }
    return image;
}

} // namespace tovorender
