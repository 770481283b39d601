#pragma once

// Word-length reduction: TPDF dither and rounding to a signed integer.

#include <cstdint>

namespace tovorender
{

// TPDF dither and rounding to a signed integer of `bits` bits, left-justified
// in 32 bits (the writers' integer input). Deterministic: one generator per
// channel, seeded the same for every file.
class Quantiser
{
public:
    explicit Quantiser (int bits, int channel);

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
