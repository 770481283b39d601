/*
 * Decodes the kit's bitmaps, embedded typeface and that typeface's glyph coverage from the bundled
 * resources once per process, then paints the standard widgets with them. Each LookAndFeel copies
 * the shared assets into public members and sets one dark palette keyed to its accent colour, and
 * kit components read those members directly. Popup menus, alert boxes and text buttons are framed
 * through nineSlice. Text the embedded typeface cannot show is routed by fontFor to a fallback
 * font. Menu items split their text at the first newline into a title and a short description, and
 * the item sizing matches that layout.
 */
#include "LookAndFeel.h"

#include "FontShim.h"

#include <VantrelContextAssets.h>

namespace vantrel::context
{

namespace
{
// A missing resource yields an invalid image, which nineSlice then declines to draw.
juce::Image loadAsset (const char* resourceName)
{
    int size = 0;
    if (auto* data = VantrelContextAssets::getNamedResource (resourceName, size))
        return juce::ImageFileFormat::loadFrom (data, (size_t) size);
    return {};
}

const char* const typefaceResource = "SpaceGroteskMedium_ttf";

juce::Typeface::Ptr loadTypeface()
{
    int size = 0;
    auto* data = VantrelContextAssets::getNamedResource (typefaceResource, size);
    // The size is clamped so that a negative count never turns into a huge size_t.
    return shim::typefaceFromData (data, (size_t) juce::jmax (0, size));
}

// Reads the same resource as loadTypeface, so the coverage always describes the typeface actually
// used.
GlyphCoverage typefaceCoverage()
{
    int size = 0;
    auto* data = VantrelContextAssets::getNamedResource (typefaceResource, size);
    return GlyphCoverage::fromFontData (data, (size_t) juce::jmax (0, size));
}
} // namespace

void nineSlice (juce::Graphics& g, const juce::Image& image, juce::Rectangle<int> area, int corner)
{
    if (! image.isValid() || area.getWidth() <= 0 || area.getHeight() <= 0)
        return;

    juce::Graphics::ScopedSaveState saved (g);
    // Frames are drawn fully opaque whatever opacity the caller set; the saved state restores it
    // afterwards.
    g.setOpacity (1.0f);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    const int x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    const int iw = image.getWidth(), ih = image.getHeight();

    // The corner is clamped to half the area, so a 100 by 24 button asked for corner 16 gets c =
    // 12. Its two corner rows then meet and the middle row is empty. A negative corner becomes 0.
    const int c = juce::jmax (0, juce::jmin (corner, w / 2, h / 2));
    // Images too small for the corner (which the art never is) would otherwise
    // ask for source pieces of negative size.
    const int s = juce::jmin (2 * c, iw / 2, ih / 2);

    // Four edges per axis give three bands each. For x = 0, w = 656 and c = 12, dx is 0, 12, 644,
    // 656. With s = 24 and a 1312-wide image, sx is 0, 24, 1288, 1312, so each 12-unit corner
    // takes 24 image pixels.
    const int dx[4] = { x, x + c, x + w - c, x + w };
    const int dy[4] = { y, y + c, y + h - c, y + h };
    const int sx[4] = { 0, s, iw - s, iw };
    const int sy[4] = { 0, s, ih - s, ih };

    for (int row = 0; row < 3; ++row)
    {
        for (int col = 0; col < 3; ++col)
        {
            const int dw = dx[col + 1] - dx[col], dh = dy[row + 1] - dy[row];
            const int sw = sx[col + 1] - sx[col], sh = sy[row + 1] - sy[row];

            // Bands of zero size in the source or destination, such as the empty middle row of the
            // 24-high button above, are skipped.
            if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0)
                continue;

            // The final false draws the image's own colours rather than filling its alpha with the
            // current colour.
            g.drawImage (image, dx[col], dy[row], dw, dh, sx[col], sy[row], sw, sh, false);
        }
    }
}

