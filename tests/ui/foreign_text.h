#pragma once

// Words in scripts the panel font has no glyphs for. Each pair has the same
// number of characters: drawn with the panel font alone, both words of a pair
// come out as the same row of empty boxes, so a pair that draws the same
// pixels shows that no fallback typeface was used.

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <functional>
#include <utility>

namespace foreigntext
{

inline std::array<std::pair<juce::String, juce::String>, 2> wordPairs()
{
    return { { { juce::String (juce::CharPointer_UTF8 ("\xd0\x96\xd1\x83\xd0\xba")),          // Cyrillic "Zhuk"
                 juce::String (juce::CharPointer_UTF8 ("\xd0\xa9\xd0\xb8\xd1\x82")) },        // Cyrillic "Shchit"
               { juce::String (juce::CharPointer_UTF8 ("\xce\x94\xce\xad\xce\xbb\xcf\x84\xce\xb1")),    // Greek "Delta"
                 juce::String (juce::CharPointer_UTF8 ("\xce\xa3\xce\xaf\xce\xb3\xce\xbc\xce\xb1")) } } }; // Greek "Sigma"
}

// What `paint` draws for `text` into a transparent image of the given size.
inline juce::Image rendered (int width, int height, const juce::String& text,
                             const std::function<void (juce::Graphics&, const juce::String&)>& paint)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    paint (g, text);
    return image;
}

inline bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

// True when every pair draws two different pictures (and some ink at all).
inline bool drawsEveryWordDistinctly (int width, int height,
                                      const std::function<void (juce::Graphics&, const juce::String&)>& paint)
{
    const auto blank = rendered (width, height, {}, paint);
    for (const auto& [first, second] : wordPairs())
    {
        const auto a = rendered (width, height, first, paint);
        if (samePixels (a, blank) || samePixels (a, rendered (width, height, second, paint)))
            return false;
    }
    return true;
}

} // namespace foreigntext
