// The inline value field: accept, refuse, Escape, focus loss and clicks
// elsewhere, with real mouse events delivered through a window.

#include "FontShim.h"
#include "InlineValueEditor.h"
#include "editor_fixture.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

using vantrel::context::InlineValueEditor;

namespace
{
// Text colour for every field these tests open; the tests compare the field's text colour with it
// to tell the normal state from the refused pink.
const juce::Colour cream (0xFFFFD59B);

// Each test gets a real window on the desktop, so a click can land on the field, on the sibling
// `other` or on the bare parent.
struct InlineEditorFixture : ::testing::Test
{
    void SetUp() override
    {
        parent.setBounds (0, 0, 400, 120);
        // This lies outside the field's rectangle {10, 10, 120, 30}, so a click at (320, 80)
        // reaches `other` and not the field.
        other.setBounds (300, 60, 80, 40);
        parent.addAndMakeVisible (other);
        parent.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        parent.setVisible (true);
        // clickAt dereferences the peer, so without a window no mouse event could be delivered.
        ASSERT_NE (parent.getPeer(), nullptr);
    }

    void TearDown() override
    {
        // The field goes first, while the parent window it was opened in still exists.
        field.reset();
        parent.removeFromDesktop();
    }

    // Opens the field; the callback records what it saw and answers `accept`.
    void open (const juce::String& text, bool accept)
    {
        // Every open through the fixture uses the same rectangle, name, 18-point font and centred
        // text. The callback captures `this`, so `seen` collects the texts of every call across
        // the test.
        field->open (parent, { 10, 10, 120, 30 }, text, "Input", vantrel::context::shim::makeFont (nullptr, 18.0f), cream,
                     juce::Justification::centred,
                     [this, accept] (const juce::String& t)
                     {
                         seen.push_back (t);
                         return accept;
                     });
    }

    // A real press and release at a point of the window.
    void clickAt (juce::Point<float> p)
    {
        auto* peer = parent.getPeer();
        // Clicks are spaced a second apart, so two clicks in one test are not joined into a double
        // click.
        const auto t = juce::Time::currentTimeMillis() + (clicks++) * 1000;
        // The press and the release go through the window's peer, as the system delivers them.
        // Listeners registered on the desktop see them too, not just the component under the
        // pointer.
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p,
                                juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, t);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, juce::ModifierKeys(),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, t + 10);
    }

    juce::Colour textColour() const { return field->findColour (juce::TextEditor::textColourId); }

    juce::Component parent, other;
    // The field starts closed and unparented; open() places it.
    std::unique_ptr<InlineValueEditor> field = std::make_unique<InlineValueEditor>();
    std::vector<juce::String> seen;
    int clicks = 0;
};
} // namespace

TEST_F (InlineEditorFixture, OpensOverTheGivenRectangleWithTheTextSelected)
{
    EXPECT_FALSE (field->isVisible());
    EXPECT_EQ (field->getComponentID(), juce::String ("inline-value"));

    open ("-3.50", true);
    EXPECT_TRUE (field->isActive());
    EXPECT_TRUE (field->isVisible());
    EXPECT_EQ (field->getParentComponent(), &parent);
    EXPECT_EQ (field->getBounds(), juce::Rectangle<int> (10, 10, 120, 30));
    EXPECT_EQ (field->getText(), juce::String ("-3.50"));
    EXPECT_EQ (field->getName(), juce::String ("Input"));
    // The selection covers all five characters of "-3.50", so the first key typed replaces the
    // whole value.
    EXPECT_EQ (field->getHighlightedRegion(), juce::Range<int> (0, 5));
    EXPECT_EQ (textColour(), cream);
    EXPECT_EQ (field->findColour (juce::TextEditor::backgroundColourId), juce::Colour (0xFF11232E));
}

