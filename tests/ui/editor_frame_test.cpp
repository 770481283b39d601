// The editor's frame: layers, the two drawing functions, sizes and size keys,
// hit testing through the scale transform, the hint line, the timer's
// synchronisation duties and the Auto Gain follow-up.

#include "editor_fixture.h"
#include "foreign_text.h"

using namespace editortest;

namespace
{
juce::Image blank (int w, int h)
{
    return juce::Image (juce::Image::ARGB, w, h, true);
}

std::vector<juce::uint32> pixelsOf (const juce::Image& image)
{
    std::vector<juce::uint32> out;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            out.push_back (image.getPixelAt (x, y).getARGB());
    return out;
}

std::unique_ptr<TovoProcessor> processorWithScale (int scale)
{
    auto p = std::make_unique<TovoProcessor>();
    p->editorScale = scale;
    return p;
}
} // namespace

//==============================================================================
TEST_F (EditorFixture, LayersHoldEveryRowAtHalfItsPixelSize)
{
    ASSERT_EQ (seam (*editor).layers.size(), tovoui::assets.size());

    for (const auto& row : tovoui::assets)
    {
        SCOPED_TRACE (row.name);
        const auto it = seam (*editor).layers.find (row.name);
        ASSERT_NE (it, seam (*editor).layers.end());
        const auto& layer = it->second;
        ASSERT_TRUE (layer.image.isValid());
        EXPECT_EQ (layer.bounds, row.bounds);
        EXPECT_EQ (layer.image.getWidth(), 2 * row.bounds.getWidth());
        EXPECT_EQ (layer.image.getHeight(), 2 * row.bounds.getHeight());

        if (juce::String (row.name).startsWith ("needle_"))
        {
            // A narrow box around the line above the image centre.
            const auto area = layer.visibleArea;
            const float centre = (float) layer.image.getWidth() * 0.5f;
            EXPECT_FALSE (area.isEmpty());
            EXPECT_LT (area.getWidth(), 40.0f);
            EXPECT_LE (area.getX(), centre);
            EXPECT_GE (area.getRight(), centre);
            EXPECT_LT (area.getY(), centre);
            EXPECT_LE (area.getBottom(), centre + 40.0f);
        }
        else
        {
            EXPECT_EQ (layer.visibleArea, juce::Rectangle<float>());
        }
    }
}

TEST_F (EditorFixture, EditorsOfOtherInstancesShareTheDecodedImages)
{
    // Another instance's editor, opened while this one is open and after it
    // closed: every layer is the same decoded pixel data, not a new copy.
    auto otherProcessor = std::make_unique<TovoProcessor>();
    auto other = std::make_unique<TovoEditor> (*otherProcessor);

    for (const auto& row : tovoui::assets)
    {
        SCOPED_TRACE (row.name);
        const auto& image = seam (*editor).layers.at (row.name).image;
        ASSERT_TRUE (image.isValid());
        EXPECT_TRUE (seam (*other).layers.at (row.name).image == image);
    }

    const auto plate = seam (*editor).layers.at ("plate").image;
    editor.reset();
    auto reopened = std::make_unique<TovoEditor> (*processor);
    EXPECT_TRUE (seam (*reopened).layers.at ("plate").image == plate);
    EXPECT_TRUE (seam (*other).layers.at ("plate").image == plate);
}

