// The kit's look-and-feel: palette and fonts, nine-slice painting, popup-menu
// item sizes and drawing, and text-button labels.

#include "FontShim.h"
#include "LookAndFeel.h"
#include "foreign_text.h"

#include <gtest/gtest.h>

using vantrel::context::LookAndFeel;
using vantrel::context::nineSlice;

namespace
{
// Accent colour that every LookAndFeel in these tests is built from.
const juce::Colour cream (0xFFFFD59B);

// The image is cleared, then filled. The default fill is transparent black, so inkBounds against
// transparentBlack finds everything drawn afterwards.
juce::Image canvas (int w, int h, juce::Colour fill = juce::Colours::transparentBlack)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics (image).fillAll (fill);
    return image;
}

// 40 x 40 frame: white, with 10 x 10 corners in four colours.
juce::Image framedImage()
{
    // Each corner has its own colour, so a probe shows which part of the source image landed where
    // after stretching.
    auto image = canvas (40, 40, juce::Colours::white);
    juce::Graphics g (image);
    g.setColour (juce::Colours::red);
    g.fillRect (0, 0, 10, 10);
    g.setColour (juce::Colours::lime);
    g.fillRect (30, 0, 10, 10);
    g.setColour (juce::Colours::blue);
    g.fillRect (0, 30, 10, 10);
    g.setColour (juce::Colours::black);
    g.fillRect (30, 30, 10, 10);
    return image;
}

// Only fully opaque pixels count. On a transparent canvas, semi-transparent edges are left out,
// and the tolerance applies per channel.
int countNear (const juce::Image& image, juce::Colour colour, int tolerance = 6)
{
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            if (p.getAlpha() == 255 && std::abs (p.getRed() - colour.getRed()) <= tolerance
                && std::abs (p.getGreen() - colour.getGreen()) <= tolerance
                && std::abs (p.getBlue() - colour.getBlue()) <= tolerance)
                ++n;
        }
    return n;
}

// The bounding box of every pixel that is not exactly the background colour, so anti-aliased
// fringes count too. With no such pixel the result is the empty rectangle.
juce::Rectangle<int> inkBounds (const juce::Image& image, juce::Colour background)
{
    juce::Rectangle<int> box;
    bool any = false;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y) != background)
            {
                box = any ? box.getUnion ({ x, y, 1, 1 }) : juce::Rectangle<int> (x, y, 1, 1);
                any = true;
            }
    return box;
}
} // namespace

TEST (ContextLookAndFeel, PaletteFontsAndAssets)
{
    LookAndFeel lnf (cream);
    EXPECT_EQ (lnf.accent, cream);
    // accentDim is derived from the accent at 78% brightness; the disabled and inactive tests
    // below rely on it.
    EXPECT_EQ (lnf.accentDim, cream.withMultipliedBrightness (0.78f));
    // These sizes come from the embedded image assets, which are loaded when the LookAndFeel is
    // built.
    EXPECT_EQ (lnf.panelImage.getWidth(), 800);
    EXPECT_EQ (lnf.panelImage.getHeight(), 640);
    EXPECT_EQ (lnf.buttonUpImage.getWidth(), 480);
    EXPECT_EQ (lnf.buttonDownImage.getHeight(), 112);
    ASSERT_NE (lnf.typeface, nullptr);

    EXPECT_EQ (lnf.findColour (juce::PopupMenu::backgroundColourId), juce::Colour (0xFF080E17));
    EXPECT_EQ (lnf.findColour (juce::PopupMenu::highlightedBackgroundColourId), cream.withAlpha (0.12f));
    EXPECT_EQ (lnf.findColour (juce::TextEditor::highlightColourId), cream.withAlpha (0.28f));
    EXPECT_EQ (lnf.findColour (juce::PopupMenu::headerTextColourId), lnf.accentDim);
    EXPECT_EQ (lnf.findColour (juce::ListBox::backgroundColourId), juce::Colour (0xFF0B1119));
    EXPECT_EQ (lnf.findColour (juce::Label::textColourId), cream);

    const auto f = lnf.font (21.0f);
    EXPECT_FLOAT_EQ (f.getHeight(), 21.0f);
    EXPECT_TRUE (f.getTypefaceName().containsIgnoreCase ("Space Grotesk")) << f.getTypefaceName();

    // Underlining keeps the embedded typeface.
    const auto u = vantrel::context::shim::underlined (f);
    EXPECT_TRUE (u.isUnderlined());
    EXPECT_EQ (u.getTypefaceName(), f.getTypefaceName());
    EXPECT_FLOAT_EQ (u.getHeight(), 21.0f);

    juce::TextButton button ("OK");
    // The button font is 18 points even though the suggested button height is 40.
    EXPECT_FLOAT_EQ (lnf.getTextButtonFont (button, 40).getHeight(), 18.0f);
    EXPECT_FLOAT_EQ (lnf.getPopupMenuFont().getHeight(), 18.0f);
    EXPECT_FLOAT_EQ (lnf.getAlertWindowTitleFont().getHeight(), 24.0f);
    EXPECT_FLOAT_EQ (lnf.getAlertWindowMessageFont().getHeight(), 18.0f);
    EXPECT_EQ (lnf.getPopupMenuBorderSize(), 12);
    EXPECT_EQ (lnf.getMenuWindowFlags(), 0);
}

