#pragma once

// The few font and text helpers whose JUCE API differs between JUCE 7 and 8,
// in one place. Everything else in the kit and the editor calls these.

#include <juce_graphics/juce_graphics.h>

#include <locale>
#include <sstream>

namespace vantrel::context::shim
{

// A font of the given typeface at a JUCE font height (pixels, not points).
inline juce::Font makeFont (const juce::Typeface::Ptr& typeface, float height)
{
#if JUCE_MAJOR_VERSION >= 8
    if (typeface == nullptr)
        return juce::Font (juce::FontOptions().withHeight (height));
    return juce::Font (juce::FontOptions (typeface).withHeight (height));
#else
    if (typeface == nullptr)
        return juce::Font (height);
    return juce::Font (typeface).withHeight (height);
#endif
}

// A system font like `preferred` that can show `text`, for text whose glyphs
// the embedded typeface lacks. JUCE 7 finds fonts by name only; its default
// sans-serif face is a system font with a broad character set.
inline juce::Font fallbackFont (const juce::Font& preferred, const juce::String& text)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions().withHeight (preferred.getHeight())).findSuitableFontForText (text);
#else
    juce::ignoreUnused (text);
    return juce::Font (preferred.getHeight());
#endif
}

// The same font with an underline; the style flags are not touched, because
// changing them would drop the embedded typeface.
inline juce::Font underlined (juce::Font font)
{
    font.setUnderline (true);
    return font;
}

// Typeface from font-file bytes held in memory.
inline juce::Typeface::Ptr typefaceFromData (const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return {};
    return juce::Typeface::createSystemTypefaceFor (data, size);
}

// Width of a single line of text set in the font, from its glyph bounds
// (the same call on both major versions; JUCE 8 shapes the glyphs itself).
inline float stringWidth (const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}

// Number formats for read-outs, independent of the JUCE version and of the
// process locale: fixed decimals, and the general format with six significant
// digits (whole values print without a decimal point).
inline juce::String fixedDecimals (double value, int decimals)
{
    std::ostringstream out;
    out.imbue (std::locale::classic());
    out.setf (std::ios_base::fixed);
    out.precision (decimals);
    out << value;
    return juce::String (out.str());
}

inline juce::String generalNumber (double value)
{
    std::ostringstream out;
    out.imbue (std::locale::classic());
    out << value;
    return juce::String (out.str());
}

} // namespace vantrel::context::shim