TEST_F (EditorFixture, DrawPlacesLayersAndIgnoresUnknownNames)
{
    // The plate covers exactly the panel.
    auto image = blank (1210, 862);
    {
        juce::Graphics g (image);
        editor->draw (g, "plate", 0.0f, 0.0f);
    }
    EXPECT_EQ (changedPixels (image), juce::Rectangle<int> (0, 0, 1200, 852));

    // Unknown names draw nothing, with either function.
    auto untouched = blank (200, 200);
    {
        juce::Graphics g (untouched);
        editor->draw (g, "no_such_layer", 0.0f, 0.0f);
        editor->pointer (g, "no_such_layer", 100.0f, 100.0f, 1.0f, 0.0f, 0.0f);
    }
    EXPECT_TRUE (changedPixels (untouched).isEmpty());

    // At angle 0 a rotating layer is drawn exactly as draw would draw it.
    auto drawn = blank (120, 120), rotated = blank (120, 120);
    {
        juce::Graphics g1 (drawn), g2 (rotated);
        editor->draw (g1, "pointer_input", -450.0f, -400.0f);
        editor->pointer (g2, "pointer_input", 505.0f, 448.0f, 0.0f, -450.0f, -400.0f);
    }
    EXPECT_EQ (pixelsOf (drawn), pixelsOf (rotated));

    // At any angle the image's centre stays on the pivot: a half turn mirrors
    // the indicator's box through the pivot.
    auto half = blank (120, 120);
    {
        juce::Graphics g (half);
        editor->pointer (g, "pointer_input", 505.0f, 448.0f, juce::MathConstants<float>::pi, -450.0f, -400.0f);
    }
    const auto up = changedPixels (drawn), down = changedPixels (half);
    ASSERT_FALSE (up.isEmpty());
    EXPECT_NEAR (up.getCentreX() + down.getCentreX(), 2 * 55, 2);
    EXPECT_NEAR (up.getCentreY() + down.getCentreY(), 2 * 48, 2);
}

//==============================================================================
TEST_F (EditorFixture, NewEditorOpensAtSeventyFivePerCent)
{
    EXPECT_EQ (editor->getWidth(), 900);
    EXPECT_EQ (editor->getHeight(), 639);
    EXPECT_EQ (seam (*editor).surface.getBounds(), juce::Rectangle<int> (0, 0, 1200, 852));
    EXPECT_TRUE (key ("size75").getToggleState());
    EXPECT_FALSE (key ("size100").getToggleState());
    EXPECT_FALSE (key ("size125").getToggleState());
    EXPECT_FALSE (key ("size150").getToggleState());
}

TEST_F (EditorFixture, SizesAndSizeKeys)
{
    show(); // the value field takes the keyboard focus, which needs a window
    struct Case
    {
        const char* how; // "set" calls setScale, a key id clicks that key
        int requested, expected, width, height;
    };
    const Case cases[] = {
        { "set", 125, 125, 1500, 1065 },
        { "set", 90, 75, 900, 639 },
        { "set", 150, 150, 1800, 1278 },
        { "set", 0, 75, 900, 639 },
        { "size100", 100, 100, 1200, 852 },
        { "size150", 150, 150, 1800, 1278 },
        { "size150", 150, 150, 1800, 1278 }, // clicking the current size again
        { "size75", 75, 75, 900, 639 },
        { "size125", 125, 125, 1500, 1065 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.how) + " " + juce::String (c.requested));

        // Every size change closes an open value field and the overlays.
        editor->editValue (dial ("mix"));
        ASSERT_TRUE (seam (*editor).valueEditor.isActive());
        seam (*editor).fileOverlay.setVisible (true);
        seam (*editor).infoOverlay.setVisible (true);

        if (juce::String (c.how) == "set")
        {
            editor->setScale (c.requested);
        }
        else
        {
            auto& k = key (c.how);
            click (k, (float) k.hitRectangle.getCentreX(), (float) k.hitRectangle.getCentreY());
        }

        EXPECT_EQ (seam (*editor).scalePercent, c.expected);
        EXPECT_EQ (processor->editorScale.load(), c.expected);
        EXPECT_EQ (editor->getWidth(), c.width);
        EXPECT_EQ (editor->getHeight(), c.height);
        EXPECT_FALSE (seam (*editor).valueEditor.isActive());
        EXPECT_FALSE (seam (*editor).valueEditor.isVisible());
        EXPECT_FALSE (seam (*editor).fileOverlay.isVisible());
        EXPECT_FALSE (seam (*editor).infoOverlay.isVisible());

        // The surface fills the editor exactly.
        const auto scaled = editor->getLocalArea (&seam (*editor).surface, seam (*editor).surface.getLocalBounds());
        EXPECT_EQ (scaled, editor->getLocalBounds());

        for (int k = 0; k < 4; ++k)
            EXPECT_EQ (key (("size" + juce::String (75 + 25 * k)).toRawUTF8()).getToggleState(), c.expected == 75 + 25 * k);
    }
}

