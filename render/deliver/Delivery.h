#pragma once

// Delivery to a loudness target under a true-peak ceiling, in passes the
// renderer drives block by block without holding a file:
//
//   1. measure: the processed signal through a LoudnessAnalyser;
//   2. deliver: a DeliveryPass at search.gainDb() (gain, limiter, output
//      measured); search.settle (pass.measured().summary(),
//      pass.limiting().limitedShare()) says whether that output is the one
//      to keep or whether to run the pass again at a corrected gain (the
//      limiter took loudness the gain must make up). The processed signal
//      is read again for each pass: re-run the processor (it is
//      deterministic) or read it back from a spool file.

#include "Limiter.h"
#include "Loudness.h"

#include <cmath>
#include <optional>
#include <string_view>

namespace tovorender::deliver
{

struct Target
{
    double loudnessLufs;
    double truePeakDbtp;
};

constexpr double defaultTruePeakDbtp = -1.0;

// podcast, ebu, atsc, streaming (any case); none for another name.
std::optional<Target> namedTarget (std::string_view name);

// How close to the target a delivered file must measure. Under the 0.1 LU
// promised, so that another meter's reading is within it too.
constexpr double loudnessToleranceLu = 0.03;

// The gain and limiter of one delivery pass, with the limiter's delay taken
// out: every input frame gives one output frame, aligned, and finish()
// gives the last ones. The output is measured on the way.
class DeliveryPass
{
public:
    // `measure`: what the output's analyser measures (a renderer that
    // measures the written file itself needs only its integrated loudness).
    DeliveryPass (int channels, double sampleRate, Target target, double gainDb, LoudnessAnalyser::Options measure = {});

    // Writes as many frames as it is given, less those still in the
    // limiter's delay at the start; returns how many.
    int process (const float* const* input, float* const* output, int frames);

    // The frames still held: latencyFrames() of them, fewer if the input was
    // shorter. `output` holds at least latencyFrames() frames per channel.
    int finish (float* const* output);

    int latencyFrames() const noexcept { return limiter.latencyFrames(); }
    const TruePeakLimiter& limiting() const noexcept { return limiter; }
    const LoudnessAnalyser& measured() const noexcept { return meter; }

private:
    TruePeakLimiter limiter;
    LoudnessAnalyser meter;
    std::int64_t framesIn = 0;
};

// Finds the gain whose limited output meets the target: the static gain to
// the target first, then, from what each pass measured, a secant step.
class GainSearch
{
public:
    GainSearch (Target target, const LoudnessSummary& processed);

    // False for a signal with no integrated loudness (too short or too
    // quiet): it gets no gain (the ceiling is still held), and a warning.
    bool measurable() const noexcept { return firstGainDb.has_value(); }

    // The gain for the next pass.
    double gainDb() const noexcept { return nextGainDb; }

    enum class Verdict
    {
        keep,  // this pass's output is the delivery
        again, // run another pass at gainDb()
    };
    // `limitedShare`: the limiter's (TruePeakLimiter::limitedShare), which
    // tells how much of a further gain the limiter would take.
    Verdict settle (const LoudnessSummary& output, double limitedShare = 0.0);

    int passes() const noexcept { return passCount; }
    // Where the kept pass landed against the target (0 when unmeasurable).
    double missLu() const noexcept { return lastMissLu; }
    bool onTarget() const noexcept { return std::abs (lastMissLu) <= loudnessToleranceLu; }

    // The static gain alone to the target, before any limiting.
    static std::optional<double> staticGainDb (Target target, double integratedLufs);

private:
    Target target;
    std::optional<double> firstGainDb;
    double nextGainDb = 0.0;
    int passCount = 0;
    double lastMissLu = 0.0;
    // The passes so far: gain and the loudness it gave.
    double previousGainDb = 0.0, previousLufs = 0.0;
    double bestGainDb = 0.0, bestMissLu = 0.0;
    bool rerunningBest = false;
};

} // namespace tovorender::deliver
