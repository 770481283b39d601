/*
 * Builds JUCE format objects for the three formats and registers them with a format manager.
 */
#include "Formats.h"

namespace tovorender
{

std::unique_ptr<juce::AudioFormat> makeAudioFormat (FileFormat format)
{
    switch (format)
    {
        case FileFormat::aiff: return std::make_unique<juce::AiffAudioFormat>();
        case FileFormat::flac: return std::make_unique<juce::FlacAudioFormat>();
        case FileFormat::wav: break;
    }
    return std::make_unique<juce::WavAudioFormat>();
}

void registerAudioFormats (juce::AudioFormatManager& formats)
{
    for (auto format : { FileFormat::wav, FileFormat::aiff, FileFormat::flac })
        formats.registerFormat (makeAudioFormat (format).release(), format == FileFormat::wav);
}

} // namespace tovorender
