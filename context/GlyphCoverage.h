#pragma once

// Which characters a TrueType or OpenType font has glyphs for, read from the
// font file's character map. Text the kit's embedded typeface cannot show is
// then drawn with a system typeface instead of empty boxes.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace vantrel::context
{

class GlyphCoverage
{
public:
    // An empty coverage, which claims every character: without a readable
    // character map nothing is known to be missing.
    GlyphCoverage() = default;

    // Reads the font's Unicode character map (format 4 or 12).
    static GlyphCoverage fromFontData (const void* data, size_t sizeInBytes);

    bool isKnown() const noexcept { return ! ranges.empty(); }
    bool covers (juce::juce_wchar character) const noexcept;

    // True when every character of `text` has a glyph; control characters
    // and white space are never drawn as boxes, so they always count.
    bool coversAll (const juce::String& text) const noexcept;

private:
    void add (std::uint32_t first, std::uint32_t last);
    void normalise();

    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges; // sorted, inclusive, not overlapping
};

} // namespace vantrel::context