//==============================================================================
LookAndFeel::SharedAssets::SharedAssets()
    : panel (loadAsset ("context_png")),
      buttonUp (loadAsset ("context_button_up_png")),
      buttonDown (loadAsset ("context_button_down_png")),
      typeface (loadTypeface()),
      coverage (typefaceCoverage())
{
}

// sharedAssets is declared before these members, so it is constructed first and is ready when
// these initialisers read from it. Copies of juce::Image and Typeface::Ptr share the decoded data
// rather than decoding again.
LookAndFeel::LookAndFeel (juce::Colour accentColour)
    : accent (accentColour),
      accentDim (accentColour.withMultipliedBrightness (0.78f)),
      panelImage (sharedAssets->panel),
      buttonUpImage (sharedAssets->buttonUp),
      buttonDownImage (sharedAssets->buttonDown),
      typeface (sharedAssets->typeface),
      coverage (sharedAssets->coverage)
{
    // Standard widgets pick their colours from these IDs, so a component gets the palette by using
    // this look-and-feel, without setting colours itself.
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xFF080E17));
    setColour (juce::PopupMenu::textColourId, accent);
    setColour (juce::PopupMenu::headerTextColourId, accentDim);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, accent.withAlpha (0.12f));
    setColour (juce::PopupMenu::highlightedTextColourId, accent);
    setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xFF101820));
    setColour (juce::TextEditor::textColourId, accent);
    setColour (juce::TextEditor::highlightColourId, accent.withAlpha (0.28f));
    setColour (juce::TextEditor::highlightedTextColourId, accent);
    setColour (juce::CaretComponent::caretColourId, accent);
    setColour (juce::AlertWindow::textColourId, accent);
    setColour (juce::AlertWindow::backgroundColourId, juce::Colour (0xFF080E17));
    setColour (juce::TextButton::textColourOffId, accent);
    setColour (juce::TextButton::textColourOnId, accent);
    setColour (juce::ListBox::backgroundColourId, juce::Colour (0xFF0B1119));
    setColour (juce::ListBox::textColourId, accent);
    setColour (juce::Label::textColourId, accent);
}

LookAndFeel::~LookAndFeel() = default;

juce::Font LookAndFeel::font (float height) const
{
    return shim::makeFont (typeface, height);
}

juce::Font LookAndFeel::fontFor (const juce::String& text, float height) const
{
    const auto own = font (height);
    // An unknown coverage claims every character, so when the font's character map could not be
    // read the kit's own font is always used.
    return coverage.coversAll (text) ? own : shim::fallbackFont (own, text);
}

//==============================================================================
void LookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar&, int x, int y, int width, int height,
                                 bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool, bool)
{
    g.setColour (juce::Colour (0xFF0B1118));
    g.fillRoundedRectangle (juce::Rectangle<int> (x, y, width, height).toFloat(), 3.0f);

    g.setColour (accentDim.withAlpha (0.7f));
    // The thumb is inset 3 px across the bar only; along the bar it takes the position and size
    // the scrollbar gives.
    const auto thumb = isScrollbarVertical
                           ? juce::Rectangle<int> (x + 3, thumbStartPosition, width - 6, thumbSize)
                           : juce::Rectangle<int> (thumbStartPosition, y + 3, thumbSize, height - 6);
    g.fillRoundedRectangle (thumb.toFloat(), 3.0f);
}

void LookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                        bool, bool shouldDrawButtonAsDown)
{
    // The button's colour argument is ignored; the look comes entirely from the up or down image.
    nineSlice (g, shouldDrawButtonAsDown ? buttonDownImage : buttonUpImage, button.getLocalBounds(), 16);
}

juce::Font LookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return font (18.0f);
}

void LookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool shouldDrawButtonAsDown)
{
    const auto f = font (19.0f);
    // Focus is shown by underlining the label, since the framed background has no focus state.
    g.setFont (button.hasKeyboardFocus (true) ? shim::underlined (f) : f);
    g.setColour (button.isEnabled() ? accent : accentDim.withAlpha (0.55f));

    const auto bounds = button.getLocalBounds();
    // A 12 px side and 6 px top and bottom padding, clamped to zero for very small buttons.
    auto area = juce::Rectangle<int> (bounds.getX() + 12, bounds.getY() + 6,
                                      juce::jmax (0, bounds.getWidth() - 24),
                                      juce::jmax (0, bounds.getHeight() - 12));
    // Pressed text moves down 1 px, following the pressed image.
    if (shouldDrawButtonAsDown)
        area = area.translated (0, 1);

    g.drawText (button.getButtonText(), area, juce::Justification::centred, true);
}

void LookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                                juce::TextLayout& textLayout)
{
    // The alert's frame is the same panel image as menus, with the same 12-unit corner.
    nineSlice (g, panelImage, alert.getLocalBounds(), 12);
    textLayout.draw (g, textArea.toFloat());
}

juce::Font LookAndFeel::getAlertWindowTitleFont() { return font (24.0f); }
juce::Font LookAndFeel::getAlertWindowMessageFont() { return font (18.0f); }
juce::Font LookAndFeel::getAlertWindowFont() { return font (18.0f); }

void LookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor&)
{
    // A fixed fill that ignores the editor's background colour ID. Editors that install their own
    // style, such as the inline value field, are not painted here.
    g.setColour (juce::Colour (0xFF101820));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 4.0f);
}

void LookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    g.setColour (editor.hasKeyboardFocus (true) ? accent : accentDim.withAlpha (0.45f));
    // The half-pixel offset and the width less one keep the 1 px stroke inside the bounds and
    // centred on pixel rows.
    g.drawRoundedRectangle (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f, 4.0f, 1.0f);
}

//==============================================================================
void LookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    nineSlice (g, panelImage, { 0, 0, width, height }, 12);
}

void LookAndFeel::drawPopupMenuBackgroundWithOptions (juce::Graphics& g, int width, int height,
                                                      const juce::PopupMenu::Options&)
{
    // Both menu entry points paint the same frame; the options are not used.
    drawPopupMenuBackground (g, width, height);
}

void LookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                     bool isSeparator, bool isActive, bool isHighlighted,
                                     bool isTicked, bool hasSubMenu, const juce::String& text,
                                     const juce::String&, const juce::Drawable*, const juce::Colour*)
{
    const int x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();

    if (isSeparator)
    {
        g.setColour (accentDim.withAlpha (0.25f));
        g.drawHorizontalLine (y + h / 2, (float) (x + 12), (float) (x + w - 12));
        return;
    }

    // Inner is the item area inset 10 px at the sides and 3 px top and bottom. It holds the
    // highlight and places the chevron.
    const auto inner = juce::Rectangle<int> (x + 10, y + 3, juce::jmax (0, w - 20), juce::jmax (0, h - 6));

    if (isHighlighted && isActive)
    {
        g.setColour (accent.withAlpha (0.12f));
        g.fillRoundedRectangle (inner.toFloat(), 4.0f);
    }

    g.setColour (isActive ? accent : accentDim);

    // Text after the first newline is a description: the title is drawn in 26 px at y + 5, and the
    // description in up to two lines at y + 31 to y + 69. That is why such items are sized 74 high
    // below.
    const int lineBreak = text.indexOfChar ('\n');
    const auto title = lineBreak < 0 ? text : text.substring (0, lineBreak);
    // Title and description choose their fonts separately, so only the part with uncovered
    // characters falls back.
    g.setFont (fontFor (title, 18.0f));
    g.drawText (title, juce::Rectangle<int> (x + 34, y + 5, inner.getWidth() - 48, 26),
                juce::Justification::centredLeft, true);

    if (lineBreak >= 0)
    {
        g.setColour (accentDim);
        g.setFont (fontFor (text.substring (lineBreak + 1), 16.0f));
        g.drawFittedText (text.substring (lineBreak + 1),
                          juce::Rectangle<int> (x + 34, y + 31, inner.getWidth() - 42, 38),
                          juce::Justification::topLeft, 2);
    }

    // The tick is a 6 px dot at x + 16 to x + 22, left of the text column that starts at x + 34.
    if (isTicked)
    {
        g.setColour (accent);
        g.fillEllipse ((float) (x + 16), (float) (y + 14), 6.0f, 6.0f);
    }

    if (hasSubMenu)
    {
        // The chevron sits 8 px inside the right edge of inner, at x + w - 18, centred vertically
        // on it.
        const float cx = (float) (x + 10 + inner.getWidth() - 8);
        const float cy = (float) (y + 3 + inner.getHeight() / 2);
        juce::Path chevron;
        chevron.startNewSubPath (cx - 3.0f, cy - 4.0f);
        chevron.lineTo (cx + 3.0f, cy);
        chevron.lineTo (cx - 3.0f, cy + 4.0f);
        g.setColour (accent);
        g.strokePath (chevron, juce::PathStrokeType (1.4f));
    }
}

