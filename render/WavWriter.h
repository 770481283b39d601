#pragma once

// A WAV writer over a Sink: integer PCM of 8 to 24 bits or 32-bit float
// (with the extended format chunk and the fact chunk that float needs), the
// carried chunks before the samples, and RF64 once the file passes 4 GiB
// (the room for its ds64 chunk is kept from the start).

#include "Metadata.h"
#include "Sink.h"

#include <cstdint>
#include <vector>

namespace tovorender
{

class WavWriter
{
public:
    // `bits` 8, 16 or 24 (integer) or 32 (float).
    WavWriter (Sink& sink, int channels, double sampleRate, int bits, const Metadata& metadata);

    // Integer words left-justified in 32 bits, one pointer per channel.
    bool write (const std::int32_t* const* channels, int frames);
    bool write (const float* const* channels, int frames);

    // The sizes into the header; false when any write failed.
    bool finish();

private:
    bool begin();
    template <typename Sample, typename Encode>
    bool encode (const Sample* const* channels, int frames, Encode encodeOne);

    Sink& sink;
    int channels, bits;
    std::uint32_t rate;
    Metadata carried;
    bool started = false, ok = true;
    std::uint64_t frames = 0;
    std::uint64_t junkOffset = 0, factOffset = 0, dataSizeOffset = 0, dataOffset = 0;
    std::vector<unsigned char> bytes;
};

// The LIST chunk body ("INFO" and its entries) for the text tags.
std::string listInfoOf (const Metadata& metadata);

} // namespace tovorender
