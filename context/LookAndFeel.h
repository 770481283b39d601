#pragma once

// The kit's look-and-feel: one dark, bitmap-framed style with a single accent
// colour and one embedded typeface for every standard widget the plug-in
// shows, and the nine-slice painter that frames menus, alerts and buttons.

#include "GlyphCoverage.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vantrel::context
{

// Stretches a framed double-resolution image over `area`, keeping its corners
// undistorted: a corner of c units on screen takes 2c pixels of the image.
void nineSlice (juce::Graphics& g, const juce::Image& image, juce::Rectangle<int> area, int corner);

class LookAndFeel : public juce::LookAndFeel_V4
{
    // The images and typeface, decoded once and shared by every
    // look-and-feel in the process while any of them exists.
    struct SharedAssets
    {
        SharedAssets();
        juce::Image panel, buttonUp, buttonDown;
        juce::Typeface::Ptr typeface;
        GlyphCoverage coverage;
    };
    juce::SharedResourcePointer<SharedAssets> sharedAssets;

public:
    explicit LookAndFeel (juce::Colour accentColour);
    ~LookAndFeel() override;

    // Space Grotesk Medium at a JUCE font height in pixels.
    juce::Font font (float height) const;

    // The font for drawing `text`: the kit's own, unless it lacks a glyph
    // the text needs (Cyrillic, Greek, ...); then a system font that has it.
    juce::Font fontFor (const juce::String& text, float height) const;

    //==============================================================================
    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height,
                        bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                        bool isMouseOver, bool isMouseDown) override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                       juce::TextLayout&) override;
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;

    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuBackgroundWithOptions (juce::Graphics&, int width, int height,
                                             const juce::PopupMenu::Options&) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area,
                            bool isSeparator, bool isActive, bool isHighlighted,
                            bool isTicked, bool hasSubMenu,
                            const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;
    void drawPopupMenuItemWithOptions (juce::Graphics&, const juce::Rectangle<int>& area,
                                       bool isHighlighted, const juce::PopupMenu::Item& item,
                                       const juce::PopupMenu::Options&) override;
    void drawPopupMenuSectionHeaderWithOptions (juce::Graphics&, const juce::Rectangle<int>& area,
                                                const juce::String& sectionName,
                                                const juce::PopupMenu::Options&) override;
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;
    void getIdealPopupMenuItemSizeWithOptions (const juce::String& text, bool isSeparator,
                                               int standardMenuItemHeight, int& idealWidth,
                                               int& idealHeight, const juce::PopupMenu::Options&) override;
    int getMenuWindowFlags() override;
    int getPopupMenuBorderSize() override;

    //==============================================================================
    // Read by the kit's components once they have cast their look-and-feel.
    juce::Colour accent;
    juce::Colour accentDim;
    juce::Image panelImage;
    juce::Image buttonUpImage;
    juce::Image buttonDownImage;
    juce::Typeface::Ptr typeface;
    GlyphCoverage coverage; // of `typeface`

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LookAndFeel)
};

} // namespace vantrel::context
