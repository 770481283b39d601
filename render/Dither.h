#pragma once

// Word-length reduction: TPDF dither and rounding to a signed integer.

#include <cstdint>
#include <string>

namespace tovorender
{

// TPDF dither and rounding to a signed integer of `bits` bits, left-justified
// in 32 bits (the writers' integer input). Deterministic: one generator per
// channel, seeded from the output's name (see ditherSeed), so that files
// rendered apart and summed later carry unrelated dither.
// A seed for a file's generators from its name (FNV-1a).
std::uint64_t ditherSeed (const std::string& name) noexcept;

class Quantiser
{
public:
    Quantiser (int bits, int channel, std::uint64_t seed = 0);

    std::int32_t next (float sample) noexcept;
    std::int64_t clippedSamples() const noexcept { return clipped; }

    // `count` frames of `channels` channels, channel c through quantisers[c]:
    // the same words as next() sample by sample, with the channels' generators
    // running side by side.
    static void quantise (Quantiser* quantisers, int channels, const float* const* samples,
                          std::int32_t* const* target, int count) noexcept;

private:
    // One word from the generator state and clip count given, which the
    // block path keeps in registers.
    std::int32_t word (float sample, std::uint64_t& generator, std::int64_t& clips) const noexcept;

    int shift;
    double scale, lowest, highest, aboveHighest;
    std::uint64_t state;
    std::int64_t clipped = 0;
};

} // namespace tovorender
