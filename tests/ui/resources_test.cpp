// Embedded art and font: every layer the editor asks for exists, has the
// double-resolution size its layout slot implies, is 8-bit RGBA, and the
// rotating layers keep their indicator where the editor's maths expects it.

#include "TovoLayout.h"

#include <TovoSkin.h>
#include <VantrelContextAssets.h>

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace
{
// The IHDR fields a test checks. ok stays false when the data is not a PNG.
struct PngHeader
{
    bool ok = false;
    uint32_t width = 0, height = 0;
    int bitDepth = 0, colourType = -1;
};

// Reads the IHDR chunk, which a PNG must carry first.
PngHeader readPngHeader (const char* data, int size)
{
    // The standard 8-byte PNG signature. The first chunk's length follows at offset 8, its type at
    // 12, and the IHDR data from 16: width, height, bit depth (24) and colour type (25). With the
    // CRC this needs at least 33 bytes.
    static const unsigned char signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    PngHeader h;
    if (data == nullptr || size < 33 || std::memcmp (data, signature, 8) != 0
        || std::memcmp (data + 12, "IHDR", 4) != 0)
        return h;
    // PNG stores integers big-endian, so the bytes are assembled most significant first.
    auto be32 = [data] (int at) {
        auto* p = reinterpret_cast<const unsigned char*> (data + at);
        return (uint32_t (p[0]) << 24) | (uint32_t (p[1]) << 16) | (uint32_t (p[2]) << 8) | uint32_t (p[3]);
    };
    h.width = be32 (16);
    h.height = be32 (20);
    h.bitDepth = static_cast<unsigned char> (data[24]);
    h.colourType = static_cast<unsigned char> (data[25]);
    h.ok = true;
    return h;
}

juce::Image decode (const char* data, int size)
{
    // Missing data gives an invalid image, so callers fail on isValid instead of decoding a null
    // pointer.
    return data == nullptr ? juce::Image() : juce::ImageFileFormat::loadFrom (data, static_cast<size_t> (size));
}

juce::Image skinImage (const std::string& layer)
{
    int size = 0;
    // Layers are embedded under their layer name plus "_png", e.g. "plate" becomes "plate_png".
    auto* data = TovoSkin::getNamedResource ((layer + "_png").c_str(), size);
    return decode (data, size);
}

juce::Image contextImage (const char* resource)
{
    int size = 0;
    auto* data = VantrelContextAssets::getNamedResource (resource, size);
    return decode (data, size);
}

// Bounding box of the pixels whose alpha is above the threshold, in image pixels.
juce::Rectangle<int> visibleBox (const juce::Image& image, int alphaAbove = 0)
{
    juce::Rectangle<int> box;
    bool any = false;
    const juce::Image::BitmapData bits (image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (bits.getPixelColour (x, y).getAlpha() > alphaAbove)
            {
                const juce::Rectangle<int> px (x, y, 1, 1);
                box = any ? box.getUnion (px) : px;
                any = true;
            }
    return box;
}

// Turns a null name into printable text, so it can appear in trace messages and comparisons.
std::string str (const char* s) { return s == nullptr ? std::string ("(null)") : std::string (s); }
} // namespace

TEST (SkinResources, EveryLayerHasAnRgbaImageAtTwiceItsBounds)
{
    for (const auto& row : tovoui::assets)
    {
        SCOPED_TRACE (row.name);
        const std::string resource = std::string (row.name) + "_png";

        // Starts at -1, so a lookup that never writes the size also fails ASSERT_GT.
        int size = -1;
        const char* data = TovoSkin::getNamedResource (resource.c_str(), size);
        ASSERT_NE (data, nullptr);
        ASSERT_GT (size, 0);
        EXPECT_EQ (str (TovoSkin::getNamedResourceOriginalFilename (resource.c_str())),
                   std::string (row.name) + ".png");

        // The header gives the size stored in the file, independently of what the decoder
        // produces, so the checks cover both.
        const auto header = readPngHeader (data, size);
        ASSERT_TRUE (header.ok);
        EXPECT_EQ (header.bitDepth, 8);
        EXPECT_EQ (header.colourType, 6) << "not RGBA";
        // Skin art is drawn at double resolution, so a 100 x 40 layout slot needs a 200 x 80
        // image.
        EXPECT_EQ (header.width, uint32_t (2 * row.bounds.getWidth()));
        EXPECT_EQ (header.height, uint32_t (2 * row.bounds.getHeight()));

        const auto image = decode (data, size);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), 2 * row.bounds.getWidth());
        EXPECT_EQ (image.getHeight(), 2 * row.bounds.getHeight());
        EXPECT_TRUE (image.hasAlphaChannel());
    }
}