TEST (ContextNineSlice, DrawsNothingForInvalidImagesOrEmptyAreas)
{
    const auto frame = framedImage();
    struct Case
    {
        bool validImage;
        juce::Rectangle<int> area;
    };
    // An invalid image, zero width, zero height and negative width: each must draw nothing.
    const Case cases[] = {
        { false, { 0, 0, 50, 50 } },
        { true, { 5, 5, 0, 30 } },
        { true, { 5, 5, 30, 0 } },
        { true, { 5, 5, -10, 30 } },
    };
    for (const auto& c : cases)
    {
        auto image = canvas (60, 60);
        {
            juce::Graphics g (image);
            // This runs inside the inner scope, so the fill below uses the same Graphics object
            // nineSlice used.
            nineSlice (g, c.validImage ? frame : juce::Image(), c.area, 4);
            // The graphics state is as it was: a plain fill still fills opaquely.
            g.setColour (juce::Colours::white);
            // If nineSlice left a clip region or a changed opacity behind, this square would be
            // clipped or translucent and the two checks below would fail.
            g.fillRect (50, 50, 10, 10);
        }
        EXPECT_EQ (inkBounds (image, juce::Colours::transparentBlack), juce::Rectangle<int> (50, 50, 10, 10))
            << c.area.toString();
        EXPECT_EQ (image.getPixelAt (55, 55), juce::Colours::white);
    }
}

TEST (ContextNineSlice, KeepsCornersAndClampsThemToHalfTheArea)
{
    const auto frame = framedImage();
    struct Probe
    {
        int x, y;
        juce::Colour colour;
    };
    struct Case
    {
        juce::Rectangle<int> area;
        int corner;
        std::vector<Probe> probes;
    };
    // The probes sit in the corners and at points between them. The 10-pixel coloured corners of
    // the 40 x 40 frame make each region's origin visible.
    const std::vector<Case> cases = {
        // Corner 5 takes 10 image pixels: the frame's coloured corners, kept
        // at their size, with stretched white between.
        { { 0, 0, 60, 40 }, 5, { { 2, 2, juce::Colours::red }, { 57, 2, juce::Colours::lime },
                                  { 2, 37, juce::Colours::blue }, { 57, 37, juce::Colours::black },
                                  { 30, 20, juce::Colours::white }, { 8, 20, juce::Colours::white } } },
        // Corner 12 on a 10-high area becomes 5: the middle row vanishes and
        // the bottom corners sit right under the top ones.
        { { 0, 0, 60, 10 }, 12, { { 2, 2, juce::Colours::red }, { 2, 7, juce::Colours::blue },
                                   { 57, 2, juce::Colours::lime }, { 57, 7, juce::Colours::black },
                                   { 30, 2, juce::Colours::white } } },
        // Corner 0 stretches the whole image.
        { { 0, 0, 80, 80 }, 0, { { 5, 5, juce::Colours::red }, { 75, 5, juce::Colours::lime },
                                  { 5, 75, juce::Colours::blue }, { 40, 40, juce::Colours::white },
                                  { 75, 75, juce::Colours::black } } },
    };

    for (const auto& c : cases)
    {
        auto image = canvas (c.area.getWidth(), c.area.getHeight());
        {
            juce::Graphics g (image);
            nineSlice (g, frame, c.area, c.corner);
        }
        // The ink must fill the area exactly: no transparent gap inside and no spill outside.
        EXPECT_EQ (inkBounds (image, juce::Colours::transparentBlack), c.area);
        for (const auto& p : c.probes)
        {
            const auto got = image.getPixelAt (p.x, p.y);
            // The sum of channel differences may reach 30, which allows the blending that
            // resampling causes near stretched edges.
            EXPECT_LE (std::abs (got.getRed() - p.colour.getRed()) + std::abs (got.getGreen() - p.colour.getGreen())
                           + std::abs (got.getBlue() - p.colour.getBlue()),
                       30)
                << c.area.toString() << " corner " << c.corner << " at " << p.x << ", " << p.y << ": "
                << got.toDisplayString (true);
        }
    }

    // An odd height leaves a middle row of one unit.
    auto odd = canvas (60, 11);
    {
        juce::Graphics g (odd);
        // A corner of 12 is clamped on an 11-high area. The full-area ink check shows the one-unit
        // middle row is painted rather than left as a gap.
        nineSlice (g, frame, { 0, 0, 60, 11 }, 12);
    }
    EXPECT_EQ (inkBounds (odd, juce::Colours::transparentBlack), juce::Rectangle<int> (0, 0, 60, 11));
}

