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
    for (int n = 0; n < Engine::tapCount; ++n)
        h += taps[n] * std::polar (1.0, -w * n);
    return 20.0 * std::log10 (std::abs (h));
}
} // namespace

TEST (Filter, TapsAreSymmetricNormalisedKaiserLowPass)
{
    const Engine e;
    const double* t = e.getTaps();

    EXPECT_NEAR (t[224], 0.2369990, 5e-7);
    EXPECT_NEAR (t[0], -5.2e-7, 0.1e-7);
    double sum = 0.0;
    for (int i = 0; i < Engine::tapCount; ++i)
    {
        EXPECT_NEAR (t[i], t[Engine::tapCount - 1 - i], 1e-18) << "tap " << i;
        sum += t[i];
    }
    EXPECT_NEAR (sum, 1.0, 1e-14);
}

TEST (Filter, ResponseMeetsItsPassbandTransitionAndStopband)
{
    const Engine e;
    const double* t = e.getTaps();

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
    Engine::Channel& c = e.channel (0);

    std::vector<double> out;
    for (int k = 0; k < 240; ++k)
        out.push_back (e.passThroughSection (c, k == 0 ? 1.0 : 0.0));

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
    Engine::Channel& c = e.channel (1);
    const double f = 0.45 * fs;

    double worst = 0.0;
    for (long n = 0; n < 4000; ++n)
    {
        const double y = e.passThroughSection (c, sine (1.0, f, n));
        if (n >= 1000)
            worst = std::max (worst, std::abs (y - sine (dbToGain (-0.0024), f, n - Engine::latency)));
    }
    EXPECT_LT (worst, 2e-5);
}

// The engine reads its rings as contiguous runs with several accumulators;
// a plain ring walk in the textbook order must give the same samples.
TEST (Section, FastKernelsMatchAPlainRingWalk)
{
    Engine e;
    Engine::Channel& c = e.channel (0);
    const double* taps = e.getTaps();

    std::vector<double> up (Engine::upLength, 0.0), down (Engine::tapCount, 0.0);
    int upIndex = 0, downIndex = 0;

    std::mt19937 rng (7);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);

    for (int frame = 0; frame < 2000; ++frame)
    {
        const double x = dist (rng);
        up[(size_t) upIndex] = x;

        double phase[4], magnitude[4];
        for (int p = 0; p < 4; ++p)
        {
            double s = 0.0, m = 0.0;
            int slot = upIndex;
            for (int k = p; k < Engine::tapCount; k += 4)
            {
                s += taps[k] * up[(size_t) slot];
                m += std::abs (taps[k] * up[(size_t) slot]);
                slot = slot == 0 ? Engine::upLength - 1 : slot - 1;
            }
            phase[p] = 4.0 * s;
            magnitude[p] = 4.0 * m;
        }

        auto decimate = [&] (double& magnitudeOut)
        {
            double s = 0.0, m = 0.0;
            int slot = downIndex;
            for (int k = 0; k < Engine::tapCount; ++k)
            {
                s += taps[k] * down[(size_t) slot];
                m += std::abs (taps[k] * down[(size_t) slot]);
                slot = slot == 0 ? Engine::tapCount - 1 : slot - 1;
            }
            magnitudeOut = m;
            return s;
        };

        down[(size_t) downIndex] = phase[0];
        double m = 0.0;
        const double expected = decimate (m);
        for (int p = 1; p < 4; ++p)
        {
            downIndex = (downIndex + 1) % Engine::tapCount;
            down[(size_t) downIndex] = phase[p];
        }
        upIndex = (upIndex + 1) % Engine::upLength;
        downIndex = (downIndex + 1) % Engine::tapCount;

        const double got = e.passThroughSection (c, x);
        ASSERT_NEAR (got, expected, 1e-12 * (m + magnitude[0])) << "frame " << frame;
    }
}
