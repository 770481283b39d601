// The detector, static curve and gain cell, against reference figures for a
// 48 kHz 1 kHz sine at Input 0 dB and Sidechain HPF 60 Hz unless stated.

#include "Signals.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

using namespace tovotest;

namespace
{
double settledReduction (const Parameters& p, double peakDb, double hz = 1000.0, double seconds = 10.0)
{
    Engine e;
    e.prepare (fs, p);
    const double peak = dbToGain (peakDb);
    feed (e, 0, (long) (seconds * fs), [&] (long n) { return sine (peak, hz, n); });
    return Access::reductionDb (e);
}
// Character 0, so the wet path is the gain stage between the filters alone.
Engine colourless (Parameters p)
{
    p.character = 0.0;
    Engine e;
    e.prepare (fs, p);
    return e;
}
} // namespace

struct SettledCase
{
    const char* name;
    double peakReduction;
    bool limit;
    double levelDb;
    double hz;
    double sidechainHz;
    double expectedDb;
};

// A failing case names itself in words, not as a dump of its bytes.
void PrintTo (const SettledCase& c, std::ostream* os)
{
    *os << c.name << " (peak reduction " << c.peakReduction << (c.limit ? ", limit" : ", compress") << ", "
        << c.levelDb << " dB at " << c.hz << " Hz, sidechain " << c.sidechainHz << " Hz)";
}

class SettledReduction : public ::testing::TestWithParam<SettledCase> {};

TEST_P (SettledReduction, MatchesReference)
{
    const SettledCase& c = GetParam();
    Parameters p = params (c.peakReduction, c.limit);
    p.sidechainHz = c.sidechainHz;
    EXPECT_NEAR (settledReduction (p, c.levelDb, c.hz), c.expectedDb, 0.02);
}

