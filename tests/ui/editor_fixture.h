#pragma once

// Helpers shared by the editor and kit tests: an editor on a fresh processor,
// parameters in their own units, synthesised mouse events, and rendering
// into images so that what was drawn can be inspected.

#include "../e2e/BareDisplay.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "processor_support.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The editor's private parts that the tests inspect, reached through the one
// friend the editor declares.
struct TovoEditorSeam
{
    explicit TovoEditorSeam (TovoEditor& e)
        : surface (e.surface), lookAndFeel (e.lookAndFeel), layers (e.layers), valueEditor (e.valueEditor),
          fileOverlay (e.fileOverlay), infoOverlay (e.infoOverlay), editingParameterId (e.editingParameterId),
          shownLevel (e.shownLevel), smoothedLevel (e.smoothedLevel), captionCache (e.captionCache),
          hintCache (e.hintCache), autoGainOn (e.autoGainOn), scalePercent (e.scalePercent)
    {
    }

    TovoEditor::Surface& surface;
    vantrel::context::LookAndFeel& lookAndFeel;
    const std::map<juce::String, TovoEditor::Layer>& layers;
    vantrel::context::InlineValueEditor& valueEditor;
    vantrel::context::FileOverlay& fileOverlay;
    vantrel::context::InfoOverlay& infoOverlay;
    juce::String& editingParameterId;
    std::array<float, 3>& shownLevel;
    std::array<float, 3>& smoothedLevel;
    juce::String& captionCache;
    juce::String& hintCache;
    bool& autoGainOn;
    int& scalePercent;
};

inline TovoEditorSeam seam (TovoEditor& editor) { return TovoEditorSeam (editor); }

namespace editortest
{


// Parameters in their own units: the processor tests' helpers.
using tovotest::getReal;
using tovotest::param;
using tovotest::setReal;
using tovotest::ScopedNumericLocale;

// Counts host gestures and value changes of one parameter.
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    explicit GestureCounter (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
    ~GestureCounter() override { param.removeListener (this); }

    void parameterValueChanged (int, float value) override
    {
        ++changes;
        notified = value;
    }
    void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends) += 1; }

    juce::AudioProcessorParameter& param;
    int begins = 0, ends = 0, changes = 0;
    float notified = -1.0f; // the last normalised value the host was told
};

// A mouse event as a component would receive it; positions in its own coordinates.
inline juce::MouseEvent mouseEvent (juce::Component& target, juce::Point<float> position, juce::ModifierKeys mods,
                                    int clicks = 1, juce::Point<float> downPosition = { -1.0f, -1.0f })
{
    if (downPosition.x < 0.0f)
        downPosition = position;
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &target, &target, now, downPosition, now, clicks,
                             position != downPosition);
}

const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };
const juce::ModifierKeys leftShift { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier };

// Layout units into a component's own coordinates.
inline juce::Point<float> local (const juce::Component& c, float x, float y)
{
    return { x - (float) c.getX(), y - (float) c.getY() };
}

// A full press and release at one layout point on a surface child.
inline void click (juce::Component& c, float x, float y, juce::ModifierKeys mods = leftButton)
{
    const auto p = local (c, x, y);
    c.mouseDown (mouseEvent (c, p, mods));
    c.mouseUp (mouseEvent (c, p, juce::ModifierKeys()));
}

// Popup menus and keyboard focus need a real screen (an X display, Xvfb
// will do). Tests that need one are named ...OnScreen, which gives them the
// ctest label "display", and skip when there is none.
inline bool screenAvailable()
{
    return tovodisplay::bareDisplayReady && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

#define TOVO_NEEDS_SCREEN()                                                          \
    do                                                                                \
    {                                                                                 \
        if (! editortest::screenAvailable())                                          \
            GTEST_SKIP() << "needs an X display: run it with one, or under xvfb-run"; \
    } while (false)

struct EditorFixture : ::testing::Test
{
    void SetUp() override
    {
        processor = std::make_unique<TovoProcessor> (&TovoEditor::create);
        editor = std::make_unique<TovoEditor> (*processor);
    }

    void TearDown() override
    {
        if (editor != nullptr && editor->isOnDesktop())
            editor->removeFromDesktop();
        editor.reset();
        processor.reset();
    }

    // Puts the editor in a real window, so that it is showing.
    void show()
    {
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
        ASSERT_TRUE (editor->isShowing());
    }

    TovoEditor::Dial& dial (const char* id)
    {
        auto* d = editor->findDial (id);
        EXPECT_NE (d, nullptr) << id;
        return *d;
    }

    TovoEditor::Key& key (const char* id)
    {
        auto* k = editor->findKey (id);
        EXPECT_NE (k, nullptr) << id;
        return *k;
    }

    std::unique_ptr<TovoProcessor> processor;
    std::unique_ptr<TovoEditor> editor;
};

// Bounding box of the pixels of `image` that differ from `background`.
inline juce::Rectangle<int> changedPixels (const juce::Image& image, juce::Colour background = juce::Colours::transparentBlack)
{
    juce::Rectangle<int> box;
    bool any = false;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y) != background)
            {
                const juce::Rectangle<int> pixel (x, y, 1, 1);
                box = any ? box.getUnion (pixel) : pixel;
                any = true;
            }
    return box;
}

} // namespace editortest
