// Dials, keys and the mode lever, driven with synthesised mouse events: what
// reaches the parameters, in how many gestures, and what the controls show.

#include "editor_fixture.h"

#include <clocale>
#include <cmath>

using namespace editortest;

namespace
{
// Direction of the drawn indicator, in degrees clockwise from straight up,
// from the centroid of the pixels painted inside the knob square.
float indicatorAngle (TovoEditor::Dial& dial)
{
    // A transparent image holds the dial's own paint only, so alpha marks what the dial drew.
    juce::Image image (juce::Image::ARGB, dial.getWidth(), dial.getHeight(), true);
    {
        juce::Graphics g (image);
        dial.paint (g);
    }

    // knobSquare is in editor coordinates; subtracting the dial's position makes it dial-local.
    const auto knob = dial.spec->knobSquare() - dial.getPosition();
    const auto centre = knob.getCentre().toFloat();
    double sx = 0.0, sy = 0.0, sw = 0.0;
    for (int y = knob.getY(); y < knob.getBottom(); ++y)
        for (int x = knob.getX(); x < knob.getRight(); ++x)
        {
            // This is an alpha-weighted centroid of the painted pixels relative to the knob
            // centre, sampled at pixel centres (+0.5). Symmetric parts of the knob cancel out,
            // leaving the indicator's direction.
            const double a = image.getPixelAt (x, y).getFloatAlpha();
            sx += a * ((double) x + 0.5 - centre.x);
            sy += a * ((double) y + 0.5 - centre.y);
            sw += a;
        }
    EXPECT_GT (sw, 0.0);
    // Image y grows downward, so -sy points up. This gives 0 for straight up and positive angles
    // clockwise; an indicator pointing right has sx > 0 and sy ≈ 0, giving 90.
    return (float) juce::radiansToDegrees (std::atan2 (sx, -sy));
}
} // namespace

//==============================================================================
TEST_F (EditorFixture, DialReadoutsAndIndicator)
{
    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };
    // Gains show one decimal with "dB", and reduction and character one decimal bare. Mix shows
    // "%". Sidechain shows whole hertz when the value is integral and one decimal otherwise.
    const Case cases[] = {
        { "input", -3.5f, "-3.5 dB" },   { "reduction", 42.0f, "42.0" },  { "reduction", 0.0f, "0.0" },
        { "output", -24.0f, "-24.0 dB" }, { "character", 30.0f, "30.0" }, { "mix", 100.0f, "100.0 %" },
        { "sidechain", 120.0f, "120 Hz" }, { "sidechain", 85.5f, "85.5 Hz" }, { "sidechain", 85.4f, "85.4 Hz" },
        { "sidechain", 20.0f, "20 Hz" },
    };
    for (const auto& c : cases)
    {
        setReal (*processor, c.id, c.value);
        EXPECT_EQ (dial (c.id).readoutText(), juce::String (c.text)) << c.id << " at " << c.value;
    }

    // The indicator sweeps 270 degrees: lower left, straight up, lower right.
    for (const char* id : { "input", "reduction" })
    {
        auto& d = dial (id);
        const auto& range = param (*processor, id).getNormalisableRange();
        setReal (*processor, id, range.start);
        EXPECT_NEAR (indicatorAngle (d), -135.0f, 3.0f) << id;
        // The midpoint of the real range must read as straight up, so the angle is linear in the
        // value for these two dials.
        setReal (*processor, id, 0.5f * (range.start + range.end));
        EXPECT_NEAR (indicatorAngle (d), 0.0f, 3.0f) << id;
        setReal (*processor, id, range.end);
        EXPECT_NEAR (indicatorAngle (d), 135.0f, 3.0f) << id;
    }
}