TEST (EditorSize, StoredSizeOpensNewEditorsAndRestoredSizeReachesAnOpenOne)
{
    auto p = processorWithScale (125);
    {
        TovoEditor e (*p);
        EXPECT_EQ (e.getWidth(), 1500);
        EXPECT_EQ (e.getHeight(), 1065);
        e.setScale (100);
    }
    {
        TovoEditor e (*p);
        EXPECT_EQ (e.getWidth(), 1200);

        // A host restores a state saved at 150 % while the editor is open.
        auto source = processorWithScale (150);
        juce::MemoryBlock state;
        source->getStateInformation (state);
        p->setStateInformation (state.getData(), (int) state.getSize());

        e.timerCallback();
        EXPECT_EQ (e.getWidth(), 1800);
        EXPECT_EQ (e.getHeight(), 1278);
        EXPECT_TRUE (e.findKey ("size150")->getToggleState());

        // A stored size outside the four is shown as 75 and written back.
        p->editorScale = 110;
        e.timerCallback();
        EXPECT_EQ (e.getWidth(), 900);
        EXPECT_EQ (p->editorScale.load(), 75);
    }
}

TEST_F (EditorFixture, HitsReachTheSameControlsAtEverySize)
{
    struct Case
    {
        float x, y; // layout units
        const char* expected; // component ID, or "" for the surface itself
    };
    const Case cases[] = {
        { 505, 448, "input" },           // Input knob centre
        { 505 + 40, 448, "input" },      // just inside its radius
        { 449, 409, "" },                // inside the dial's bounds, outside circle and read-out
        { 450, 520, "input" },           // its read-out
        { 240, 518, "reduction" },
        { 240 + 75, 518 + 75, "" },      // outside the large knob's radius 103
        { 184, 656, "reduction" },       // read-out corner
        { 960, 518, "output" },
        { 695, 600, "mix" },
        { 505, 600, "sidechain" },
        { 114, 700, "limit" },           // hit rectangle's top-left corner
        { 365, 737, "limit" },           // its last pixel
        { 366, 737, "" },                // right edge is outside
        { 90, 680, "" },                 // inside the key picture, outside the hit rectangle
        { 600, 719, "autogain" },
        { 960, 719, "bypass" },
        { 328, 57, "prev" },
        { 640, 57, "next" },
        { 484, 57, "presets" },
        { 722, 57, "save" },
        { 806, 57, "load" },
        { 890, 57, "menu" },
        { 970, 59, "size75" },
        { 943, 59, "" },                 // picture edge, outside the hit rectangle
        { 1138, 59, "size150" },
    };

    editor->setVisible (true); // as a host shows it
    for (const int scale : { 75, 150 })
    {
        editor->setScale (scale);
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (scale) + "% at " + juce::String (c.x) + ", " + juce::String (c.y));
            const auto onScreen = juce::Point<float> (c.x, c.y) * ((float) scale * 0.01f);
            auto* hit = editor->getComponentAt (onScreen);
            ASSERT_NE (hit, nullptr);
            if (*c.expected == 0)
                EXPECT_EQ (hit, &seam (*editor).surface);
            else
                EXPECT_EQ (hit->getComponentID(), juce::String (c.expected));
        }
    }
}

