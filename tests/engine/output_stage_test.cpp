// Auto gain, mix, bypass and the meter values.

#include "Signals.h"

#include <gtest/gtest.h>

#include <random>
#include <tuple>
#include <vector>

using namespace tovotest;

namespace
{
// Every setting that shapes the wet path turned far from neutral.
Parameters extreme()
{
    // Every field that shapes the wet path is set far from its default, so any trace of wet
    // processing in the dry paths would show; Mix and Bypass are left at their defaults for
    // callers to set.
    Parameters p;
    p.inputDb = 18.0;
    p.peakReduction = 100.0;
    p.outputDb = 18.0;
    p.character = 100.0;
    p.sidechainHz = 180.0;
    p.limit = true;
    p.autoGain = true;
    return p;
}

// Swell runs from 0.1 to 1.0 at 0.7 Hz over partials summing to at most 0.87, so the peak stays
// below full scale while the level keeps moving.
double music (long n)
{
    // Deterministic, music-like: a few partials under a slow swell.
    const double swell = 0.55 + 0.45 * std::sin (twoPi * 0.7 * n / fs);
    return swell * (0.5 * std::sin (twoPi * 110.0 * n / fs) + 0.25 * std::sin (twoPi * 440.0 * n / fs + 1.0)
                    + 0.12 * std::sin (twoPi * 2300.0 * n / fs + 2.0));
}

// The same partials, steady.
double steady (long n)
{
    // Without the swell the level is constant, so auto gain can settle to one fixed correction.
    return 0.5 * std::sin (twoPi * 110.0 * n / fs) + 0.25 * std::sin (twoPi * 440.0 * n / fs + 1.0)
           + 0.12 * std::sin (twoPi * 2300.0 * n / fs + 2.0);
}

// from must be below v.size(): if they are equal the divisor is zero.
double meanSquare (const std::vector<double>& v, size_t from)
{
    double s = 0.0;
    for (size_t i = from; i < v.size(); ++i)
        s += v[i] * v[i];
    return s / double (v.size() - from);
}
} // namespace

// Mix 0 and Bypass are the input delayed by exactly the latency, bit for bit,
// whatever the wet path is doing, both when set from the start and once the
// 20 ms ramp towards them has finished.
TEST (OutputStage, DryPathsAreTheInputDelayedBitForBit)
{
    // With viaRamp the engine is prepared wet at full mix and only then switched, so the 20 ms
    // ramp is exercised; otherwise prepare already applies p and setParameters with the same
    // record changes nothing.
    struct Case { const char* name; bool viaRamp; bool bypass; };
    for (const Case c : { Case { "mix0", false, false }, Case { "bypass", false, true },
                          Case { "mix0 ramped", true, false }, Case { "bypass ramped", true, true } })
    {
        Parameters p = extreme();
        if (c.bypass)
            p.bypass = true;
        else
            p.mix = 0.0;

        Engine e;
        e.prepare (fs, c.viaRamp ? extreme() : p);
        e.setParameters (p);

        // Left is uniform noise up to ±1.5, beyond full scale, so exactness is checked for large
        // samples too; right carries the music signal.
        std::mt19937 rng (3);
        std::uniform_real_distribution<double> dist (-1.5, 1.5);
        std::vector<double> inL, inR;
        // 960 frames is the 20 ms ramp at 48 kHz; in the ramped cases frames inside the ramp are
        // skipped.
        const long settled = c.viaRamp ? 960 : 0;
        for (long n = 0; n < 20000; ++n)
        {
            inL.push_back (dist (rng));
            inR.push_back (music (n));
            const Frame f = e.processFrame (inL.back(), inR.back());
            if (n < settled)
                continue;
            // Until latency frames have gone in, the delay still outputs zeros, so 0.0 is
            // expected; ASSERT_EQ demands equality to the last bit.
            const double wantL = n >= Engine::latency ? inL[(size_t) (n - Engine::latency)] : 0.0;
            const double wantR = n >= Engine::latency ? inR[(size_t) (n - Engine::latency)] : 0.0;
            ASSERT_EQ (f.left, wantL) << c.name << " frame " << n;
            ASSERT_EQ (f.right, wantR) << c.name << " frame " << n;
        }
    }
}

TEST (OutputStage, LeavingBypassRampsBackWithoutAJump)
{
    Parameters p;
    Engine on, off;
    p.bypass = true;
    on.prepare (fs, p);
    p.bypass = false;
    off.prepare (fs, p);

    // Both engines hear the same half second of music; the 1e-12 match 960 frames after leaving
    // bypass holds only if the bypassed engine's wet path ran on that input the whole time.
    feed (on, 0, 24000, music);
    feed (off, 0, 24000, music);
    on.setParameters (p);

    double previous = 0.0, largestStep = 0.0;
    for (long n = 24000; n < 24000 + 2000; ++n)
    {
        const double x = music (n);
        const Frame a = on.processFrame (x, x);
        const Frame b = off.processFrame (x, x);
        // The first frame after the switch has no previous sample to measure a step from.
        if (n > 24000)
            largestStep = std::max (largestStep, std::abs (a.left - previous));
        previous = a.left;
        if (n >= 24000 + 960)
        {
            EXPECT_NEAR (a.left, b.left, 1e-12) << "back to the processed signal after 20 ms";
        }
    }
    // A jump between the bypassed and processed signals would show up as a single step above this
    // bound.
    EXPECT_LT (largestStep, 0.05) << "the signal itself moves less than this per sample";
}

