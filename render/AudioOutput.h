#pragma once

// An audio file written to a Sink: WAV by WavWriter, AIFF and FLAC by
// libsndfile through virtual I/O, so that every byte, the header's rewrite
// included, goes through the sink's checked writes.

#include "FileFormats.h"
#include "Metadata.h"
#include "Sink.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tovorender
{

class AudioOutput
{
public:
    virtual ~AudioOutput() = default;

    // Null with the reason in `error`. What of `metadata` the format cannot
    // hold is named in `warnings`.
    static std::unique_ptr<AudioOutput> open (Sink& sink, FileFormat format, int channels, double sampleRate, int bits,
                                              const Metadata& metadata, std::string& error,
                                              std::vector<std::string>& warnings);

    // Integer words left-justified in 32 bits (bits up to 24), or float
    // samples (32 bits); one pointer per channel.
    virtual bool write (const std::int32_t* const* channels, int frames) = 0;
    virtual bool write (const float* const* channels, int frames) = 0;

    // Completes the header; false when any write failed (the sink says why).
    virtual bool finish() = 0;
};

} // namespace tovorender