TEST_F (EditorFixture, DialDragMovesTheParameterInOneGestureAndShiftIsFine)
{
    auto& input = dial ("input");
    GestureCounter gestures (param (*processor, "input"));
    // The point is given in editor coordinates and converted to dial-local ones.
    const auto start = local (input, 505.0f, 448.0f);

    // 220 units cover the whole 36 dB range: 11 units are 1.8 dB, or a fifth
    // of that with Shift. Switching Shift mid-drag never jumps.
    struct Step
    {
        float up;
        bool shift;
        float expected;
    };
    // Shift scales only the movement since the last event, so toggling it never jumps. From 0 dB:
    // 11 up gives 1.8. The next 11 with Shift add 0.36 to reach 2.16. The next 11 without Shift
    // add 1.8 to reach 3.96. Going back 11 gives 2.16. The last 11 with Shift add 0.36 to reach
    // 2.52.
    const Step steps[] = {
        { 11.0f, false, 1.8f },
        { 22.0f, true, 2.16f },
        { 33.0f, false, 3.96f },
        { 22.0f, false, 2.16f }, // back down
        { 33.0f, true, 2.52f },
    };

    input.mouseDown (mouseEvent (input, start, leftButton));
    for (const auto& s : steps)
    {
        const auto at = start.translated (0.0f, -s.up);
        // The original press point is passed as the mouse-down position on every drag.
        input.mouseDrag (mouseEvent (input, at, s.shift ? leftShift : leftButton, 1, start));
        EXPECT_NEAR (getReal (*processor, "input"), s.expected, 0.011f) << s.up;
    }
    input.mouseUp (mouseEvent (input, start.translated (0.0f, -33.0f), juce::ModifierKeys(), 1, start));

    // The whole drag, Shift changes included, is one host gesture.
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);

    // A drag without a press that was passed on does nothing.
    input.mouseDrag (mouseEvent (input, start.translated (0.0f, -100.0f), leftButton, 1, start));
    // Once the press has been released, a stray drag leaves the value and the gesture count
    // unchanged.
    EXPECT_NEAR (getReal (*processor, "input"), 2.52f, 0.011f);
    EXPECT_EQ (gestures.begins, 1);
}

TEST_F (EditorFixture, DialDoubleClicks)
{
    show();
    auto& mix = dial ("mix");
    setReal (*processor, "mix", 40.0f);
    GestureCounter gestures (param (*processor, "mix"));

    // JUCE delivers a double click as two press/release pairs with click counts 1 and 2, then
    // mouseDoubleClick; this replays that order.
    const auto doubleClick = [&] (float x, float y)
    {
        const auto p = local (mix, x, y);
        mix.mouseDown (mouseEvent (mix, p, leftButton, 1));
        mix.mouseUp (mouseEvent (mix, p, {}, 1));
        mix.mouseDown (mouseEvent (mix, p, leftButton, 2));
        mix.mouseUp (mouseEvent (mix, p, {}, 2));
        mix.mouseDoubleClick (mouseEvent (mix, p, {}, 2));
    };

    // On the read-out: the field opens with two decimals, and neither press
    // moves the value.
    doubleClick (695.0f, 660.0f);
    EXPECT_FLOAT_EQ (getReal (*processor, "mix"), 40.0f);
    EXPECT_EQ (gestures.changes, 0);
    // Any gesture the presses opened was also closed.
    EXPECT_EQ (gestures.begins, gestures.ends);
    ASSERT_TRUE (seam (*editor).valueEditor.isActive());
    EXPECT_EQ (seam (*editor).valueEditor.getText(), juce::String ("40.00"));
    EXPECT_EQ (seam (*editor).valueEditor.getName(), juce::String ("Mix"));
    // The field is centred on the read-out point (695, 660): 641 + 108 / 2 = 695 and 645 + 30 / 2
    // = 660.
    EXPECT_EQ (seam (*editor).valueEditor.getBounds(), juce::Rectangle<int> (641, 645, 108, 30));
    EXPECT_EQ (seam (*editor).valueEditor.getParentComponent(), &seam (*editor).surface);
    EXPECT_EQ (seam (*editor).valueEditor.findColour (juce::TextEditor::backgroundColourId), juce::Colour (0xFF191C17));
    EXPECT_EQ (seam (*editor).editingParameterId, juce::String ("mix"));
    seam (*editor).valueEditor.cancel();

    // On the knob: back to the default inside one gesture.
    const int beginsBefore = gestures.begins;
    doubleClick (695.0f, 600.0f);
    EXPECT_FLOAT_EQ (getReal (*processor, "mix"), 100.0f);
    EXPECT_EQ (gestures.begins, gestures.ends);
    // The reset is a single value change, even though the presses before the double click may
    // begin gestures of their own.
    EXPECT_EQ (gestures.changes, 1);
    EXPECT_FALSE (seam (*editor).valueEditor.isActive());
    EXPECT_GE (gestures.begins - beginsBefore, 1);

    // Alt-click also returns to the default.
    setReal (*processor, "mix", 10.0f);
    click (mix, 695.0f, 600.0f, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier));
    EXPECT_FLOAT_EQ (getReal (*processor, "mix"), 100.0f);
}