TEST (OutputStage, HalfMixIsAnAmplitudeBlend)
{
    Parameters p = extreme();
    // With auto gain off, the three engines differ only in mix, so 50 % must be exactly the mean
    // of the 100 % and 0 % outputs.
    p.autoGain = false;
    Engine wet, dry, half;
    p.mix = 100.0;
    wet.prepare (fs, p);
    p.mix = 0.0;
    dry.prepare (fs, p);
    p.mix = 50.0;
    half.prepare (fs, p);
    for (long n = 0; n < 10000; ++n)
    {
        const double x = music (n);
        const double w = wet.processFrame (x, x).left;
        const double d = dry.processFrame (x, x).left;
        ASSERT_NEAR (half.processFrame (x, x).left, 0.5 * (w + d), 1e-12) << n;
    }
}

TEST (OutputStage, AutoGainMatchesLevelsAndIgnoresInput)
{
    // Runs 14 s of the steady signal and measures only the last 4 s, after the correction has
    // settled; it returns output power over dry input power in dB and passes out the correction.
    auto settledOutput = [] (double inputDb, double& correction)
    {
        Parameters p;
        p.peakReduction = 50.0;
        p.inputDb = inputDb;
        p.outputDb = -12.0; // has no effect with Auto Gain on
        p.autoGain = true;
        Engine e;
        e.prepare (fs, p);
        std::vector<double> in, out;
        feed (e, 0, (long) (14 * fs), steady, [&] (long n, Frame f)
              {
                  if (n >= (long) (10 * fs))
                  {
                      // Output frame n carries input frame n - latency, so the output is compared
                      // with the input from that frame.
                      in.push_back (steady (n - Engine::latency));
                      out.push_back (f.left);
                  }
              });
        correction = Access::autoGainDb (e);
        // 0 dB here means output and dry input have equal RMS.
        return 10.0 * std::log10 (meanSquare (out, 0) / meanSquare (in, 0));
    };

    double c0 = 0.0, c6 = 0.0;
    const double level0 = settledOutput (0.0, c0);
    const double level6 = settledOutput (6.0, c6);
    EXPECT_NEAR (level0, 0.0, 0.1) << "output level follows the dry input";
    EXPECT_NEAR (level6, level0, 0.1) << "six more decibels of Input change nothing";
    EXPECT_GT (c0, 3.0) << "the correction makes up for the gain reduction";
}

TEST (OutputStage, AutoGainCorrectionStopsAt24dB)
{
    Parameters p;
    p.inputDb = -18.0;
    // The dry reference is the raw full-scale sine, while the wet path loses 18 dB at the input
    // plus heavy limiting, so the needed correction is above 24 dB and must stop just under the
    // limit.
    p.peakReduction = 100.0;
    p.limit = true;
    p.autoGain = true;
    Engine e;
    e.prepare (fs, p);
    feed (e, 0, (long) (20 * fs), [] (long n) { return sine (1.0, 1000.0, n); });
    EXPECT_LE (Access::autoGainDb (e), 24.0);
    EXPECT_GT (Access::autoGainDb (e), 23.9);
}

TEST (OutputStage, AutoGainFreezesInSilenceAndCarriesOn)
{
    Parameters p;
    p.peakReduction = 60.0;
    p.autoGain = true;
    Engine e;
    e.prepare (fs, p);
    feed (e, 0, (long) (6 * fs), [] (long n) { return 0.1 * music (n); });
    const double beforeSilence = Access::autoGainDb (e);

    // The frame index restarts at zero, but the input is silent, so the index has no effect.
    feed (e, 0, (long) (6 * fs), [] (long) { return 0.0; });
    const double frozen = Access::autoGainDb (e);
    feed (e, 0, (long) (4 * fs), [] (long) { return 0.0; });
    EXPECT_EQ (Access::autoGainDb (e), frozen) << "no drift while silent";
    EXPECT_NEAR (frozen, beforeSilence, 1.0) << "not driven towards an extreme";

    // Music returns: the correction moves on from where it stood.
    e.processFrame (0.1 * music (0), 0.1 * music (0));
    // A single frame of music may nudge the correction only slightly, so 0.01 dB is enough to show
    // it did not jump.
    EXPECT_NEAR (Access::autoGainDb (e), frozen, 0.01);
}