INSTANTIATE_TEST_SUITE_P (Engine, SettledReduction, ::testing::Values (
    SettledCase { "pr25_compress", 25, false, 0, 1000, 60, 12.14 },
    SettledCase { "pr25_limit", 25, true, 0, 1000, 60, 16.34 },
    SettledCase { "pr50_compress", 50, false, 0, 1000, 60, 20.67 },
    SettledCase { "pr50_limit", 50, true, 0, 1000, 60, 26.53 },
    SettledCase { "pr100_compress", 100, false, 0, 1000, 60, 37.81 },
    SettledCase { "pr100_limit", 100, true, 0, 1000, 60, 47.66 },
    SettledCase { "minus12dB", 25, false, -12, 1000, 60, 4.42 },
    SettledCase { "at_threshold", 25, false, -18, 1000, 60, 1.34 },
    SettledCase { "pr4_fades", 4, false, 0, 1000, 60, 4.57 },
    SettledCase { "pr5_full", 5, false, 0, 1000, 60, 5.84 },
    SettledCase { "hpf20_50Hz", 25, false, 0, 50, 20, 11.98 },
    SettledCase { "hpf60_50Hz", 25, false, 0, 50, 60, 9.72 },
    SettledCase { "hpf180_50Hz", 25, false, 0, 50, 180, 4.87 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (GainComputer, NoReductionBelowTheKneeOrAtPeakReductionZero)
{
    EXPECT_EQ (settledReduction (params (25.0), -24.0, 1000.0, 3.0), 0.0);
    EXPECT_EQ (settledReduction (params (0.0), 0.0, 1000.0, 3.0), 0.0);
    EXPECT_EQ (settledReduction (params (0.0, true), 6.0, 1000.0, 3.0), 0.0);
}

TEST (GainComputer, AttackAndProgramDependentRelease)
{
    Engine e;
    e.prepare (fs, params (25.0));

    struct Mark { double seconds, db, tolerance; };
    const Mark attack[] = { { 0.005, 9.1, 0.15 }, { 0.1, 12.1, 0.15 } };
    const Mark release[] = { { 0.05, 7.3, 0.15 }, { 0.1, 4.5, 0.15 }, { 0.5, 1.9, 0.1 },
                             { 1.0, 1.4, 0.1 },   { 2.0, 0.76, 0.05 }, { 4.0, 0.30, 0.03 } };

    const long on = (long) (5.0 * fs);
    std::vector<double> gr;
    gr.reserve ((size_t) (10 * fs));
    feed (e, 0, (long) (10.0 * fs), [&] (long n) { return n < on ? sine (1.0, 1000.0, n) : 0.0; },
          [&] (long, Frame) { gr.push_back (Access::reductionDb (e)); });

    auto at = [&] (long n) { return gr[(size_t) n - 1]; };
    for (const auto& m : attack)
        EXPECT_NEAR (at ((long) (m.seconds * fs)), m.db, m.tolerance) << "attack " << m.seconds;

    double peak = 0.0;
    long peakAt = 0;
    for (long n = 0; n < (long) (0.1 * fs); ++n)
        if (gr[(size_t) n] > peak)
            peak = gr[(size_t) n], peakAt = n;
    EXPECT_NEAR (peak, 16.0, 0.3);
    EXPECT_NEAR (peakAt / fs, 0.020, 0.004);

    for (const auto& m : release)
        EXPECT_NEAR (at (on + (long) (m.seconds * fs)), m.db, m.tolerance) << "release " << m.seconds;
}

TEST (GainComputer, InputGainActsBeforeTheDetector)
{
    Parameters boosted = params (25.0);
    boosted.inputDb = 6.0;
    EXPECT_NEAR (settledReduction (boosted, -6.0, 1000.0, 3.0),
                 settledReduction (params (25.0), -6.0 + 6.0, 1000.0, 3.0), 0.02);
    // Exactly as a louder source: same detector input to the last bit of the gain.
    Parameters exact = params (25.0);
    exact.inputDb = 6.0;
    Engine a, b;
    a.prepare (fs, exact);
    b.prepare (fs, params (25.0));
    const double g = Access::dbToGain (6.0);
    for (long n = 0; n < 20000; ++n)
    {
        a.processFrame (sine (0.5, 1000.0, n), sine (0.5, 1000.0, n));
        b.processFrame (sine (0.5, 1000.0, n) * g, sine (0.5, 1000.0, n) * g);
    }
    EXPECT_NEAR (Access::reductionDb (a), Access::reductionDb (b), 1e-9);
}

TEST (GainComputer, GainDelayStartsAtUnity)
{
    // For 56 frames after a reset the gain stage applies unity gain whatever
    // the detector computes: the wet output equals a run without reduction.
    Engine a = colourless (params (100.0, true));
    Engine b = colourless (params (0.0));
    for (long n = 0; n < 56; ++n)
    {
        const double x = sine (1.0, 1000.0, n);
        ASSERT_EQ (a.processFrame (x, x).left, b.processFrame (x, x).left) << n;
    }
    EXPECT_GT (Access::reductionDb (a), 0.0);
}

TEST (GainComputer, ReductionMeetsTheAudioItWasComputedFrom)
{
    // During the attack the gain falls fast; output frame k + 112 must carry
    // input frame k scaled by the gain computed at frame k, not a neighbour's.
    Engine a = colourless (params (100.0, true));
    Engine b = colourless (params (0.0));
    const long frames = 3000;
    std::vector<double> gain, outA, outB;
    for (long n = 0; n < frames; ++n)
    {
        const double x = sine (1.0, 1000.0, n);
        outA.push_back (a.processFrame (x, x).left);
        outB.push_back (b.processFrame (x, x).left);
        gain.push_back (Access::dbToGain (-Access::reductionDb (a)));
    }

    auto error = [&] (long shift)
    {
        double sum = 0.0;
        for (long k = 200; k < frames - 200; ++k)
        {
            const double e = outA[(size_t) (k + 112)] - outB[(size_t) (k + 112)] * gain[(size_t) (k + shift)];
            sum += e * e;
        }
        return sum;
    };
    // The best fit is the gain of the very same frame.
    const double aligned = error (0);
    for (long shift : { -8, -4, -2, -1, 1, 2, 4, 8 })
        EXPECT_LT (aligned, error (shift)) << "shift " << shift;
}

TEST (GainComputer, NonFiniteAndHugeSamplesStayContained)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    // NaN on the left behaves as silence on the left; the right is untouched.
    Engine a, b;
    a.prepare (fs, params());
    b.prepare (fs, params());
    for (long n = 0; n < 5000; ++n)
    {
        const double r = sine (0.7, 300.0, n);
        const Frame fa = a.processFrame (n % 7 == 0 ? nan : 0.0, r);
        const Frame fb = b.processFrame (0.0, r);
        ASSERT_EQ (fa.left, fb.left);
        ASSERT_EQ (fa.right, fb.right);
    }

    // Infinities and enormous values are clamped; nothing non-finite escapes.
    Engine c;
    c.prepare (fs, params (100.0));
    const double wild[] = { inf, -inf, 1e300, -1e300, nan, 1e-320, 129.0 };
    for (long n = 0; n < 20000; ++n)
    {
        const Frame f = c.processFrame (wild[n % 7], wild[(n + 3) % 7]);
        ASSERT_TRUE (std::isfinite (f.left) && std::isfinite (f.right)) << n;
    }
    EXPECT_LE (Access::reductionDb (c), 48.0);
    EXPECT_EQ (c.meterInputPeak(), 128.0);
}
