#pragma once

// Loudness per ITU-R BS.1770-4 and EBU R128, fed block by block in bounded
// memory: integrated loudness (gated), the largest momentary (400 ms) and
// short-term (3 s) loudness, the loudness range per EBU Tech 3342 and the
// true peak. Mono and stereo, any rate from 8 to 384 kHz.

#include "TruePeak.h"

#include <cstdint>
#include <vector>

namespace tovorender::deliver
{

struct LoudnessSummary
{
    // -inf where nothing could be measured: every block gated (silence, or
    // shorter than 400 ms), no full 400 ms or 3 s window, no signal at all.
    double integratedLufs;
    double momentaryMaxLufs;
    double shortTermMaxLufs;
    double loudnessRangeLu; // 0 without short-term windows above the gates
    double truePeakDbtp;    // never below the sample peak; NaN when not measured
    std::int64_t frames;
};

// Gated measurements kept as histograms (0.01 LU wide bins holding a count
// and the sum of their blocks' energies), so memory does not grow with the
// signal, and the gated means stay exact except in the one bin the
// relative gate cuts.
class GatedHistogram
{
public:
    GatedHistogram();

    void add (double energy); // blocks under the absolute gate are left out
    std::int64_t blocks() const noexcept { return total; }

    // The mean loudness of the blocks within `relativeGateLu` of the mean of
    // all (-10 LU for integrated loudness); -inf without blocks.
    double gatedLoudness (double relativeGateLu) const noexcept;

    // EBU Tech 3342: the spread between the 10th and 95th percentiles of the
    // blocks within 20 LU of their mean; 0 without blocks.
    double loudnessRange() const noexcept;

private:
    struct Bin
    {
        std::int64_t count = 0;
        double energy = 0.0;
    };
    std::size_t firstAtOrAbove (double relativeGateLu) const noexcept;

    std::vector<Bin> bins;
    std::int64_t total = 0;
    double energySum = 0.0;
};

class LoudnessAnalyser
{
public:
    struct Options
    {
        // Without it the analyser costs less (a pass that only needs the
        // integrated loudness).
        bool truePeak = true;
        // The loudness range takes a short-term loudness every this many
        // 100 ms steps: 1 as EBU Tech 3342 asks (10 a second or more); 10
        // reads as libebur128 does (one a second).
        int rangeStep = 1;
    };

    LoudnessAnalyser (int channels, double sampleRate);
    LoudnessAnalyser (int channels, double sampleRate, Options options);

    // `frames` frames, one pointer per channel.
    void add (const float* const* channels, int frames);

    double integratedLufs() const noexcept;
    double truePeakDbtp() const noexcept;
    LoudnessSummary summary() const;

    int channels() const noexcept { return channelCount; }
    double sampleRate() const noexcept { return rate; }

private:
    void filter (const float* const* input, int frames);
    void endSegment();

    struct Biquad
    {
        double b0, b1, b2, a1, a2;
    };

    int channelCount;
    double rate;
    bool measureTruePeak;
    int rangeStep;
    int segmentFrames; // 100 ms: blocks and windows advance by this
    int framesInSegment = 0;
    Biquad shelf {}, highPass {};
    // Per channel: input, shelf and high-pass outputs one and two frames back.
    double state[6][maxChannels] {};
    double segmentEnergy = 0.0;
    static constexpr int shortTermSegments = 30, momentarySegments = 4;
    double recentSegments[shortTermSegments] {}; // a ring
    std::int64_t segments = 0;
    double momentaryMax = 0.0, shortTermMax = 0.0; // energies
    GatedHistogram blocks, shortTerms;
    TruePeakInterpolator interpolator;
    float truePeaks[maxChannels] {};
    std::int64_t frameCount = 0;
};

double energyToLufs (double energy) noexcept;

} // namespace tovorender::deliver
