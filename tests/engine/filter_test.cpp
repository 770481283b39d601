// The oversampling filter and the 4x section around it.

#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <random>
#include <vector>

using namespace tovotest;

namespace
{
// Magnitude response in dB at a frequency given as a fraction of the base
// rate; the filter runs at four times that rate.
double responseDb (const double* taps, double fraction)
{
    const double w = twoPi * fraction / 4.0;
    std::complex<double> h = 0.0;
    for (int n = 0; n < Access::tapCount; ++n)
        h += taps[n] * std::polar (1.0, -w * n);
    return 20.0 * std::log10 (std::abs (h));
}
} // namespace

TEST (Filter, TapsAreSymmetricNormalisedKaiserLowPass)
{
    const Engine e;
    const double* t = Access::taps (e);

    EXPECT_NEAR (t[224], 0.2369990, 5e-7);
    EXPECT_NEAR (t[0], -5.2e-7, 0.1e-7);
    double sum = 0.0;
    for (int i = 0; i < Access::tapCount; ++i)
    {
        EXPECT_NEAR (t[i], t[Access::tapCount - 1 - i], 1e-18) << "tap " << i;
        sum += t[i];
    }
    EXPECT_NEAR (sum, 1.0, 1e-14);
}

TEST (Filter, ResponseMeetsItsPassbandTransitionAndStopband)
{
    const Engine e;
    const double* t = Access::taps (e);

    for (double f = 0.0; f <= 0.44; f += 0.005)
        EXPECT_LT (std::abs (responseDb (t, f)), 0.0003) << "at " << f;
    for (double f = 0.44; f <= 0.45; f += 0.001)
        EXPECT_LT (std::abs (responseDb (t, f)), 0.0012) << "at " << f;

    EXPECT_NEAR (responseDb (t, 0.47), -3.3, 0.1);
    EXPECT_NEAR (responseDb (t, 0.474), -6.0, 0.1);

    for (double f = 0.5; f <= 2.0; f += 0.0007)
        EXPECT_LT (responseDb (t, f), -86.0) << "at " << f;
}

TEST (Section, ImpulsePeaksExactly112FramesLater)
{
    Engine e;
    Access::Channel& c = Access::channel (e, 0);

    std::vector<double> out;
    for (int k = 0; k < 240; ++k)
        out.push_back (Access::passThroughSection (e, c, k == 0 ? 1.0 : 0.0));

    const auto peak = std::max_element (out.begin(), out.end()) - out.begin();
    EXPECT_EQ (peak, Engine::latency);
    EXPECT_NEAR (out[112], 0.939, 0.0005);
    EXPECT_NEAR (out[111], 0.061, 0.0005);
    EXPECT_DOUBLE_EQ (out[111], out[113]);
    // Linear phase: symmetric about the peak, and gone once it has left both rings.
    for (int k = 1; k <= 112; ++k)
        EXPECT_NEAR (out[(size_t) (112 - k)], out[(size_t) (112 + k)], 1e-15) << k;
    for (size_t k = 225; k < out.size(); ++k)
        EXPECT_EQ (out[k], 0.0) << k;
}

TEST (Section, HighSinePassesDelayedAndBarelyAttenuated)
{
    Engine e;
    Access::Channel& c = Access::channel (e, 1);
    const double f = 0.45 * fs;

    double worst = 0.0;
    for (long n = 0; n < 4000; ++n)
    {
        const double y = Access::passThroughSection (e, c, sine (1.0, f, n));
        if (n >= 1000)
            worst = std::max (worst, std::abs (y - sine (dbToGain (-0.0024), f, n - Engine::latency)));
    }
    EXPECT_LT (worst, 2e-5);
}

// The engine's kernels read the doubled rings as contiguous runs, with folded
// taps and several accumulators. The plain building blocks walk the rings one
// tap at a time, exactly as the section is defined; run on a copy of the live
// channel, they must give every 4x sample the kernels wrote and the output.
TEST (Section, FastKernelsMatchThePlainBuildingBlocks)
{
    Engine e;
    Access::Channel& c = Access::channel (e, 0);

    std::mt19937 rng (7);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);

    for (int frame = 0; frame < 2000; ++frame)
    {
        const double x = dist (rng);

        Access::Channel plain = c;
        const int first = plain.downIndex;
        plain.upHistory[plain.upIndex] = x;
        double phase[4];
        for (int p = 0; p < 4; ++p)
            phase[p] = Access::interpolate (e, plain, p);
        plain.downHistory[first] = phase[0];
        const double expected = Access::decimate (e, plain);

        ASSERT_NEAR (Access::passThroughSection (e, c, x), expected, 1e-12) << "frame " << frame;
        for (int p = 0; p < 4; ++p)
            ASSERT_NEAR (c.downHistory[(first + p) % Access::tapCount], phase[p], 1e-12)
                << "frame " << frame << ", phase " << p;
    }

    EXPECT_EQ (Access::interpolate (e, c, Access::tapCount), 0.0);
}
