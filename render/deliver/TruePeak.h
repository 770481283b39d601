#pragma once

// True peak per ITU-R BS.1770-4 Annex 2: each channel interpolated 4x by the
// standard's 48-tap filter, the magnitudes of the interpolated points and of
// the samples themselves.

#include <array>
#include <vector>

namespace tovorender::deliver
{

constexpr int maxChannels = 2;

class TruePeakInterpolator
{
public:
    explicit TruePeakInterpolator (int channels);

    // The standard's filter delays by 5.875 samples; its four points fall
    // between the sample `delay` frames back and the one after it.
    static constexpr int delay = 6;
    static constexpr int taps = 12; // per phase

    // For each input frame i, the largest magnitude over the channels of the
    // four interpolated points and the sample of the interval that starts
    // `delay` frames before it.
    void intervalPeaks (const float* const* input, int frames, float* peaks);

    // The same, the largest over the frames, per channel.
    void channelPeaks (const float* const* input, int frames, float* peaks);

    // The intervals still inside the filter when the signal stops, as if
    // silence followed; the state is left as it was.
    void tailPeaks (float* peaks) const;

    int channels() const noexcept { return channelCount; }

private:
    template <bool perFrame>
    void run (const float* const* input, int frames, float* peaks);

    int channelCount;
    // Per channel: the last taps - 1 samples, then the piece being measured,
    // so that every point reads one contiguous run.
    std::array<std::vector<float>, maxChannels> work;
};

} // namespace tovorender::deliver