TEST_F (InlineEditorFixture, ReturnCommitsOrRefusesAndEscapeCancels)
{
    // Accepted: the callback sees the text and the field closes.
    open ("1.00", true);
    // false means setText sends no change notice, so the colour logic checked later is not touched
    // here.
    field->setText ("2.5", false);
    EXPECT_TRUE (field->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_EQ (seen, std::vector<juce::String> { "2.5" });
    EXPECT_FALSE (field->isActive());
    EXPECT_FALSE (field->isVisible());

    // Refused: open, pink, with the tooltip, text unchanged.
    seen.clear();
    open ("1.00", false);
    field->setText ("abc", false);
    EXPECT_TRUE (field->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_EQ (seen.size(), 1u);
    EXPECT_TRUE (field->isActive());
    EXPECT_TRUE (field->isVisible());
    EXPECT_EQ (field->getText(), juce::String ("abc"));
    // A refusal colours the text pink (0xFFED879F) and leaves the field open for correction.
    EXPECT_EQ (textColour(), juce::Colour (0xFFED879F));
    EXPECT_EQ (field->getTooltip(), juce::String ("Enter a valid number, or press Escape to cancel"));

    // The first change of the text brings the normal colour back; the
    // tooltip stays. The field's change notice arrives through the message queue.
    field->insertTextAtCaret ("1");
   #if JUCE_MODAL_LOOPS_PERMITTED
    // The change notice is queued, so the dispatch loop must run briefly before the colour is
    // read. Without modal loops, the handler is called directly instead.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
   #else
    field->onTextChange();
   #endif
    EXPECT_EQ (textColour(), cream);
    EXPECT_EQ (field->getTooltip(), juce::String ("Enter a valid number, or press Escape to cancel"));

    // Escape closes without asking the callback again.
    EXPECT_TRUE (field->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (seen.size(), 1u);
    EXPECT_FALSE (field->isActive());
    EXPECT_FALSE (field->isVisible());
    // Closing clears the refusal tooltip, so it cannot show on the next edit.
    EXPECT_TRUE (field->getTooltip().isEmpty());

    // Other keys are typing.
    open ("", true);
    EXPECT_TRUE (field->keyPressed (juce::KeyPress ('7', juce::ModifierKeys(), '7')));
    EXPECT_EQ (field->getText(), juce::String ("7"));
}

TEST_F (InlineEditorFixture, ReopeningWithTheSameTextTakesTheNewLook)
{
    // Pixels of the drawn field near a colour, with the selection's own
    // colours out of the way.
    const auto inkNear = [this] (juce::Colour colour)
    {
        // A selection is painted in its own colours, so it is cleared first to keep those pixels
        // out of the count.
        field->setHighlightedRegion ({});
        const auto image = field->createComponentSnapshot (field->getLocalBounds(), true, 1.0f);
        int n = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto p = image.getPixelAt (x, y);
                // A tolerance of under 16 per channel also counts the anti-aliased edges of text
                // drawn in that colour.
                if (std::abs (p.getRed() - colour.getRed()) < 16 && std::abs (p.getGreen() - colour.getGreen()) < 16
                    && std::abs (p.getBlue() - colour.getBlue()) < 16)
                    ++n;
            }
        return n;
    };
    const juce::Colour pink (0xFFED879F);
    const auto large = vantrel::context::shim::makeFont (nullptr, 24.0f);
    const auto small = vantrel::context::shim::makeFont (nullptr, 14.0f);

    // Bounds of what is drawn over the field's background: the text alone.
    const auto inkBounds = [this]
    {
        field->setHighlightedRegion ({});
        // The caret is hidden, so only the text widens the box; it is shown again right after the
        // snapshot.
        field->setCaretVisible (false);
        const auto image = field->createComponentSnapshot (field->getLocalBounds(), true, 1.0f);
        field->setCaretVisible (true);
        // 0xFF11232E is the field's background, so every pixel that differs from it is text ink.
        return editortest::changedPixels (image, juce::Colour (0xFF11232E));
    };

    const auto openWith = [this] (juce::Font font, bool accept)
    {
        field->open (parent, { 10, 10, 120, 30 }, "4.50", "Gain", font, cream, juce::Justification::centred,
                     [accept] (const juce::String&) { return accept; });
    };

    // "4.50" as a fresh field draws it in the small font.
    openWith (small, true);
    const auto smallInk = inkBounds();
    field->cancel();

    // An edit in the large font ends in one of these ways; the next one
    // starts with the very same text in the small font.
    enum class End { refusedThenEscape, refusedByFocusLoss, accepted };
    // Each way a large-font edit can end is followed by a reopening with the same text "4.50". A
    // field that only compared text would keep the old font or the pink.
    for (const auto end : { End::refusedThenEscape, End::refusedByFocusLoss, End::accepted })
    {
        SCOPED_TRACE ((int) end);
        openWith (large, end == End::accepted);
        // This guards the test itself: the large font must give taller ink, or the last check
        // could not tell the fonts apart.
        ASSERT_GT (inkBounds().getHeight(), smallInk.getHeight());
        if (end == End::refusedThenEscape)
        {
            // In both refused cases the callback answers false, so commit fails and the text turns
            // pink before Escape closes the field.
            EXPECT_FALSE (field->commit());
            ASSERT_GT (inkNear (pink), 0);
            field->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
        }
        else if (end == End::refusedByFocusLoss)
        {
            // With a refusing callback, focus loss still closes the field, as
            // FocusLossCommitsOrDiscards also shows.
            field->focusLost (juce::Component::focusChangedDirectly);
        }
        else
        {
            EXPECT_TRUE (field->commit());
        }
        ASSERT_FALSE (field->isActive());

        openWith (small, true);
        EXPECT_EQ (inkNear (pink), 0);
        EXPECT_GT (inkNear (cream), 0);
        // The reopened field must match the fresh small field exactly: no pink, cream present and
        // the same ink box.
        EXPECT_EQ (inkBounds(), smallInk);
        field->cancel();
    }
}

TEST_F (InlineEditorFixture, OpeningAgainDiscardsTheFirstEdit)
{
    std::vector<juce::String> first;
    field->open (parent, { 10, 10, 120, 30 }, "1", "A", vantrel::context::shim::makeFont (nullptr, 18.0f), cream, juce::Justification::centred,
                 [&first] (const juce::String& t)
                 {
                     first.push_back (t);
                     return true;
                 });
    // Opening again while the first edit is active replaces its callback without ever calling it.
    open ("2", true);
    EXPECT_TRUE (first.empty());
    EXPECT_TRUE (field->isActive());
    EXPECT_TRUE (field->commit());
    EXPECT_EQ (seen, std::vector<juce::String> { "2" });
    EXPECT_TRUE (first.empty());
}

TEST_F (InlineEditorFixture, ClicksElsewhereCommitAndClicksInsideDoNot)
{
    struct Case
    {
        const char* what;
        bool accept;
        juce::Point<float> at;
        bool stillOpen;
        size_t callbacks;
    };
    // A click inside keeps the field open and asks nothing. Any click elsewhere asks the callback
    // once and closes the field, even when the callback refuses.
    const Case cases[] = {
        { "inside the field", true, { 40.0f, 25.0f }, true, 0 },
        { "another component, accepted", true, { 320.0f, 80.0f }, false, 1 },
        { "the parent itself, accepted", true, { 200.0f, 100.0f }, false, 1 },
        { "another component, refused", false, { 320.0f, 80.0f }, false, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        seen.clear();
        open ("5", c.accept);
        clickAt (c.at);
        EXPECT_EQ (field->isActive(), c.stillOpen);
        EXPECT_EQ (field->isVisible(), c.stillOpen);
        EXPECT_EQ (seen.size(), c.callbacks);
        // This resets the field between cases; cancel on an already closed field only hides it.
        field->cancel();
    }
}

TEST_F (InlineEditorFixture, FocusLossCommitsOrDiscards)
{
    open ("5", false);
    field->focusLost (juce::Component::focusChangedDirectly);
    EXPECT_EQ (seen.size(), 1u);
    EXPECT_FALSE (field->isActive());
    EXPECT_FALSE (field->isVisible());

    seen.clear();
    open ("6", true);
    field->focusLost (juce::Component::focusChangedDirectly);
    EXPECT_EQ (seen, std::vector<juce::String> { "6" });
    EXPECT_FALSE (field->isActive());
}

TEST_F (InlineEditorFixture, ClosedFieldCommitsNothingAndCancelOnlyHides)
{
    // A field that was never opened reports success and calls nothing.
    EXPECT_TRUE (field->commit());
    EXPECT_TRUE (seen.empty());

    // The tooltip and visibility are set by hand, to show that cancel clears them even on a closed
    // field.
    field->setTooltip ("left over");
    field->setVisible (true);
    field->cancel();
    EXPECT_FALSE (field->isVisible());
    EXPECT_TRUE (field->getTooltip().isEmpty());
    EXPECT_TRUE (seen.empty());
}

TEST_F (InlineEditorFixture, DestroyingAnOpenFieldStopsListeningToTheDesktop)
{
    open ("5", true);
    // Destruction must unregister the desktop listener; otherwise the click below would reach
    // freed memory.
    field.reset();

    // A click anywhere would reach a dead listener if it were still registered.
    clickAt ({ 320.0f, 80.0f });
    EXPECT_TRUE (seen.empty());
}