//==============================================================================
TEST_F (EditorFixture, HintLineFollowsBypassThenAutoGain)
{
    struct Case
    {
        float bypass, autogain;
        const char* hint;
    };
    const Case cases[] = {
        { 0, 0, "Drag to adjust  /  Shift: fine  /  Double-click a value to type" },
        { 1, 0, "BYPASS  /  Original signal, latency compensated." },
        { 0, 1, "AUTO GAIN  /  Output level matched. Manual gain stored." },
        { 1, 1, "BYPASS  /  Original signal, latency compensated." },
        { 0, 1, "AUTO GAIN  /  Output level matched. Manual gain stored." },
    };

    show();
    for (const auto& c : cases)
    {
        setReal (*processor, "bypass", c.bypass);
        setReal (*processor, "autogain", c.autogain);
        editor->timerCallback();
        EXPECT_EQ (editor->hintText(), juce::String (c.hint));
        EXPECT_EQ (seam (*editor).hintCache, juce::String (c.hint));
    }
}

TEST_F (EditorFixture, TimerUpdatesTextsOnlyWhileShowingButAlwaysSyncsSizeAndAutoGain)
{
    processor->inputMeter = 0.5f;
    setReal (*processor, "mix", 40.0f);
    setReal (*processor, "autogain", 1.0f);
    processor->editorScale = 125;

    editor->timerCallback();
    EXPECT_EQ (editor->getWidth(), 1500);
    EXPECT_TRUE (seam (*editor).autoGainOn);
    EXPECT_FALSE (dial ("output").isEnabled());
    EXPECT_TRUE (seam (*editor).captionCache.isEmpty());
    EXPECT_TRUE (seam (*editor).hintCache.isEmpty());
    EXPECT_EQ (seam (*editor).smoothedLevel[0], -60.0f);

    show();
    editor->timerCallback();
    EXPECT_EQ (seam (*editor).captionCache, juce::String ("Init *"));
    EXPECT_EQ (seam (*editor).hintCache, juce::String ("AUTO GAIN  /  Output level matched. Manual gain stored."));
    EXPECT_GT (seam (*editor).smoothedLevel[0], -60.0f);
}

TEST_F (EditorFixture, AutoGainDisablesGainDialAndClosesItsField)
{
    show();
    setReal (*processor, "output", 4.5f);
    auto& gain = dial ("output");

    // Switched on by the host while a Gain value is being typed.
    editor->editValue (gain);
    ASSERT_TRUE (seam (*editor).valueEditor.isActive());
    seam (*editor).valueEditor.setText ("3", false);
    setReal (*processor, "autogain", 1.0f);

    // Until the timer runs, the field is still open but refuses the value.
    EXPECT_FALSE (seam (*editor).valueEditor.commit());
    EXPECT_FLOAT_EQ (getReal (*processor, "output"), 4.5f);

    editor->timerCallback();
    EXPECT_FALSE (seam (*editor).valueEditor.isActive());
    EXPECT_FALSE (gain.isEnabled());
    EXPECT_EQ (gain.readoutText(), juce::String ("AUTO"));
    EXPECT_FLOAT_EQ (getReal (*processor, "output"), 4.5f);

    // A field open on another dial stays open.
    editor->editValue (dial ("mix"));
    editor->updateAutoGain();
    EXPECT_TRUE (seam (*editor).valueEditor.isActive());
    seam (*editor).valueEditor.cancel();

    setReal (*processor, "autogain", 0.0f);
    editor->timerCallback();
    EXPECT_TRUE (gain.isEnabled());
    EXPECT_EQ (gain.readoutText(), juce::String ("4.5 dB"));
}

TEST_F (EditorFixture, AutoGainKeyClickUpdatesTheGainDialAtOnce)
{
    auto& autogain = key ("autogain");
    GestureCounter gestures (param (*processor, "autogain"));

    click (autogain, 600.0f, 719.0f);
    EXPECT_EQ (getReal (*processor, "autogain"), 1.0f);
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);
    EXPECT_TRUE (seam (*editor).autoGainOn);
    EXPECT_FALSE (dial ("output").isEnabled());

    click (autogain, 600.0f, 719.0f);
    EXPECT_EQ (getReal (*processor, "autogain"), 0.0f);
    EXPECT_TRUE (dial ("output").isEnabled());
}

