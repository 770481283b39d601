#pragma once

// Loading the Tovo bundle through JUCE's VST3 hosting, as a host would.
// Callers must run on the message thread (a juce::ScopedJuceInitialiser_GUI
// in main makes the calling thread that).

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace tovohost
{

// Describes the one plug-in class that the bundle exposes; false with a
// message in `error` when the bundle cannot be scanned.
bool describe (const juce::File& bundle, juce::PluginDescription& result, juce::String& error);

// A new instance from the bundle, prepared for `sampleRate` and `blockSize`,
// or null with a message in `error`.
std::unique_ptr<juce::AudioPluginInstance> load (const juce::File& bundle, double sampleRate,
                                                 int blockSize, juce::String& error);

// Music-like stereo material (bass line, chord pad with a moving envelope,
// drum hits) peaking at -1 dBFS, so that the leveller has work to do.
juce::AudioBuffer<float> makeMaterial (double rate, double seconds);

// The bundle installed for the user: ~/.vst3/Tovo.vst3.
juce::File userBundle();

} // namespace tovohost
