#include "InlineValueEditor.h"

namespace vantrel::context
{

const char* const InlineValueEditor::refusedTooltip = "Enter a valid number, or press Escape to cancel";

void InlineValueEditor::InlineStyle::fillTextEditorBackground (juce::Graphics& g, int width, int height,
                                                               juce::TextEditor& editor)
{
    g.setColour (editor.findColour (juce::TextEditor::backgroundColourId, false));
    g.fillRect (0, 0, width, height);
}

void InlineValueEditor::InlineStyle::drawTextEditorOutline (juce::Graphics&, int, int, juce::TextEditor&) {}

void InlineValueEditor::OutsideClicks::mouseDown (const juce::MouseEvent& e)
{
    if (! field.active)
        return;

    auto* target = e.eventComponent;
    if (target == &field || field.isParentOf (target))
        return;

    if (! field.commit())
        field.cancel();
}

//==============================================================================
InlineValueEditor::InlineValueEditor()
    : juce::TextEditor (juce::String(), 0)
{
    setLookAndFeel (&style);
    setComponentID ("inline-value");
    setMultiLine (false, true);
    setReturnKeyStartsNewLine (false);
    setScrollbarsShown (false);
    setPopupMenuEnabled (false);
    setBorder (juce::BorderSize<int> (0));
    setIndents (0, 0);
    setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::TextEditor::shadowColourId, juce::Colours::transparentBlack);
    setVisible (false);

    // The first change after a refusal brings back the normal look.
    // Text already typed keeps the colour it was inserted with, so the whole
    // text is recoloured, not only the colour for new text.
    onTextChange = [this] { applyColourToAllText (textColour, true); };
}

InlineValueEditor::~InlineValueEditor()
{
    cancel();
    setLookAndFeel (nullptr);
}

void InlineValueEditor::open (juce::Component& parent, juce::Rectangle<int> bounds, const juce::String& text,
                              const juce::String& name, juce::Font font, juce::Colour colour,
                              juce::Justification justify, Validator callback)
{
    cancel();

    textColour = colour;
    validate = std::move (callback);

    setName (name);
    setFont (font);
    setJustification (justify);

    setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xFF11232E));
    setColour (juce::TextEditor::textColourId, colour);
    setColour (juce::TextEditor::highlightColourId, colour.withAlpha (0.3f));
    setColour (juce::TextEditor::highlightedTextColourId, juce::Colours::white);
    setColour (juce::CaretComponent::caretColourId, colour);

    parent.addAndMakeVisible (this);
    setBounds (bounds);
    setText (text, false);
    // A text equal to the last one is not replaced, and would keep the font
    // of the previous edit and the colour of a refusal that ended it.
    applyFontToAllText (font, true);
    applyColourToAllText (colour, true);

    active = true;
    juce::Desktop::getInstance().addGlobalMouseListener (&outsideClicks);

    toFront (false);
    if (isShowing()) // off screen there is no focus to take
        grabKeyboardFocus();
    selectAll();
}

bool InlineValueEditor::commit()
{
    if (! active)
        return true;

    // A copy, so that the callback may cancel or reopen this field.
    auto check = validate;
    const bool accepted = ! check || check (getText());

    if (accepted)
    {
        cancel();
        return true;
    }

    applyColourToAllText (juce::Colour (refusedColour), true);
    setTooltip (refusedTooltip);
    return false;
}

void InlineValueEditor::cancel()
{
    // Cleared first, so the focus loss below does not commit again.
    active = false;
    validate = nullptr;
    juce::Desktop::getInstance().removeGlobalMouseListener (&outsideClicks);
    giveAwayKeyboardFocus();
    setVisible (false);
    setTooltip ({});
}

bool InlineValueEditor::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey)
    {
        cancel();
        return true;
    }

    if (key == juce::KeyPress::returnKey)
    {
        commit();
        return true;
    }

    return juce::TextEditor::keyPressed (key);
}

void InlineValueEditor::focusLost (juce::Component::FocusChangeType cause)
{
    juce::TextEditor::focusLost (cause);

    if (active && ! commit())
        cancel();
}

} // namespace vantrel::context