TEST_F (EditorFixture, DisabledGainDialIgnoresTheMouse)
{
    setReal (*processor, "output", 2.0f);
    // With autogain on, updateAutoGain disables the output dial and its read-out shows AUTO.
    setReal (*processor, "autogain", 1.0f);
    editor->updateAutoGain();

    auto& gain = dial ("output");
    ASSERT_FALSE (gain.isEnabled());
    EXPECT_EQ (gain.readoutText(), juce::String ("AUTO"));

    const auto knob = local (gain, 960.0f, 518.0f);
    gain.mouseDown (mouseEvent (gain, knob, leftButton));
    gain.mouseDrag (mouseEvent (gain, knob.translated (0.0f, -50.0f), leftButton, 1, knob));
    gain.mouseUp (mouseEvent (gain, knob.translated (0.0f, -50.0f), {}, 1, knob));
    gain.mouseDoubleClick (mouseEvent (gain, knob, {}, 2));
    // The second double click hits the read-out, which would open the value field on an enabled
    // dial.
    gain.mouseDoubleClick (mouseEvent (gain, local (gain, 960.0f, 640.0f), {}, 2));

    EXPECT_FLOAT_EQ (getReal (*processor, "output"), 2.0f);
    EXPECT_FALSE (seam (*editor).valueEditor.isActive());

    // The greyed indicator is drawn.
    juce::Image image (juce::Image::ARGB, gain.getWidth(), gain.getHeight(), true);
    juce::Image reference (juce::Image::ARGB, gain.getWidth(), gain.getHeight(), true);
    {
        juce::Graphics g (image), r (reference);
        gain.paint (g);
        // The reference is drawn with the greyed pointer asset at the knob centre. The angle maps
        // the dial's proportion onto -135..135 degrees, converted to radians, and the negated dial
        // position makes it dial-local. Every third pixel of the knob square must match.
        editor->pointer (r, "pointer_output_disabled", 960.0f, 518.0f,
                         (float) (gain.valueToProportionOfLength (gain.getValue()) * 270.0 - 135.0) * 0.017453292f,
                         (float) -gain.getX(), (float) -gain.getY());
    }
    const auto knobArea = gain.spec->knobSquare() - gain.getPosition();
    for (int y = knobArea.getY(); y < knobArea.getBottom(); y += 3)
        for (int x = knobArea.getX(); x < knobArea.getRight(); x += 3)
            ASSERT_EQ (image.getPixelAt (x, y), reference.getPixelAt (x, y)) << x << ", " << y;
}

namespace
{
// Both the default-locale test and the German-locale test below run this check.
void expectTypedValuesCheckedBeforeAnythingIsApplied (TovoEditor& editor, TovoProcessor& processor)
{
    struct Case
    {
        const char* id;
        const char* typed;
        bool accepted;
        float value; // the parameter afterwards
    };
    // Commas are accepted as the decimal mark and spaces are trimmed. Units, words, inf, nan and
    // blank text are refused. Input accepts -18..18 inclusive, and the exponent form 1e2 works.
    // Values between steps snap to the step: 85.57 becomes 85.6 and -6.503 becomes -6.5. A refused
    // entry leaves the starting value.
    const Case cases[] = {
        { "input", "-6,5", true, -6.5f },
        { "input", "  -6.5 ", true, -6.5f },
        { "input", "-6.5 dB", false, 1.0f },
        { "input", "abc", false, 1.0f },
        { "input", "inf", false, 1.0f },
        { "input", "nan", false, 1.0f },
        { "input", "", false, 1.0f },
        { "input", "   ", false, 1.0f },
        { "input", "18.01", false, 1.0f },
        { "input", "-18.5", false, 1.0f },
        { "input", "18", true, 18.0f },
        { "input", "-18", true, -18.0f },
        { "mix", "1e2", true, 100.0f },
        { "mix", "50%", false, 1.0f },
        { "sidechain", "19.9", false, 60.0f },
        { "sidechain", "180", true, 180.0f },
        { "output", "-24", true, -24.0f },
        // Between two steps: the parameter's step applies.
        { "sidechain", "85.57", true, 85.6f },
        { "input", "-6.503", true, -6.5f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " <- '" + c.typed + "'");
        // Sidechain starts at 60 because the cases refuse values below its range, such as 19.9;
        // the others start at 1.
        const float before = juce::String (c.id) == "sidechain" ? 60.0f : 1.0f;
        setReal (processor, c.id, before);
        GestureCounter gestures (param (processor, c.id));

        editor.editValue (*editor.findDial (c.id));
        ASSERT_TRUE (seam (editor).valueEditor.isActive());
        seam (editor).valueEditor.setText (c.typed, false);

        // commit returns whether the text was accepted; a refused field stays open for correction.
        EXPECT_EQ (seam (editor).valueEditor.commit(), c.accepted);
        EXPECT_EQ (seam (editor).valueEditor.isActive(), ! c.accepted);
        EXPECT_NEAR (getReal (processor, c.id), c.value, 1e-4f);
        // An accepted value is applied in exactly one gesture; a refused one opens none.
        EXPECT_EQ (gestures.begins, c.accepted ? 1 : 0);
        EXPECT_EQ (gestures.ends, c.accepted ? 1 : 0);

        // The host is told exactly the value the parameter then holds.
        if (c.accepted)
        {
            // notified is the normalised value sent to the host, which must equal what the
            // parameter stores after snapping.
            EXPECT_NEAR (gestures.notified, param (processor, c.id).getValue(), 1e-6f);
        }

        seam (editor).valueEditor.cancel();
    }
}
} // namespace

