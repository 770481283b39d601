/*
 * Reads the character map of font-file bytes into sorted, merged character ranges. fromFontData
 * finds the cmap table, picks a Unicode subtable (format 12 over format 4), adds each run of
 * characters that maps to a real glyph, then normalise sorts and merges the ranges. covers answers
 * by binary search and coversAll checks each visible character of a string. Every read is
 * bounds-checked and reads 0 outside the data, so truncated data yields fewer ranges, and an empty
 * coverage answers that everything is covered.
 */
#include "GlyphCoverage.h"

#include <algorithm>

namespace vantrel::context
{

namespace
{
// Big-endian reads that refuse to leave the font data.
struct FontBytes
{
    const std::uint8_t* data;
    size_t size;

    // Subtracting instead of adding cannot overflow: size 10, offset 8, length 4 gives 4 <= 2,
    // false.
    bool has (size_t offset, size_t length) const noexcept { return offset <= size && length <= size - offset; }

    std::uint32_t u16 (size_t offset) const noexcept
    {
        return has (offset, 2) ? (std::uint32_t) ((data[offset] << 8) | data[offset + 1]) : 0;
    }

    std::uint32_t u32 (size_t offset) const noexcept
    {
        return has (offset, 4) ? (u16 (offset) << 16) | u16 (offset + 2) : 0;
    }
};

// Offset of the named table, or 0 when there is none.
size_t findTable (const FontBytes& font, const char* tag)
{
    // The table count sits at byte 4; 16-byte records start at byte 12, with the tag first and the
    // table offset at +8.
    const size_t count = font.u16 (4);
    for (size_t i = 0; i < count; ++i)
    {
        const size_t record = 12 + 16 * i;
        if (! font.has (record, 16))
            break;
        if (std::equal (tag, tag + 4, font.data + record))
            return font.u32 (record + 8);
    }
    return 0;
}
} // namespace

GlyphCoverage GlyphCoverage::fromFontData (const void* data, size_t sizeInBytes)
{
    GlyphCoverage coverage;
    // Null data is treated as zero bytes, so every read fails.
    const FontBytes font { static_cast<const std::uint8_t*> (data), data != nullptr ? sizeInBytes : 0 };
    const size_t cmap = findTable (font, "cmap");
    if (cmap == 0 || ! font.has (cmap, 4))
        return coverage;

    // The Unicode subtables: the full repertoire (format 12) is preferred to
    // the Basic Multilingual Plane alone (format 4).
    size_t best = 0;
    std::uint32_t bestFormat = 0;
    // Records of 8 bytes follow the 4-byte cmap header; format 12 replaces any earlier choice,
    // format 4 only one that is not 12.
    const size_t subtables = font.u16 (cmap + 2);
    for (size_t i = 0; i < subtables; ++i)
    {
        const size_t record = cmap + 4 + 8 * i;
        const auto platform = font.u16 (record), encoding = font.u16 (record + 2);
        const bool unicode = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
        const size_t offset = cmap + font.u32 (record + 4);
        const auto format = font.u16 (offset);
        if (unicode && font.has (offset, 2) && (format == 12 || (format == 4 && bestFormat != 12)))
        {
            best = offset;
            bestFormat = format;
        }
    }

    if (bestFormat == 12)
    {
        // The group count is at +12; each 12-byte group from +16 holds first character, last
        // character and first glyph.
        const size_t groups = font.u32 (best + 12);
        for (size_t g = 0; g < groups && font.has (best + 16 + 12 * g, 12); ++g)
        {
            const size_t group = best + 16 + 12 * g;
            const auto first = font.u32 (group), last = font.u32 (group + 4);
            // A group that starts at glyph 0 maps its first character to the missing-glyph box.
            if (first <= last)
                coverage.add (first + (font.u32 (group + 8) == 0 ? 1 : 0), last);
        }
    }
    else if (bestFormat == 4)
    {
        // The segment count is stored doubled; end codes start at +14, then a 2-byte pad, start
        // codes, deltas and range offsets.
        const size_t segments = font.u16 (best + 6) / 2;
        const size_t ends = best + 14, starts = ends + 2 * segments + 2;
        const size_t deltas = starts + 2 * segments, rangeOffsets = deltas + 2 * segments;
        for (size_t s = 0; s < segments; ++s)
        {
            const auto first = font.u16 (starts + 2 * s), last = font.u16 (ends + 2 * s);
            const auto delta = font.u16 (deltas + 2 * s);
            const size_t rangeOffset = font.u16 (rangeOffsets + 2 * s);
            // 0xFFFF is never added, which also skips the closing segment.
            for (std::uint32_t c = first; c <= last && c != 0xffff; ++c)
            {
                std::uint32_t glyph = c;
                if (rangeOffset != 0)
                {
                    // The range offset counts from its own slot: rangeOffset 8 at segment 0 reads
                    // the glyph for first + 1 at rangeOffsets + 10.
                    const size_t at = rangeOffsets + 2 * s + rangeOffset + 2 * (c - first);
                    glyph = font.u16 (at);
                    if (glyph == 0)
                        continue;
                }
                // Delta wraps modulo 65536: character 0x41 with delta 0xFFC3 gives glyph 4; a
                // result of 0 is the missing glyph.
                if (((glyph + delta) & 0xffff) != 0)
                    coverage.add (c, c);
            }
        }
    }
    coverage.normalise();
    return coverage;
}

void GlyphCoverage::add (std::uint32_t first, std::uint32_t last)
{
    // Inverted ranges are dropped; only a run adjacent to the last one is merged here, the rest
    // waits for normalise.
    if (first > last)
        return;
    if (! ranges.empty() && first == ranges.back().second + 1)
        ranges.back().second = last;
    else
        ranges.emplace_back (first, last);
}

void GlyphCoverage::normalise()
{
    // Overlapping and touching ranges merge: (65,70), (68,90), (91,95) become (65,95).
    std::sort (ranges.begin(), ranges.end());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> merged;
    for (const auto& range : ranges)
    {
        if (! merged.empty() && range.first <= merged.back().second + 1)
            merged.back().second = std::max (merged.back().second, range.second);
        else
            merged.push_back (range);
    }
    ranges = std::move (merged);
}

bool GlyphCoverage::covers (juce::juce_wchar character) const noexcept
{
    // Empty coverage means nothing could be read, so every character counts as covered.
    if (ranges.empty())
        return true;
    const auto c = (std::uint32_t) character;
    // With ranges (32,126) and (160,255), c = 150 finds (160,255), whose predecessor ends at 126,
    // so 150 is not covered.
    const auto after = std::upper_bound (ranges.begin(), ranges.end(), std::make_pair (c, UINT32_MAX));
    return after != ranges.begin() && c <= std::prev (after)->second;
}

bool GlyphCoverage::coversAll (const juce::String& text) const noexcept
{
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // Whitespace and control characters below 0x20 are not checked.
        if (! juce::CharacterFunctions::isWhitespace (c) && c >= 0x20 && ! covers (c))
            return false;
    }
    return true;
}

} // namespace vantrel::context
