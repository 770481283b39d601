// Input guard, knee and colour stages: the pure building blocks.

#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <random>

using namespace tovotest;

TEST (Conditioning, FiniteInputRepairsNonFiniteAndClamps)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct { double in, out; } cases[] = {
        { std::numeric_limits<double>::quiet_NaN(), 0.0 }, { inf, 0.0 }, { -inf, 0.0 },
        { 1000.0, 128.0 }, { -1000.0, -128.0 }, { 0.25, 0.25 }, { -128.0, -128.0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Access::finiteInput (c.in), c.out) << c.in;
}

TEST (Conditioning, SoftPositiveIsAQuadraticKnee)
{
    const struct { double x, out; } cases[] = {
        { -100.0, 0.0 }, { -6.0, 0.0 }, { 0.0, 1.5 }, { 6.0, 6.0 }, { 10.0, 10.0 }, { -3.0, 9.0 / 24.0 },
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (Access::softPositive (c.x, 12.0), c.out) << c.x;

    // Continuous slope at both joins.
    const double h = 1e-6;
    EXPECT_NEAR ((Access::softPositive (6.0, 12.0) - Access::softPositive (6.0 - h, 12.0)) / h, 1.0, 1e-5);
    EXPECT_NEAR ((Access::softPositive (-6.0 + h, 12.0) - Access::softPositive (-6.0, 12.0)) / h, 0.0, 1e-5);
}

namespace
{
// One frame of the engine's colour stages, with the same 4x sample in all four
// phases; the channel carries the input stage's low-pass.
std::array<double, 4> colourFrame (const Engine& e, Access::Channel& c, double x, double amount, double gain = 1.0)
{
    const double phases[4] = { x, x, x, x };
    std::array<double, 4> out {};
    Access::colourStages (e, c, phases, gain, amount, out.data());
    return out;
}

// The colour stages as their formulas read: one low-pass step per 4x sample,
// square roots and divisions. The engine's stages are held to this.
struct ColourReference
{
    double pole;
    double low = 0.0;

    double sample (double x, double gain, double amount)
    {
        const double next = pole * low + (1.0 - pole) * x;
        low = std::abs (next) < 1e-24 ? 0.0 : next;
        const double v = 1.4 * x + 0.12 * low;
        const double g = (x + (v / std::sqrt (v * v + 1.0) - v) * (0.14 * amount) / 1.4) * gain;
        if (amount == 0.0)
            return g;
        const double bias = 0.16 * amount;
        const double offset = bias / std::sqrt (1.0 + bias * bias);
        const double scale = std::pow (1.0 + bias * bias, 1.5) / (1.6 * amount + 0.45);
        const double q = (1.6 * amount + 0.45) * g + bias;
        return g + amount * (scale * (q / std::sqrt (q * q + 1.0) - offset) - g);
    }
};
} // namespace

TEST (Conditioning, ColourStagesAreIdentityAtZeroAndPassZero)
{
    Engine e;
    Access::Channel& c = Access::channel (e, 0);

    // Character 0: both stages pass the gained signal exactly, and the input
    // stage's low-pass keeps running.
    for (double x : { -1.5, -0.3, 0.0, 0.7, 2.0 })
        for (double out : colourFrame (e, c, x, 0.0, 0.5))
            EXPECT_EQ (out, x * 0.5) << x;
    EXPECT_GT (c.colorLow, 0.0) << "the low-pass keeps running at Character 0";

    // Full Character: silence stays exactly silent.
    c.colorLow = 0.0;
    for (double out : colourFrame (e, c, 0.0, 1.0))
        EXPECT_EQ (out, 0.0);
    // Slope one at zero: small signals pass almost untouched.
    for (double out : colourFrame (e, c, 1e-4, 1.0))
        EXPECT_NEAR (out, 1e-4, 1e-8);
    // Asymmetric: positive and negative peaks are shaped differently.
    c.colorLow = 0.0;
    const double positive = colourFrame (e, c, 0.8, 1.0)[0];
    c.colorLow = 0.0;
    EXPECT_NE (positive, -colourFrame (e, c, -0.8, 1.0)[0]);
    c.colorLow = 0.0;
    EXPECT_LT (std::abs (colourFrame (e, c, 0.9, 1.0)[0]), 0.9) << "peaks are softly flattened";
}

// The engine computes the saturations from a single-precision guess and takes
// the low-pass a frame at a time; on a long stream with loud, quiet and
// huge samples it stays within 1e-12 of the formulas, relative to the sample.
TEST (Conditioning, ColourStagesFollowTheirFormulasWithin1e12)
{
    std::mt19937 rng (5);
    std::uniform_real_distribution<double> u (-1.0, 1.0);
    for (const double amount : { 0.0, 0.05, 0.3, 1.0 })
    {
        Engine e;
        Access::Channel& c = Access::channel (e, 0);
        ColourReference reference { Access::colorPole (e) };
        double x = 0.0;
        for (long frame = 0; frame < 20000; ++frame)
        {
            const double gain = frame % 1000 < 500 ? 1.0 : 0.004 + 0.5 * (1.0 + u (rng));
            double phases[4];
            for (double& p : phases)
            {
                // A wandering signal, now and then a huge peak the input guard lets through.
                x = 0.97 * x + 0.3 * u (rng);
                p = rng() % 500 == 0 ? 900.0 * u (rng) : 4.0 * x;
            }
            double out[4];
            Access::colourStages (e, c, phases, gain, amount, out);
            for (int p = 0; p < 4; ++p)
            {
                const double want = reference.sample (phases[p], gain, amount);
                ASSERT_NEAR (out[p], want, 1e-12 * std::max (1.0, std::abs (phases[p])))
                    << "Character " << amount << ", frame " << frame << ", phase " << p;
            }
            ASSERT_NEAR (c.colorLow, reference.low, 1e-12 * std::max (1.0, std::abs (reference.low))) << frame;
        }
    }
}

TEST (Conditioning, DcBlockerRemovesConstantWithItsFourHertzCorner)
{
    Parameters p = params (0.0);
    p.character = 0.0;
    Engine e;
    e.prepare (fs, p);

    std::vector<double> out;
    feed (e, 0, (long) fs, [] (long) { return 0.5; }, [&] (long, Frame f) { out.push_back (f.left); });

    const long onset = Engine::latency + 480; // past the filter's step ringing
    const double tau = 1.0 / (twoPi * 4.0);
    for (double t : { 0.02, 0.05, 0.1 })
    {
        const long n = onset + (long) (t * fs);
        EXPECT_NEAR (out[(size_t) n] / out[(size_t) onset], std::exp (-t / tau), 1e-3) << t;
    }
    EXPECT_LT (std::abs (out.back()), 1e-9);
}

// The whole wet path at Peak Reduction 0 (unity gain) against a plain model
// written from the formulas: zero-stuffed 4x filtering, the input colour
// stage with its 0.14 share at full Character, the output colour stage, the
// decimator and the DC blocker. Both engine paths must follow it.
TEST (Conditioning, ColourAmountShapesTheWetPathAsItsFormulas)
{
    for (const double amount : { 0.0, 0.5, 1.0 })
        for (const Path path : { Path::frame, Path::block })
        {
            Parameters p = params (0.0);
            p.character = 100.0 * amount;
            Engine e;
            e.prepare (fs, p);
            const double* taps = Access::taps (e);

            auto signal = [] (long n) { return sine (0.95, 150.0, n) + sine (0.3, 2100.0, n); };
            const long frames = 3000;
            const std::vector<Frame> got = run (e, path, 0, frames, signal);

            const double colorPole = std::exp (-twoPi * 160.0 / (4.0 * fs));
            const double dcPole = std::exp (-twoPi * 4.0 / fs);
            const double g = 0.16 * amount;
            const double offset = g / std::sqrt (1.0 + g * g);
            const double scale = std::pow (1.0 + g * g, 1.5) / (1.6 * amount + 0.45);
            std::vector<double> fourX; // the shaped 4x signal, 4n + phase
            double colorLow = 0.0, dcIn = 0.0, dcOut = 0.0, worst = 0.0;
            for (long n = 0; n < frames; ++n)
            {
                for (int phase = 0; phase < 4; ++phase)
                {
                    double s = 0.0;
                    for (int k = phase; k < Access::tapCount; k += 4)
                        if (const long m = n - (k - phase) / 4; m >= 0)
                            s += 4.0 * taps[k] * signal (m);

                    colorLow = colorPole * colorLow + (1.0 - colorPole) * s;
                    const double v = 1.4 * s + 0.12 * colorLow;
                    const double in = s + (v / std::sqrt (v * v + 1.0) - v) * 0.14 * amount / 1.4;
                    const double q = (1.6 * amount + 0.45) * in + 0.16 * amount;
                    fourX.push_back (amount == 0.0 ? in : in + amount * (scale * (q / std::sqrt (q * q + 1.0) - offset) - in));
                }

                double y = 0.0;
                for (int k = 0; k < Access::tapCount; ++k)
                    if (const long m = 4 * n - k; m >= 0)
                        y += taps[k] * fourX[(size_t) m];
                const double wet = (dcPole + 1.0) * (y - dcIn) * 0.5 + dcPole * dcOut;
                dcIn = y;
                dcOut = wet;

                ASSERT_NEAR (got[(size_t) n].left, wet, 1e-9) << name (path) << ", Character " << 100 * amount << ", frame " << n;
                worst = std::max (worst, std::abs (wet - signal (n - Engine::latency)));
            }
            if (amount > 0.0)
            {
                EXPECT_GT (worst, 0.01 * amount) << "the colour stages audibly shape a 0.95 peak";
            }
        }
}