void LookAndFeel::drawPopupMenuItemWithOptions (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                bool isHighlighted, const juce::PopupMenu::Item& item,
                                                const juce::PopupMenu::Options&)
{
    // Shortcut text, icon and custom colour are dropped; only the fields the item painter uses are
    // passed on.
    drawPopupMenuItem (g, area, item.isSeparator, item.isEnabled, isHighlighted, item.isTicked,
                       item.subMenu != nullptr, item.text, {}, nullptr, nullptr);
}

void LookAndFeel::drawPopupMenuSectionHeaderWithOptions (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                         const juce::String& sectionName,
                                                         const juce::PopupMenu::Options&)
{
    g.setColour (accentDim);
    g.setFont (fontFor (sectionName, 16.0f));
    // Headers are inset 24 px from both sides, left of the 34 px item text column.
    g.drawText (sectionName,
                juce::Rectangle<int> (area.getX() + 24, area.getY(),
                                      juce::jmax (0, area.getWidth() - 48), juce::jmax (0, area.getHeight())),
                juce::Justification::centredLeft, true);
}

juce::Font LookAndFeel::getPopupMenuFont()
{
    return font (18.0f);
}

void LookAndFeel::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int,
                                             int& idealWidth, int& idealHeight)
{
    const int lineBreak = text.indexOfChar ('\n');
    const auto title = lineBreak < 0 ? text : text.substring (0, lineBreak);
    // The width is measured with the same font choice as drawing, so a fallback font is measured
    // as drawn. The 80 px added covers the 34 px left inset, the chevron and margins.
    const int titleWidth = juce::roundToInt (shim::stringWidth (fontFor (title, 18.0f), title));

    if (isSeparator)
    {
        // Separators are 12 high and drawn as a line at mid height, but still take part in the
        // menu's width.
        idealWidth = juce::jmax (340, titleWidth + 80);
        idealHeight = 12;
    }
    else if (lineBreak >= 0)
    {
        // Items with a description are at least 580 wide, room for their two-line text.
        idealWidth = juce::jmax (580, titleWidth + 80);
        idealHeight = 74;
    }
    else
    {
        idealWidth = juce::jmax (340, titleWidth + 80);
        idealHeight = 38;
    }
}

void LookAndFeel::getIdealPopupMenuItemSizeWithOptions (const juce::String& text, bool isSeparator,
                                                        int standardMenuItemHeight, int& idealWidth,
                                                        int& idealHeight, const juce::PopupMenu::Options&)
{
    getIdealPopupMenuItemSize (text, isSeparator, standardMenuItemHeight, idealWidth, idealHeight);
}

int LookAndFeel::getMenuWindowFlags()
{
    // No window flags are requested, so the menu window gets none of the extras, such as a drop
    // shadow, that the base style may ask for.
    return 0;
}

int LookAndFeel::getPopupMenuBorderSize()
{
    // Matches the 12-unit frame corner of the menu background, so items start inside the frame.
    return 12;
}

} // namespace vantrel::context