TEST (ContextPopupMenu, IdealItemSizes)
{
    LookAndFeel lnf (cream);
    const auto longTitle = juce::String ("A preset name long enough to be wider than the minimum width of a menu");
    // The width is measured with the same 18-point font the menu uses. The assertion keeps the
    // long-title cases testing the text-width rule rather than a minimum width.
    const int longWidth = juce::roundToInt (vantrel::context::shim::stringWidth (lnf.font (18.0f), longTitle));
    ASSERT_GT (longWidth + 80, 580);

    struct Case
    {
        juce::String text;
        bool separator;
        int width, height;
    };
    // The cases expect the following. A separator is 340 x 12. A one-line item is 38 high and at
    // least 340 wide. A two-line item is 74 high and at least 580 wide. Otherwise the width is the
    // text width plus 80. The standard height of 25 passed in is not used.
    const Case cases[] = {
        { "", true, 340, 12 },
        { "Init", false, 340, 38 },
        { "Reset to Init\nEvery parameter back to its default", false, 580, 74 },
        { longTitle, false, longWidth + 80, 38 },
        { longTitle + "\nsecond line", false, longWidth + 80, 74 },
    };
    for (const auto& c : cases)
    {
        int w = 0, h = 0;
        lnf.getIdealPopupMenuItemSize (c.text, c.separator, 25, w, h);
        EXPECT_EQ (w, c.width) << c.text;
        EXPECT_EQ (h, c.height) << c.text;
    }
}

TEST (ContextPopupMenu, InactiveItemsAreDimAndNeverHighlighted)
{
    LookAndFeel lnf (cream);
    // Opaque black, so any painted pixel differs from the background.
    const juce::Colour background (0xFF000000);

    struct Case
    {
        bool active, highlighted;
        bool expectHighlight;
        juce::Colour text;
    };
    const Case cases[] = {
        { true, true, true, lnf.accent },
        { true, false, false, lnf.accent },
        { false, true, false, lnf.accentDim },
    };
    for (const auto& c : cases)
    {
        auto image = canvas (400, 38, background);
        {
            juce::Graphics g (image);
            // The flags after the area are separator, active, highlighted, ticked and submenu;
            // only active and highlighted vary here.
            lnf.drawPopupMenuItem (g, { 0, 0, 400, 38 }, false, c.active, c.highlighted, false, false,
                                   "Mmmm Init", {}, nullptr, nullptr);
        }
        // Below the title, inside the inner box: only the highlight paints there.
        EXPECT_EQ (image.getPixelAt (20, 33) != background, c.expectHighlight);
        // The tolerance is 40 because the title is anti-aliased and few pixels hit the exact
        // colour.
        EXPECT_GT (countNear (image, c.text, 40), 0);
        if (! c.active)
        {
            // A tolerance of 3 shows no pixel of an inactive item uses the full accent, not even a
            // highlight.
            EXPECT_EQ (countNear (image, lnf.accent, 3), 0);
        }
    }
}

TEST (ContextTextButton, LabelColourAndPressedOffset)
{
    LookAndFeel lnf (cream);
    juce::TextButton button ("LOAD");
    button.setBounds (0, 0, 200, 56);
    const juce::Colour background (0xFF000000);

    // Only the label is drawn, with no button background, so inkBounds isolates the text.
    const auto render = [&] (bool down)
    {
        auto image = canvas (200, 56, background);
        juce::Graphics g (image);
        lnf.drawButtonText (g, button, false, down);
        return image;
    };

    const auto up = render (false), down = render (true);
    const auto upInk = inkBounds (up, background), downInk = inkBounds (down, background);
    ASSERT_FALSE (upInk.isEmpty());
    // Pressing moves the label down by exactly one pixel and changes nothing else about its box.
    EXPECT_EQ (downInk, upInk.translated (0, 1));
    EXPECT_GT (countNear (up, cream, 30), 0);

    button.setEnabled (false);
    const auto disabled = render (false);
    const auto dim = lnf.accentDim.withAlpha (0.55f);
    // The disabled label is accentDim at 55% alpha. Blended over black, this gives the opaque
    // colour countNear can look for.
    const auto dimOnBlack = background.overlaidWith (dim);
    EXPECT_GT (countNear (disabled, dimOnBlack, 20), 0);
    EXPECT_EQ (countNear (disabled, cream, 30), 0);
}

// Names in scripts the panel font cannot show are drawn with a fallback
// typeface instead of empty boxes; text it can show keeps the panel font.
TEST (ContextFonts, MenuItemsFallBackForGlyphsThePanelFontLacks)
{
    LookAndFeel lf (cream);
    // The helper draws each test word through this callback into a 340 x 38 item and checks that
    // the words come out distinct.
    EXPECT_TRUE (foreigntext::drawsEveryWordDistinctly (340, 38, [&lf] (juce::Graphics& g, const juce::String& text)
    {
        lf.drawPopupMenuItem (g, { 0, 0, 340, 38 }, false, true, false, false, false, text, {}, nullptr, nullptr);
    }));

    // Plain Latin keeps the panel typeface; each word of the foreign pairs makes fontFor pick
    // another one.
    EXPECT_EQ (lf.fontFor ("Bass 2", 18.0f).getTypefaceName(), lf.font (18.0f).getTypefaceName());
    for (const auto& pair : foreigntext::wordPairs())
        EXPECT_NE (lf.fontFor ("Bass " + pair.first, 18.0f).getTypefaceName(), lf.font (18.0f).getTypefaceName());
}
