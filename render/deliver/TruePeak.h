#pragma once

// True peak per ITU-R BS.1770-4 Annex 2: the magnitudes of the points its
// 48-tap filter interpolates at 4x (an eighth, three, five and seven eighths
// of a period after each sample), of the samples themselves, and of the
// points libebur128 interpolates (a quarter, half and three quarters; from
// 96 kHz the half with a longer filter). The standard's filter droops by up
// to 0.3 dB between its points (a sine at a sixth of the rate, crests midway
// between samples), and on broadband transients the two interpolators part
// by more; the reading is the larger, so a signal held under a ceiling by
// it is held by both.

#include <array>
#include <vector>

namespace tovorender::deliver
{

constexpr int maxChannels = 2;

class TruePeakInterpolator
{
public:
    TruePeakInterpolator (int channels, double sampleRate);

    // The points between a sample and the next read the samples from
    // reachBack before it to reachAhead after it, so their peak is known
    // `delay` frames later.
    static constexpr int reachBack = 11, reachAhead = 12;
    static constexpr int delay = reachAhead;

    // For each input frame i, the largest magnitude over the channels of the
    // sample `delay` frames before it and of the points that follow it.
    void intervalPeaks (const float* const* input, int frames, float* peaks);

    // The same, the largest over the frames, per channel.
    void channelPeaks (const float* const* input, int frames, float* peaks);

    // The intervals still inside the filters when the signal stops, as if
    // silence followed; the state is left as it was.
    void tailPeaks (float* peaks) const;

    int channels() const noexcept { return channelCount; }

private:
    template <bool perFrame>
    void run (const float* const* input, int frames, float* peaks);

    int channelCount;
    bool longHalf;
    // Per channel: the last reachBack + reachAhead samples, then the piece
    // being measured, so that every point reads one contiguous run.
    std::array<std::vector<float>, maxChannels> work;
};

} // namespace tovorender::deliver