TEST_F (EditorFixture, TypedValuesAreCheckedBeforeAnythingIsApplied)
{
    show();
    expectTypedValuesCheckedBeforeAnythingIsApplied (*editor, *processor);
}

// A host may switch the process to a locale with a decimal comma; typing
// must not change with it, and neither may the saved state.
TEST_F (EditorFixture, TypedValuesAndStatesDoNotDependOnTheProcessLocale)
{
    show();
    // The numeric locale is switched for this scope only; `active` is false when the system lacks
    // the locale.
    const ScopedNumericLocale german ("de_DE.UTF-8");
    ASSERT_TRUE (german.active) << "the locale de_DE.UTF-8 is not installed (./run test generates it with localedef)";
    // This confirms the C library now really uses a decimal comma, so the check below is
    // meaningful.
    ASSERT_EQ (*std::localeconv()->decimal_point, ',');

    expectTypedValuesCheckedBeforeAnythingIsApplied (*editor, *processor);

    setReal (*processor, "input", -6.5f);
    juce::MemoryBlock state;
    processor->getStateInformation (state);
    TovoProcessor restored;
    // State written under the comma locale must restore the same value into a fresh processor.
    ASSERT_TRUE (restored.restoreState (state.getData(), (int) state.getSize()));
    EXPECT_FLOAT_EQ (getReal (restored, "input"), -6.5f);
}

//==============================================================================
TEST_F (EditorFixture, KeyFacesFollowKindToggleAndPress)
{
    struct Case
    {
        const char* id;
        bool on, down;
        const char* face;
    };
    // Toggle keys show an on face and pressed faces for both states. Save has no resting face and
    // always shows pressed_off when down. The limit lever shows limit_on from its toggle state
    // alone, and presets has no face.
    const Case cases[] = {
        { "autogain", false, false, "" },      { "autogain", true, false, "autogain_on" },
        { "autogain", false, true, "autogain_pressed_off" }, { "autogain", true, true, "autogain_pressed_on" },
        { "size100", true, false, "size100_on" }, { "size100", true, true, "size100_pressed_on" },
        { "size100", false, true, "size100_pressed_off" },
        { "save", false, false, "" },          { "save", true, false, "" },
        { "save", false, true, "save_pressed_off" }, { "save", true, true, "save_pressed_off" },
        { "limit", true, false, "limit_on" },  { "limit", true, true, "limit_on" },
        { "limit", false, true, "" },
        { "presets", true, true, "" },
    };

    for (const auto& c : cases)
    {
        auto& k = key (c.id);
        const bool was = k.getToggleState();
        k.setToggleState (c.on, juce::dontSendNotification);
        EXPECT_EQ (k.faceName (c.down), juce::String (c.face)) << c.id << " on " << c.on << " down " << c.down;
        // The toggle state is restored, so each case starts from the key's real state.
        k.setToggleState (was, juce::dontSendNotification);
    }

    // A held action key shows its pressed face; a released one none.
    auto& save = key ("save");
    const auto at = local (save, 722.0f, 57.0f);
    save.mouseDown (mouseEvent (save, at, leftButton));
    // The argument says whether the key is held; the save key's face follows the mouse press.
    EXPECT_EQ (save.faceName (save.getState() == juce::Button::buttonDown), juce::String ("save_pressed_off"));
    save.mouseUp (mouseEvent (save, at, {}));
    EXPECT_EQ (save.faceName (save.getState() == juce::Button::buttonDown), juce::String());
    // Clicking an action key never latches it on.
    EXPECT_FALSE (save.getToggleState());
}