TEST_F (EditorFixture, PaintsThePanelWithItsTextsAtEverySize)
{
    // At each size the plate shows exactly as drawn directly at that scale
    // (the editor keeps a resampled copy), and the texts land in their boxes.
    for (const int scale : { 100, 75, 150, 100 })
    {
        SCOPED_TRACE (scale);
        editor->setScale (scale);
        const float s = (float) scale * 0.01f;
        const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        ASSERT_EQ (image.getWidth(), 12 * scale);

        auto plate = blank (image.getWidth(), image.getHeight());
        {
            juce::Graphics g (plate);
            g.addTransform (juce::AffineTransform::scale (s));
            editor->draw (g, "plate", 0.0f, 0.0f);
        }

        const auto differsIn = [&] (juce::Rectangle<int> box)
        {
            const auto area = (box.toFloat() * s).getSmallestIntegerContainer().getIntersection (image.getBounds());
            for (int y = area.getY(); y < area.getBottom(); ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                    if (image.getPixelAt (x, y) != plate.getPixelAt (x, y))
                        return true;
            return false;
        };

        EXPECT_TRUE (differsIn ({ 359, 34, 250, 46 }));   // caption
        EXPECT_TRUE (differsIn ({ 257, 771, 686, 48 }));  // hint
        EXPECT_TRUE (differsIn ({ 984, 772, 176, 46 }));  // version
        EXPECT_TRUE (differsIn ({ 150, 357, 126, 28 }));  // input read-out
        EXPECT_TRUE (differsIn ({ 447, 493, 116, 34 }));  // Input dial read-out
        EXPECT_FALSE (differsIn ({ 20, 120, 40, 40 }));   // bare plate
        EXPECT_FALSE (differsIn ({ 1140, 140, 40, 200 })); // bare plate right of the meters
        // Along the bottom, short of the outermost pixels, which the
        // resampling leaves partly transparent over the editor's fill.
        EXPECT_FALSE (differsIn ({ 2, 826, 1194, 24 }));
    }
}

TEST_F (EditorFixture, CaptionFallsBackForGlyphsThePanelFontLacks)
{
    const juce::Rectangle<int> captionBox { 359, 34, 250, 46 };
    EXPECT_TRUE (foreigntext::drawsEveryWordDistinctly (captionBox.getWidth(), captionBox.getHeight(),
                                                        [this, captionBox] (juce::Graphics& g, const juce::String& name)
    {
        processor->rememberPreset (name);
        g.addTransform (juce::AffineTransform::translation (-captionBox.getPosition().toFloat()));
        g.reduceClipRegion (captionBox);
        editor->paintSurface (g);
    }));
}

TEST (EditorTeardown, ClosingWithAnOpenFieldLeavesNothingBehind)
{
    TovoProcessor p;
    auto e = std::make_unique<TovoEditor> (p);
    e->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    e->setVisible (true);
    e->editValue (*e->findDial ("input"));
    ASSERT_TRUE (seam (*e).valueEditor.isActive());
    e.reset();

    // The processor keeps working after its editor is gone, and a new one opens.
    TovoEditor again (p);
    EXPECT_EQ (again.getWidth(), 900);
}

TEST (EditorMaker, ThePlugInsProcessorOpensTheFrontPanel)
{
    // The maker the plug-in's entry point passes: the host's createEditor
    // call gets the front panel, tracked as the active editor.
    TovoProcessor processor (&TovoEditor::create);
    ASSERT_TRUE (processor.hasEditor());
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    EXPECT_NE (dynamic_cast<TovoEditor*> (editor.get()), nullptr);
    EXPECT_EQ (processor.getActiveEditor(), editor.get());
    processor.editorBeingDeleted (editor.get()); // as a host does before deleting it
    editor.reset();
    EXPECT_EQ (processor.getActiveEditor(), nullptr);
}
