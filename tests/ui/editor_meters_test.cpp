// The three meters: needle angles, repaint rectangles that cover every drawn
// needle, read-out texts and colours, and the timer's smoothing and its rule
// for when a meter is worth repainting.

#include "editor_fixture.h"

#include <cmath>

using namespace editortest;

namespace
{
// Converts decibels to the linear level the processor publishes: -12 dB gives about 0.251 and 0 dB
// gives 1.
float dbToLevel (float db)
{
    return std::pow (10.0f, db / 20.0f);
}

// Bounding box of a needle drawn alone on the panel at `value`.
juce::Rectangle<int> drawnNeedle (TovoEditor& editor, std::size_t meter, float value)
{
    // The image has the panel's 1200 x 852 size and starts fully transparent, so any pixel the
    // needle paints shows up as changed.
    juce::Image image (juce::Image::ARGB, 1200, 852, true);
    {
        // The Graphics lives in its own block so that its drawing is finished before the image is
        // scanned.
        juce::Graphics g (image);
        const auto& row = tovoui::meters[meter];
        // The meter's angle comes in degrees and is turned into radians (pi / 180) for the pointer
        // drawing.
        editor.pointer (g, juce::String ("needle_") + row.name, row.pivotX, row.pivotY,
                        tovoui::meterAngle (meter, value) * 0.017453292f, 0.0f, 0.0f);
    }
    // changedPixels gives the bounding box of every pixel the draw touched, which is the needle's
    // real extent on screen.
    return changedPixels (image);
}

// Pixels of a read-out box close to a colour.
int pixelsNear (const juce::Image& image, juce::Rectangle<int> box, juce::Colour colour)
{
    int n = 0;
    for (int y = box.getY(); y < box.getBottom(); ++y)
        for (int x = box.getX(); x < box.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            // A pixel counts when each of red, green and blue is within 11 of the colour; alpha is
            // not compared.
            if (std::abs (p.getRed() - colour.getRed()) < 12 && std::abs (p.getGreen() - colour.getGreen()) < 12
                && std::abs (p.getBlue() - colour.getBlue()) < 12)
                ++n;
        }
    return n;
}
} // namespace

