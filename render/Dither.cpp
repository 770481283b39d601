#include "Dither.h"

#include <cmath>

namespace tovorender
{

std::uint64_t ditherSeed (const std::string& name) noexcept
{
    std::uint64_t hash = UINT64_C (0xcbf29ce484222325);
    for (const char c : name)
    {
        hash ^= static_cast<unsigned char> (c);
        hash *= UINT64_C (0x100000001b3);
    }
    return hash;
}

Quantiser::Quantiser (int bits, int channel, std::uint64_t seed)
    : shift (32 - bits),
      scale (std::ldexp (1.0, bits - 1)),
      lowest (-scale),
      highest (scale - 1.0),
      aboveHighest (scale),
      state ((UINT64_C (0x9e3779b97f4a7c15) * static_cast<std::uint64_t> (channel + 1) + UINT64_C (0x2545f4914f6cdd1d))
             ^ (seed * UINT64_C (0xbf58476d1ce4e5b9)))
{
    if (state == 0) // the generator's one fixed point
        state = UINT64_C (0x2545f4914f6cdd1d);
}

// Inlined into both paths below.
__attribute__ ((always_inline)) inline std::int32_t Quantiser::word (float sample, std::uint64_t& generator,
                                                                     std::int64_t& clips) const noexcept
{
    // xorshift64*: fast, and the same sequence on every platform.
    generator ^= generator >> 12;
    generator ^= generator << 25;
    generator ^= generator >> 27;
    const auto bits = generator * 0x2545f4914f6cdd1dull;

    // Triangular, -1 to 1 step: the difference of two uniform values, taken
    // from the two halves of one random word (exact in either order).
    const auto difference = static_cast<std::int64_t> (bits >> 32) - static_cast<std::int64_t> (bits & 0xffffffffu);
    const double dither = static_cast<double> (difference) * (1.0 / 4294967296.0);
    const double x = static_cast<double> (sample) * scale + dither + 0.5;
    std::int64_t value;
    if (x >= lowest && x < aboveHighest)
    {
        // floor() without the library call: adding and taking away 1.5 * 2^52
        // rounds to the nearest whole number, exactly at this size.
        constexpr double roundingShift = 6755399441055744.0;
        const double nearest = (x + roundingShift) - roundingShift;
        value = static_cast<std::int64_t> (nearest) - (nearest > x ? 1 : 0);
    }
    else if (x >= aboveHighest)
    {
        ++clips;
        value = static_cast<std::int64_t> (highest);
    }
    else // below full scale, or NaN
    {
        clips += x < lowest ? 1 : 0;
        value = x < lowest ? static_cast<std::int64_t> (lowest) : 0;
    }
    return static_cast<std::int32_t> (static_cast<std::uint32_t> (value) << shift);
}

std::int32_t Quantiser::next (float sample) noexcept
{
    return word (sample, state, clipped);
}

void Quantiser::quantise (Quantiser* quantisers, int channels, const float* const* samples,
                          std::int32_t* const* target, int count) noexcept
{
    if (channels == 2)
    {
        // Copies, which the stores to `target` cannot touch; the two
        // generators run side by side.
        const auto left = quantisers[0];
        const auto right = quantisers[1];
        auto leftState = left.state, rightState = right.state;
        auto leftClips = left.clipped, rightClips = right.clipped;
        for (int i = 0; i < count; ++i)
        {
            target[0][i] = left.word (samples[0][i], leftState, leftClips);
            target[1][i] = right.word (samples[1][i], rightState, rightClips);
        }
        quantisers[0].state = leftState, quantisers[1].state = rightState;
        quantisers[0].clipped = leftClips, quantisers[1].clipped = rightClips;
        return;
    }
    for (int c = 0; c < channels; ++c)
    {
        const auto q = quantisers[c]; // a copy, which the stores to `target` cannot touch
        auto generator = q.state;
        auto clips = q.clipped;
        for (int i = 0; i < count; ++i)
            target[c][i] = q.word (samples[c][i], generator, clips);
        quantisers[c].state = generator;
        quantisers[c].clipped = clips;
    }
}

} // namespace tovorender