TEST (OutputStage, MetersRiseInstantlyAndFallWithPointThreeSeconds)
{
    Engine e;
    e.prepare (fs, Parameters {});
    const long stop = (long) fs;
    double lastReduction = 0.0;
    for (long n = 0; n < stop; ++n)
    {
        e.processFrame (sine (0.5, 1000.0, n), 0.0);
        lastReduction = Access::reductionDb (e);
    }
    // After a second of steady sine, the input peak meter holds the sine's amplitude of 0.5.
    EXPECT_NEAR (e.meterInputPeak(), 0.5, 1e-3);
    EXPECT_EQ (e.meterReductionDb(), lastReduction);
    EXPECT_GT (e.meterOutputPeak(), 0.1);

    // The last peak came a quarter period before the stop at most.
    feed (e, 0, (long) (0.3 * fs), [] (long) { return 0.0; });
    // 0.3 s of decay with a 0.3 s time constant leaves e^-1 of the peak: 0.5 × 0.368 ≈ 0.184.
    EXPECT_NEAR (e.meterInputPeak(), 0.5 * std::exp (-1.0), 0.002);

    e.reset();
    EXPECT_EQ (e.meterInputPeak(), 0.0);
    EXPECT_EQ (e.meterOutputPeak(), 0.0);
    EXPECT_EQ (e.meterReductionDb(), 0.0);
}

// How fast the correction moves, not only where it settles: with dry and wet
// in a fixed ratio of 6 dB from the start (Input -6 dB, no reduction, no
// colour), the correction follows 6 * (1 - exp(-t / 2 s)).
TEST (OutputStage, AutoGainCorrectionMovesWithATwoSecondTimeConstant)
{
    for (const Path path : { Path::frame, Path::block })
    {
        Parameters p = params (0.0);
        p.inputDb = -6.0;
        p.character = 0.0;
        p.autoGain = true;
        Engine e;
        e.prepare (fs, p);

        // at counts the frames already run, so each checkpoint carries on the same stream; from
        // 0.25 s to 0.5 s that is 12000 more frames.
        long at = 0;
        for (const double seconds : { 0.25, 0.5, 1.0, 2.0, 4.0, 8.0 })
        {
            const long until = (long) (seconds * fs);
            run (e, path, at, until - at, [] (long n) { return sine (0.5, 1000.0, n); });
            at = until;
            // The correction starts once the dry signal arrives, one latency in.
            const double want = 6.0 * (1.0 - std::exp (-double (until - Engine::latency) / (2.0 * fs)));
            EXPECT_NEAR (Access::autoGainDb (e), want, 0.01) << name (path) << " after " << seconds << " s";
        }
    }
}

// Mix below 100 % stays in force while Bypass fades the wet share out and in:
// out = dry + mix * (1 - bypass) * (wet - dry), with bypass ramping linearly
// over 960 frames each way.
TEST (OutputStage, MixBlendsThroughBypassRamps)
{
    // The 6912 frames between the switches leave the 960-frame ramp time to finish before bypass
    // is released.
    const long bypassOn = 5120, bypassOff = 12032, frames = 16000;
    auto bypassAt = [&] (long n)
    {
        if (n < bypassOn)
            return 0.0;
        if (n < bypassOff)
            return std::min (1.0, double (n - bypassOn + 1) / 960.0);
        return std::max (0.0, 1.0 - double (n - bypassOff + 1) / 960.0);
    };

    for (const double mix : { 50.0, 20.0 })
        for (const Path path : { Path::frame, Path::block })
        {
            Parameters p = extreme();
            p.autoGain = false;
            Engine wet, blend;
            wet.prepare (fs, p);
            p.mix = mix;
            blend.prepare (fs, p);

            std::vector<Frame> wetOut, out;
            // Only blend has its bypass switched between segments; wet runs unbypassed throughout
            // as the wet reference.
            for (const auto& [from, to, bypass] : { std::tuple { 0L, bypassOn, false },
                                                    std::tuple { bypassOn, bypassOff, true },
                                                    std::tuple { bypassOff, frames, false } })
            {
                p.bypass = bypass;
                blend.setParameters (p);
                const auto w = run (wet, path, from, to - from, music);
                const auto o = run (blend, path, from, to - from, music);
                wetOut.insert (wetOut.end(), w.begin(), w.end());
                out.insert (out.end(), o.begin(), o.end());
            }

            for (long n = Engine::latency; n < frames; ++n)
            {
                const double dry = music (n - Engine::latency);
                // Example: at Mix 50 with bypass halfway through its ramp, the output is dry + 0.5
                // × 0.5 × (wet - dry), a quarter of the way to wet.
                const double want = dry + mix * 0.01 * (1.0 - bypassAt (n)) * (wetOut[(size_t) n].left - dry);
                ASSERT_NEAR (out[(size_t) n].left, want, 1e-12) << name (path) << ", Mix " << mix << ", frame " << n;
            }
        }
}
