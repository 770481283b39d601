// Which characters the kit's embedded font can show, read from its character
// map, and what damaged font data gives.

#include "GlyphCoverage.h"

#include <VantrelContextAssets.h>

#include <gtest/gtest.h>

using vantrel::context::GlyphCoverage;

namespace
{
juce::MemoryBlock kitFontData()
{
    int size = 0;
    const auto* data = VantrelContextAssets::getNamedResource ("SpaceGroteskMedium_ttf", size);
    return data != nullptr ? juce::MemoryBlock (data, (size_t) size) : juce::MemoryBlock();
}

juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }
} // namespace

TEST (GlyphCoverage, ReadsTheKitFontsCharacterMap)
{
    const auto font = kitFontData();
    ASSERT_GT (font.getSize(), 0u);
    const auto coverage = GlyphCoverage::fromFontData (font.getData(), font.getSize());
    ASSERT_TRUE (coverage.isKnown());

    const struct { juce::String text; bool covered; } cases[] = {
        { "Bass 2 / Lead-Vox_03.final", true },
        { utf8 ("Caf\xc3\xa9 \xc3\x85ngstr\xc3\xb6m"), true },          // Latin with accents
        { "tab\tand\nnewline", true },                                   // never drawn as boxes
        { utf8 ("\xd0\x96\xd1\x83\xd0\xba"), false },                    // Cyrillic
        { utf8 ("Bass \xce\xbb"), false },                               // one Greek letter
        { utf8 ("\xe2\x82\xac\xe2\x98\x83"), false },                    // a snowman after the euro
    };
    for (const auto& c : cases)
        EXPECT_EQ (coverage.coversAll (c.text), c.covered) << c.text;
}

TEST (GlyphCoverage, DamagedFontDataClaimsEverything)
{
    // Nothing is known to be missing, so the kit's font stays in use.
    const auto font = kitFontData();
    for (const size_t keep : { (size_t) 0, (size_t) 11, (size_t) 300, font.getSize() / 3 })
    {
        const auto coverage = GlyphCoverage::fromFontData (font.getData(), keep);
        if (! coverage.isKnown())
        {
            EXPECT_TRUE (coverage.coversAll (utf8 ("\xd0\x96"))) << keep;
        }
    }
    juce::MemoryBlock garbage (4096);
    juce::Random (3).fillBitsRandomly (garbage.getData(), garbage.getSize());
    EXPECT_TRUE (GlyphCoverage::fromFontData (garbage.getData(), garbage.getSize()).coversAll ("x"));
    EXPECT_TRUE (GlyphCoverage::fromFontData (nullptr, 100).coversAll ("x"));
}