TEST (SkinResources, NamespaceHoldsExactlyTheLayerTable)
{
    std::set<std::string> expected;
    for (const auto& row : tovoui::assets)
        expected.insert (std::string (row.name) + "_png");
    // The set removes duplicates, so a size of 50 shows that all 50 table names differ.
    ASSERT_EQ (expected.size(), 50u) << "layer names must be unique";

    ASSERT_EQ (TovoSkin::namedResourceListSize, 50);
    std::set<std::string> embedded;
    for (int i = 0; i < TovoSkin::namedResourceListSize; ++i)
    {
        embedded.insert (TovoSkin::namedResourceList[i]);
        // Each original filename is the resource name with its 4-character "_png" suffix swapped
        // for ".png", e.g. "plate_png" becomes "plate.png".
        EXPECT_EQ (str (TovoSkin::originalFilenames[i]),
                   std::string (TovoSkin::namedResourceList[i]).substr (0, std::strlen (TovoSkin::namedResourceList[i]) - 4) + ".png");
    }
    EXPECT_EQ (embedded, expected);
}

TEST (SkinResources, PlateAndKitPanelsAreOpaque)
{
    struct Case { const char* what; juce::Image image; };
    const Case cases[] = {
        { "plate", skinImage ("plate") },
        { "context", contextImage ("context_png") },
        { "context_button_up", contextImage ("context_button_up_png") },
        { "context_button_down", contextImage ("context_button_down_png") },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (c.image.isValid());
        const juce::Image::BitmapData bits (c.image, juce::Image::BitmapData::readOnly);
        int translucent = 0;
        // Every third pixel in both directions is sampled, about one in nine, which is enough to
        // catch translucent areas without reading the whole image.
        for (int y = 0; y < c.image.getHeight(); y += 3)
            for (int x = 0; x < c.image.getWidth(); x += 3)
                translucent += bits.getPixelColour (x, y).getAlpha() != 255 ? 1 : 0;
        EXPECT_EQ (translucent, 0);
    }
}

// The editor repaints a needle through the box of its visible pixels, so a
// needle must be a thin line from the pivot upwards, not a wide picture.
TEST (SkinResources, NeedlesAreNarrowLinesAboveThePivot)
{
    for (const char* name : { "needle_input", "needle_reduction", "needle_output" })
    {
        SCOPED_TRACE (name);
        const auto image = skinImage (name);
        ASSERT_TRUE (image.isValid());
        // The image centre is where the needle pivots when the editor rotates it.
        const int cx = image.getWidth() / 2, cy = image.getHeight() / 2;

        const auto box = visibleBox (image);
        ASSERT_FALSE (box.isEmpty());
        // The bounds are in double-resolution pixels, so 40 pixels here is 20 layout units. For a
        // 400-pixel-tall image, cy = 200: the needle must be at least 100 tall, end no lower than
        // 216 and start above 100.
        EXPECT_LE (box.getWidth(), 40);                  // a few units on screen
        EXPECT_GE (box.getHeight(), cy / 2);             // a long needle, not a stub
        EXPECT_LE (box.getBottom(), cy + 16);            // ends at the pivot
        EXPECT_LT (box.getY(), cy - cy / 2);             // reaches well up
        EXPECT_LE (std::abs (box.getCentreX() - cx), 8); // straight up
    }
}

TEST (SkinResources, PointersAreShortMarksNearTheRim)
{
    for (const char* name : { "pointer_reduction", "pointer_output", "pointer_input", "pointer_character",
                              "pointer_sidechain", "pointer_mix", "pointer_output_disabled" })
    {
        SCOPED_TRACE (name);
        const auto image = skinImage (name);
        ASSERT_TRUE (image.isValid());
        const int cx = image.getWidth() / 2, cy = image.getHeight() / 2;

        // Faint shadow pixels may spread; the mark itself is what must sit right.
        const auto mark = visibleBox (image, 128);
        ASSERT_FALSE (mark.isEmpty());
        // The mark must lie wholly above the centre, near the rim when the dial points up, and
        // stay narrower than a quarter of the image.
        EXPECT_LT (mark.getBottom(), cy);
        EXPECT_LE (std::abs (mark.getCentreX() - cx), 4);
        EXPECT_LT (mark.getWidth(), image.getWidth() / 4);

        // The corners, which sweep over the plate as the dial turns, stay clear.
        const juce::Image::BitmapData bits (image, juce::Image::BitmapData::readOnly);
        // The four corner pixels are checked for full transparency.
        for (auto corner : { juce::Point<int> (0, 0), { image.getWidth() - 1, 0 },
                             { 0, image.getHeight() - 1 }, { image.getWidth() - 1, image.getHeight() - 1 } })
            EXPECT_EQ (bits.getPixelColour (corner.x, corner.y).getAlpha(), 0);
    }
}

