#pragma once

// JUCE's readers and writers of the three file formats, for tovo-render's
// tests and benchmark: readers the tool itself does not use (it reads with
// libsndfile). Their own library is compiled with FLAC enabled, so that the
// plug-in stays free of it; callers only see the AudioFormat interface.

#include "FileFormats.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace tovorender
{

std::unique_ptr<juce::AudioFormat> makeAudioFormat (FileFormat format);

// WAV, AIFF and FLAC, WAV first.
void registerAudioFormats (juce::AudioFormatManager& formats);

} // namespace tovorender
