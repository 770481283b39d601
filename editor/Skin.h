#pragma once

#include <juce_graphics/juce_graphics.h>

#include <map>

namespace tovoui
{

// The skin images, decoded once and shared by every open editor in the
// process (hold it through juce::SharedResourcePointer): decoding all of
// them at double size is most of an editor's opening time and memory.
// Only the message thread touches it.
struct DecodedSkin
{
    // One skin image and where it goes.
    struct Layer
    {
        juce::Image image;
        juce::Rectangle<int> bounds;
        juce::Rectangle<float> visibleArea; // needles only: bounds of the visible pixels, in image pixels
    };

    DecodedSkin();

    std::map<juce::String, Layer> layers;
};

} // namespace tovoui