TEST (ContextAssets, ImagesHaveTheirSizes)
{
    struct Case { const char* name; const char* file; int width, height; };
    const Case cases[] = {
        { "context_png", "context.png", 800, 640 },
        { "context_button_up_png", "context_button_up.png", 480, 112 },
        { "context_button_down_png", "context_button_down.png", 480, 112 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        int size = 0;
        const char* data = VantrelContextAssets::getNamedResource (c.name, size);
        ASSERT_NE (data, nullptr);
        EXPECT_EQ (str (VantrelContextAssets::getNamedResourceOriginalFilename (c.name)), c.file);

        const auto header = readPngHeader (data, size);
        ASSERT_TRUE (header.ok);
        EXPECT_EQ (header.bitDepth, 8);
        EXPECT_EQ (header.colourType, 6);

        const auto image = decode (data, size);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), c.width);
        EXPECT_EQ (image.getHeight(), c.height);
    }
    // Four resources: the three images above and the font tested below.
    EXPECT_EQ (VantrelContextAssets::namedResourceListSize, 4);
}

TEST (ContextAssets, FontLoadsAsSpaceGroteskMedium)
{
    int size = 0;
    const char* data = VantrelContextAssets::getNamedResource ("SpaceGroteskMedium_ttf", size);
    ASSERT_NE (data, nullptr);
    ASSERT_GT (size, 0);
    EXPECT_EQ (str (VantrelContextAssets::getNamedResourceOriginalFilename ("SpaceGroteskMedium_ttf")),
               "SpaceGrotesk-Medium.ttf");

    // Builds a typeface from the embedded bytes without installing the font on the system.
    auto typeface = juce::Typeface::createSystemTypefaceFor (data, static_cast<size_t> (size));
    ASSERT_NE (typeface, nullptr);
    EXPECT_EQ (typeface->getName(), "Space Grotesk");

    // Glyphs actually come out of it, with this face's proportions.
#if JUCE_MAJOR_VERSION >= 8
    const juce::Font font (juce::FontOptions (typeface).withHeight (40.0f));
#else
    // Before JUCE 8 a Font is built from the typeface and sized afterwards, while JUCE 8 takes
    // both through FontOptions.
    juce::Font font (typeface);
    font.setHeight (40.0f);
#endif
    auto measure = [&font] (const juce::String& text, juce::Path* outline) {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, text, 0.0f, 0.0f);
        if (outline != nullptr)
            glyphs.createPath (*outline);
        // The width of all the glyphs, trailing whitespace included, at 40 px.
        return glyphs.getBoundingBox (0, -1, true).getWidth();
    };
    juce::Path outline;
    // W is wider than i in a proportional face, so this fails if glyphs are missing or all the
    // same width. The outline must also hold real glyph shapes.
    EXPECT_GT (measure ("WWW", &outline), measure ("iii", nullptr));
    EXPECT_FALSE (outline.isEmpty());
}

TEST (EmbeddedResources, UnknownOrNullNamesGiveNothing)
{
    struct Lookup
    {
        const char* what;
        const char* (*find) (const char*, int&);
        const char* (*file) (const char*);
    };
    const Lookup lookups[] = {
        { "TovoSkin", TovoSkin::getNamedResource, TovoSkin::getNamedResourceOriginalFilename },
        { "VantrelContextAssets", VantrelContextAssets::getNamedResource,
          VantrelContextAssets::getNamedResourceOriginalFilename },
    };
    // Near misses of real names: no suffix, a file extension, wrong case, and an original filename
    // used as a resource name.
    const char* badNames[] = { nullptr, "", "plate", "plate.png", "PLATE_PNG", "context", "nope_png",
                               "SpaceGrotesk-Medium.ttf" };
    for (const auto& l : lookups)
        for (const char* name : badNames)
        {
            SCOPED_TRACE (std::string (l.what) + " / " + str (name));
            // A non-zero starting size checks that a failed lookup resets the size to 0.
            int size = 12345;
            EXPECT_EQ (l.find (name, size), nullptr);
            EXPECT_EQ (size, 0);
            // The generated file-name lookup compares with strcmp, so it is
            // only asked about real strings.
            if (name != nullptr)
            {
                EXPECT_EQ (l.file (name), nullptr);
            }
        }
}
