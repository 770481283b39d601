// The plug-in's entry point: JUCE's VST3 client calls it once per instance.
// Only here do the processor and its front panel meet.

#include "PluginEditor.h"
#include "PluginProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TovoProcessor (&TovoEditor::create);
}
