#pragma once

// A help or message panel laid over the whole plug-in window: dims what lies
// beneath, swallows its clicks, and closes with its button or Escape.

#include <juce_gui_basics/juce_gui_basics.h>

namespace vantrel::context
{

class InfoOverlay : public juce::Component
{
public:
    InfoOverlay();
    ~InfoOverlay() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;

    juce::String title;
    juce::String body;
    juce::TextButton closeButton { "CLOSE" };

private:
    void close();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InfoOverlay)
};

} // namespace vantrel::context