// Meter 0 puts -18 dB at the centre and 0 dB at the 59-degree stop, and pins anything below its
// scale (-48, -70) at -59 and anything over 0 dB at 59. Meter 1 runs the other way: 0 dB of
// reduction sits at +59, 10 at the centre and 30 or more at -59. NaN parks either needle at -59.
TEST (MeterAngle, MapsValuesThroughThePrintedScales)
{
    struct Case
    {
        std::size_t meter;
        float value, degrees;
    };
    const Case cases[] = {
        { 0, -30.0f, -29.5f },  { 0, -3.0f, 49.1667f }, { 0, -70.0f, -59.0f }, { 0, -48.0f, -59.0f },
        { 0, -18.0f, 0.0f },    { 0, 0.0f, 59.0f },     { 0, 0.83f, 59.0f },   { 2, -12.0f, 19.6667f },
        { 1, 12.0f, -7.8667f }, { 1, 1.5f, 49.1667f },  { 1, 10.0f, 0.0f },    { 1, 0.0f, 59.0f },
        { 1, -2.0f, 59.0f },    { 1, 40.0f, -59.0f },   { 1, 30.0f, -59.0f },
        { 0, std::nanf (""), -59.0f }, { 1, std::nanf (""), -59.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (tovoui::meterAngle (c.meter, c.value), c.degrees, 0.001f) << c.meter << " at " << c.value;
}

// On meter 0, -59.95 dB and below read "-inf dB" while -59.9 is still printed; meter 1 prints its
// -60 as a plain number. Every other value is rounded to one decimal, so 6.44 gives "6.4 dB".
TEST (MeterText, ReadsDecibelsWithMinusInfinityBelowTheScale)
{
    struct Case
    {
        std::size_t meter;
        float value;
        const char* text;
    };
    const Case cases[] = {
        { 0, -60.0f, "-inf dB" }, { 0, -59.95f, "-inf dB" }, { 0, -59.9f, "-59.9 dB" }, { 2, -12.34f, "-12.3 dB" },
        { 0, 0.0f, "0.0 dB" },    { 2, 0.83f, "0.8 dB" },    { 1, 0.0f, "0.0 dB" },     { 1, 6.44f, "6.4 dB" },
        { 1, 40.0f, "40.0 dB" },  { 1, -60.0f, "-60.0 dB" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (TovoEditor::meterText (c.meter, c.value), juce::String (c.text)) << c.meter << " at " << c.value;
}

// Each case is a move from a to b. The union of the two needle bounds is the area repainted, so
// both positions as actually drawn must lie inside it, or part of the old needle would stay on
// screen.
TEST_F (EditorFixture, NeedleBoundsCoverEveryDrawnNeedle)
{
    struct Case
    {
        std::size_t meter;
        float a, b;
    };
    const Case cases[] = {
        { 0, -60.0f, -59.0f }, { 0, -30.0f, -29.9f }, { 0, -18.0f, -17.0f }, { 0, -6.0f, 0.0f },
        { 0, -48.0f, 0.0f },   { 1, 0.0f, 0.2f },     { 1, 10.0f, 12.0f },   { 1, 30.0f, 40.0f },
        { 2, -24.0f, -23.5f }, { 2, -1.0f, 3.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ((int) c.meter) + ": " + juce::String (c.a) + " to " + juce::String (c.b));
        const auto repainted = editor->needleBounds (c.meter, c.a).getUnion (editor->needleBounds (c.meter, c.b));

        for (float v : { c.a, c.b })
        {
            const auto needle = drawnNeedle (*editor, c.meter, v);
            // An empty box would mean nothing was drawn, and the containment check below would
            // then pass without testing anything.
            ASSERT_FALSE (needle.isEmpty());
            EXPECT_TRUE (repainted.contains (needle)) << needle.toString() << " not in " << repainted.toString();
        }

        // Tight: a few units around the needle, not the whole 264 x 264 image.
        const auto single = editor->needleBounds (c.meter, c.a);
        const auto needle = drawnNeedle (*editor, c.meter, c.a);
        // A 16 pixel slack on each axis keeps the computed bounds close to the drawn needle.
        EXPECT_LE (single.getWidth(), needle.getWidth() + 16);
        EXPECT_LE (single.getHeight(), needle.getHeight() + 16);
    }
}

// The smoothed level starts at the -60 floor, moves a quarter of the remaining gap each tick and
// snaps to the target once within 0.001 dB. From -60 to -12 the gap is 48 times 0.75 to the power
// of n, which drops under 0.001 at n = 38, inside the 30 to 45 window checked below.
TEST_F (EditorFixture, SmoothingFollowsAQuarterOfTheDistancePerTick)
{
    show();
    processor->inputMeter = dbToLevel (-12.0f);

    float expected = -60.0f;
    int ticks = 0;
    // The 200-tick cap ends the loop even if the level never lands exactly on the target.
    while (seam (*editor).smoothedLevel[0] != -12.0f && ticks < 200)
    {
        editor->timerCallback();
        ++ticks;
        // The expected value follows the same rule each tick, so a change in the rule fails at the
        // first tick where it shows.
        expected += (-12.0f - expected) * 0.25f;
        if (std::abs (-12.0f - expected) < 0.001f)
            expected = -12.0f;
        ASSERT_NEAR (seam (*editor).smoothedLevel[0], expected, 1e-3f) << "tick " << ticks;
    }
    EXPECT_EQ (seam (*editor).smoothedLevel[0], -12.0f);
    EXPECT_GT (ticks, 30);
    EXPECT_LT (ticks, 45);
    // The shown value trails by less than the 0.01 dB repaint threshold.
    EXPECT_NEAR (seam (*editor).shownLevel[0], -12.0f, 0.01f);

    // Silence: back to -60 and "-inf dB"; a published 0 is never taken a log of.
    processor->inputMeter = 0.0f;
    // 100 ticks is well past the roughly 38 needed to fall the same 48 dB back to the floor.
    for (int i = 0; i < 100; ++i)
        editor->timerCallback();
    EXPECT_EQ (seam (*editor).smoothedLevel[0], -60.0f);
    EXPECT_NEAR (seam (*editor).shownLevel[0], -60.0f, 0.01f);
    EXPECT_EQ (TovoEditor::meterText (0, seam (*editor).shownLevel[0]), juce::String ("-inf dB"));
}

// The reduction meter starts settled at 6 dB. Each step raises the published value by 0.004 and
// runs 60 ticks, so smoothing catches up to within 1e-5. The shown value moves only once the gap
// reaches 0.01: 6.004 and 6.008 stay hidden and 6.012 is shown, so the answer is step 3.
TEST_F (EditorFixture, SmallChangesAddUpBeforeTheyAreShown)
{
    show();
    processor->reductionMeter = 6.0f;
    // Setting both the smoothed and the shown value skips the climb from the floor that the
    // previous test traces.
    seam (*editor).smoothedLevel[1] = seam (*editor).shownLevel[1] = 6.0f;

    // Steps of 0.004 dB: not shown until their sum reaches 0.01, with the same
    // read-out text all along.
    float published = 6.0f;
    int shownAfter = 0;
    for (int step = 1; step <= 5 && shownAfter == 0; ++step)
    {
        published += 0.004f;
        processor->reductionMeter = published;
        for (int i = 0; i < 60; ++i)
            editor->timerCallback();
        ASSERT_NEAR (seam (*editor).smoothedLevel[1], published, 1e-5f);
        if (seam (*editor).shownLevel[1] != 6.0f)
            shownAfter = step;
    }
    EXPECT_EQ (shownAfter, 3);
    EXPECT_GE (seam (*editor).shownLevel[1] - 6.0f, 0.01f);
}

TEST_F (EditorFixture, ReadoutTurnsWarmAboveFullScale)
{
    // At 100 % the snapshot's pixels line up with the layout coordinates of the read-out box.
    editor->setScale (100);
    show();
    const juce::Colour hot (TovoEditor::hotColour);
    const juce::Colour accent (TovoEditor::accentColour);
    const auto box = tovoui::meters[0].readout();

    struct Case
    {
        float level;
        float shown;
        const char* text;
        bool warm;
    };
    // A level of 1.1 is 20 * log10 (1.1) = 0.8279 dB, just over full scale, so only that case
    // reads warm. Exactly 1.0 (0 dB) keeps the accent colour, and so does 0.5 at -6.02 dB.
    const Case cases[] = {
        { 1.0f, 0.0f, "0.0 dB", false },
        { 1.1f, 0.8279f, "0.8 dB", true },
        { 0.5f, -6.0206f, "-6.0 dB", false },
    };

    for (const auto& c : cases)
    {
        processor->inputMeter = c.level;
        for (int i = 0; i < 100; ++i)
            editor->timerCallback();
        SCOPED_TRACE (c.text);
        EXPECT_NEAR (seam (*editor).shownLevel[0], c.shown, 0.01f);
        EXPECT_EQ (TovoEditor::meterText (0, seam (*editor).shownLevel[0]), juce::String (c.text));

        // At or above full scale the needle sits on its 59-degree stop.
        if (c.level >= 1.0f)
        {
            EXPECT_EQ (tovoui::meterAngle (0, seam (*editor).shownLevel[0]), 59.0f);
        }

        const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        // The box shows hot pixels or accent pixels, never both, as the case demands.
        EXPECT_EQ (pixelsNear (image, box, hot) > 0, c.warm);
        EXPECT_EQ (pixelsNear (image, box, accent) > 0, ! c.warm);
    }
}
