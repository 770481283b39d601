#pragma once

// A true-peak limiter for delivery: a static gain, then every inter-sample
// peak (ITU-R BS.1770-4 Annex 2, 4x) held at or below a ceiling. It looks
// ahead so the gain is already down when a peak arrives, and delays the
// signal by latencyFrames(), which the caller compensates as it does the
// plug-in's latency. Where the ceiling is never reached the output is the
// input times the gain, bit for bit.

#include "TruePeak.h"

#include <cstdint>
#include <vector>

namespace tovorender::deliver
{

class TruePeakLimiter
{
public:
    TruePeakLimiter (int channels, double sampleRate, double ceilingDbtp, double gainDb);

    // `frames` frames in, as many out: output frame i is input frame
    // i - latencyFrames() (silence before the first). Input and output may
    // be the same buffers.
    void process (const float* const* input, float* const* output, int frames);

    int latencyFrames() const noexcept { return delay; }
    float gain() const noexcept { return staticGain; } // what multiplies the input

    // The limiting so far, beyond the static gain: deepest in dB (0 or
    // more) and the frames it touched.
    double deepestReductionDb() const noexcept;
    std::int64_t limitedFrames() const noexcept { return limited; }

    // The share of the output's energy that came through the limiter while
    // it held the gain down: more gain leaves much of that part where it is
    // (its peaks stay at the ceiling), so it tells how much of a further
    // gain the limiter would take (GainSearch::settle).
    double limitedShare() const noexcept { return outputEnergy > 0.0 ? limitedEnergy / outputEnergy : 0.0; }

private:
    double envelope (double minimum, bool quiet) noexcept;
    void updateRelease() noexcept;

    int channelCount;
    float staticGain;
    double threshold; // the ceiling, less a margin for rounding
    int attack;       // frames over which the gain comes down
    int window;       // frames a requirement holds: the attack and the interpolator's reach
    int delay;

    // Release: fast after a lone transient, so it leaves no hole; slower
    // where the limiter works often (syllables, beats), and held through
    // pauses, so the gain does not swing back up between them. How often is
    // a one-second average of whether a requirement is in the window.
    static constexpr int rateUpdateFrames = 32;
    double sampleRate, densityKeep, levelDecay, quietLevel, maxRise, riseMargin, logRiseMargin;
    double density = 0.0, busy = 0.0;
    double releaseRate = 0.0; // of the log gain, a frame
    int framesToRateUpdate = 0, engagedFrames = 0;

    TruePeakInterpolator interpolator;
    std::vector<float> scratch[maxChannels], peaks;
    std::vector<float> line[maxChannels]; // the delayed signal, a ring
    std::size_t lineMask = 0;
    std::int64_t position = 0; // input frames so far

    // Requirements below 1 in the window, rising from the front: its front
    // is the window's minimum.
    struct Requirement
    {
        double gain;
        std::int64_t at;
    };
    std::vector<Requirement> queue;
    std::size_t queueFront = 0, queueSize = 0;

    // The envelope, as a gain and as its logarithm, both kept so that
    // neither needs converting every frame.
    double env = 1.0, logEnv = 0.0;
    double loggedGain = 1.0, loggedLog = 0.0; // the last logarithm taken
    double level = 0.0; // the peaks, decaying
    // The attack's moving average of the envelope.
    std::vector<double> recent;
    std::size_t recentAt = 0;
    double recentSum;
    int recentBelowOne = 0;

    double deepest = 1.0;
    std::int64_t limited = 0;
    double outputEnergy = 0.0, limitedEnergy = 0.0;
};

} // namespace tovorender::deliver