TEST_F (EditorFixture, LeverClicksDragsAndReleases)
{
    // The lever's rules are as follows. A press within 32 units of centre 240 flips the state on
    // release, while a press farther out picks that label's side (left is Compress, right is
    // Limit). A drag of up to 5 units keeps the click; beyond that, the side follows the pointer,
    // and within 4 units of centre the last side is kept. Releasing off the lever changes nothing.
    // For "dead band", 222 is 8 units past the press, so the pointer decides Compress, and 239 and
    // 243 stay within the band.
    struct Case
    {
        const char* what;
        bool limitBefore;
        float press;
        std::vector<float> drags;
        float releaseX, releaseY;
        bool limitAfter;
        int gestures;
    };
    // The lever's centre is 240; the labels lie more than 32 units from it.
    const std::vector<Case> cases = {
        { "Compress label, already Compress", false, 120, {}, 120, 719, false, 0 },
        { "Compress label from Limit", true, 120, {}, 120, 719, false, 1 },
        { "Limit label", false, 360, {}, 360, 719, true, 1 },
        { "exactly 32 left of centre flips", false, 208, {}, 208, 719, true, 1 },
        { "exactly 32 right of centre flips", true, 272, {}, 272, 719, false, 1 },
        { "33 left is the label", false, 207, {}, 207, 719, false, 0 },
        { "5 units of drag keep the click", false, 240, { 236, 235 }, 235, 719, true, 1 },
        { "6 units of drag follow the pointer", false, 240, { 234 }, 234, 719, false, 0 },
        { "drag from label across", false, 200, { 260, 300 }, 300, 719, true, 1 },
        { "dead band keeps the last side", false, 230, { 222, 239, 243 }, 243, 719, false, 0 },
        { "release outside abandons", false, 240, { 360 }, 360, 760, false, 0 },
        // At a fractional size the pointer lies between units; the event's
        // whole-unit position decides.
        { "a fraction past 32 right is still the lever", true, 272.4f, {}, 272.4f, 719, false, 1 },
        { "a fraction past 4 right is still the dead band", false, 240, { 230, 244.4f }, 244.4f, 719, false, 0 },
    };

    auto& lever = key ("limit");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Setting the parameter updates the lever's toggle state at once, as the assertion checks.
        setReal (*processor, "limit", c.limitBefore ? 1.0f : 0.0f);
        ASSERT_EQ (lever.getToggleState(), c.limitBefore);
        GestureCounter gestures (param (*processor, "limit"));

        const auto down = local (lever, c.press, 719.0f);
        lever.mouseDown (mouseEvent (lever, down, leftButton));
        // Only a left-button press starts tracking.
        EXPECT_TRUE (lever.tracking);

        for (float x : c.drags)
            lever.mouseDrag (mouseEvent (lever, local (lever, x, 719.0f), leftButton, 1, down));

        // Nothing reaches the parameter before the release.
        EXPECT_EQ (gestures.begins, 0);
        EXPECT_EQ (getReal (*processor, "limit") >= 0.5f, c.limitBefore);

        // The release alone decides; a gesture is sent only when the state actually changes.
        lever.mouseUp (mouseEvent (lever, local (lever, c.releaseX, c.releaseY), {}, 1, down));
        EXPECT_FALSE (lever.tracking);
        EXPECT_EQ (getReal (*processor, "limit") >= 0.5f, c.limitAfter);
        EXPECT_EQ (lever.getToggleState(), c.limitAfter);
        EXPECT_EQ (gestures.begins, c.gestures);
        EXPECT_EQ (gestures.ends, c.gestures);
        // After release, the face follows the new state.
        EXPECT_EQ (lever.faceName (false), juce::String (c.limitAfter ? "limit_on" : ""));
    }

    // While pressed, the face shows the pending side; other buttons do nothing.
    setReal (*processor, "limit", 0.0f);
    const auto centre = local (lever, 240.0f, 719.0f);
    // A right-button press does not start tracking.
    lever.mouseDown (mouseEvent (lever, centre, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier)));
    EXPECT_FALSE (lever.tracking);
    lever.mouseDown (mouseEvent (lever, centre, leftButton));
    // A click at centre would flip Compress to Limit, so the held face already shows limit_on.
    EXPECT_EQ (lever.faceName (true), juce::String ("limit_on"));
    lever.mouseUp (mouseEvent (lever, centre, {}));
}
