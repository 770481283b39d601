/*
 * Paints a help or message panel over the component's whole bounds: a translucent black wash, then
 * a 656 by 560 frame centred on it with the title and body text, using the kit look-and-feel's
 * panel image, accent colour and fonts. The close button is placed from the same centre, and
 * closing by button or Escape drops keyboard focus and hides the overlay.
 */
#include "InfoOverlay.h"
#include "LookAndFeel.h"

namespace vantrel::context
{

InfoOverlay::InfoOverlay()
{
    setVisible (false);
    addAndMakeVisible (closeButton);
    closeButton.onClick = [this] { close(); };
}

InfoOverlay::~InfoOverlay() = default;

void InfoOverlay::close()
{
    giveAwayKeyboardFocus();
    setVisible (false);
}

void InfoOverlay::paint (juce::Graphics& g)
{
    // The owner installs the kit look-and-feel before showing the overlay.
    auto* kit = dynamic_cast<LookAndFeel*> (&getLookAndFeel());
    // Without the kit style nothing is painted, not even the dimming.
    if (kit == nullptr)
        return;

    const auto bounds = getLocalBounds();
    const int cx = bounds.getX() + bounds.getWidth() / 2;
    const int cy = bounds.getY() + bounds.getHeight() / 2;

    g.fillAll (juce::Colours::black.withAlpha (0.55f));
    nineSlice (g, kit->panelImage, { cx - 328, cy - 280, 656, 560 }, 12);

    g.setColour (kit->accent);
    g.setFont (kit->fontFor (title, 24.0f));
    g.drawText (title, juce::Rectangle<int> (cx - 288, cy - 242, 576, 40),
                juce::Justification::centredLeft, true);

    g.setFont (kit->fontFor (body, 20.0f)); // a message may name a file
    g.drawFittedText (body, juce::Rectangle<int> (cx - 288, cy - 180, 576, 356),
                      juce::Justification::topLeft, 18);
}

void InfoOverlay::resized()
{
    const auto bounds = getLocalBounds();
    const int cx = bounds.getX() + bounds.getWidth() / 2;
    const int cy = bounds.getY() + bounds.getHeight() / 2;
    // Right edge at cx + 288, flush with the text column, and bottom at cy + 260, 20 px inside the
    // panel's lower edge.
    closeButton.setBounds (cx + 144, cy + 204, 144, 56);
}

bool InfoOverlay::keyPressed (const juce::KeyPress& key)
{
    if (key.getKeyCode() == juce::KeyPress::escapeKey)
    {
        if (closeButton.onClick)
            closeButton.onClick();
        return true;
    }
    return false;
}

} // namespace vantrel::context
