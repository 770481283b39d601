#pragma once

// A one-line field laid over any rectangle so that a value can be typed in
// place. The owner's callback decides whether the text is acceptable and
// applies it; the field itself never applies anything.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace vantrel::context
{

class InlineValueEditor : public juce::TextEditor
{
public:
    using Validator = std::function<bool (const juce::String&)>;

    InlineValueEditor();
    ~InlineValueEditor() override;

    // Starts an edit over `bounds` of `parent`, discarding any edit in progress.
    void open (juce::Component& parent, juce::Rectangle<int> bounds, const juce::String& text,
               const juce::String& name, juce::Font font, juce::Colour colour,
               juce::Justification justification, Validator validate);

    // Tries to end the edit with the current text: true when it ended (or none
    // was open), false when the callback refused the text.
    bool commit();

    // Ends the edit without calling the callback.
    void cancel();

    bool isActive() const noexcept { return active; }

    bool keyPressed (const juce::KeyPress&) override;
    void focusLost (juce::Component::FocusChangeType) override;

    static constexpr juce::uint32 refusedColour = 0xFFED879F;
    static const char* const refusedTooltip;

private:
    // A plain fill in the field's own background colour and no outline.
    struct InlineStyle : public juce::LookAndFeel_V4
    {
        void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
        void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    };

    // Sees every mouse-down on the desktop while an edit is open.
    struct OutsideClicks : public juce::MouseListener
    {
        explicit OutsideClicks (InlineValueEditor& f) : field (f) {}
        void mouseDown (const juce::MouseEvent&) override;
        InlineValueEditor& field;
    };

    InlineStyle style;
    OutsideClicks outsideClicks { *this };
    bool active = false;
    juce::Colour textColour;
    Validator validate;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InlineValueEditor)
};

} // namespace vantrel::context
