/*
 * Decodes each image listed in assets once, from the embedded resources, into a map of layers
 * keyed by name, each holding its image and layout bounds. For layers named needle_… it also
 * records the box of non-transparent pixels, found by scanning every pixel.
 */
#include "Skin.h"

#include "TovoLayout.h"

#include <TovoSkin.h>

namespace
{
// Bounding box of the pixels with non-zero alpha, in image pixels.
juce::Rectangle<float> visiblePixels (const juce::Image& image)
{
    if (! image.isValid())
        return {};

    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    // These start values are sentinels: right stays -1 when no pixel has alpha, which the check
    // below turns into an empty box.
    int left = image.getWidth(), top = image.getHeight(), right = -1, bottom = -1;

    for (int y = 0; y < data.height; ++y)
    {
        for (int x = 0; x < data.width; ++x)
        {
            const bool visible = image.getFormat() == juce::Image::ARGB
                                     ? reinterpret_cast<const juce::PixelARGB*> (data.getPixelPointer (x, y))->getAlpha() != 0
                                     : data.getPixelColour (x, y).getAlpha() != 0;
            if (visible)
            {
                left = juce::jmin (left, x);
                right = juce::jmax (right, x);
                top = juce::jmin (top, y);
                bottom = juce::jmax (bottom, y);
            }
        }
    }

    if (right < 0)
        return {};

    // The edges are inclusive, so visible columns 3 to 5 give x 3, width 3.
    return juce::Rectangle<int> (left, top, right - left + 1, bottom - top + 1).toFloat();
}
} // namespace

tovoui::DecodedSkin::DecodedSkin()
{
    for (const auto& row : assets)
    {
        const juce::String name (row.name);
        int size = 0;
        const auto* data = TovoSkin::getNamedResource ((name + "_png").toRawUTF8(), size);

        Layer layer;
        // A missing resource still adds the layer, with an invalid image and its bounds.
        if (data != nullptr && size > 0)
            layer.image = juce::ImageFileFormat::loadFrom (data, (size_t) size);
        layer.bounds = row.bounds;
        if (name.startsWith ("needle_"))
            layer.visibleArea = visiblePixels (layer.image);

        // emplace keeps the first row when a name is repeated.
        layers.emplace (name, std::move (layer));
    }
}
