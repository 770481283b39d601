// Parameter repair, ramps and preparation.

#include "Signals.h"

#include <gtest/gtest.h>

#include <limits>
#include <type_traits>

using namespace tovotest;

// A trivially copyable engine is fully copied by a plain byte copy, which the mid-stream copy test
// at the end relies on.
static_assert (std::is_trivially_copyable_v<Engine>, "the engine owns no heap memory or handles");

TEST (Sanitize, RepairsEachFieldToItsRangeOrDefault)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    // A pointer to member lets one loop check each field; the cases show that non-finite values
    // fall back to the default (character inf gives 30, not 100) while finite ones are clamped,
    // for example input -40 to -18.
    struct Case { double Parameters::*field; double in, out; };
    const Case cases[] = {
        { &Parameters::inputDb, nan, 0.0 },        { &Parameters::inputDb, -40.0, -18.0 },
        { &Parameters::inputDb, 19.0, 18.0 },      { &Parameters::peakReduction, nan, 25.0 },
        { &Parameters::peakReduction, -1.0, 0.0 }, { &Parameters::outputDb, -inf, 0.0 },
        { &Parameters::outputDb, -30.0, -24.0 },   { &Parameters::character, inf, 30.0 },
        { &Parameters::character, 101.0, 100.0 },  { &Parameters::mix, 250.0, 100.0 },
        { &Parameters::mix, nan, 100.0 },          { &Parameters::sidechainHz, 5.0, 20.0 },
        { &Parameters::sidechainHz, 1e9, 180.0 },  { &Parameters::sidechainHz, 97.5, 97.5 },
    };
    for (const auto& c : cases)
    {
        Parameters p;
        // The flags are set away from their defaults, so copying them unchanged can be told apart
        // from resetting them; bypass stays false.
        p.limit = p.autoGain = true;
        p.*c.field = c.in;
        const Parameters s = Access::sanitize (p);
        EXPECT_EQ (s.*c.field, c.out) << c.in;
        EXPECT_TRUE (s.limit && s.autoGain && ! s.bypass) << "flags are copied";
    }
}

TEST (Ramp, LinearOverItsLengthAndExactAtTheEnd)
{
    Access::Ramp r;
    r.snap (0.0);
    // The step is 12/960 = 0.0125, so frame 480 reads 6.0.
    r.set (12.0, 960);
    double v = 0.0;
    for (int i = 1; i <= 960; ++i)
    {
        v = r.next();
        if (i == 480)
        {
            EXPECT_NEAR (v, 6.0, 1e-12);
        }
        if (i < 960)
        {
            EXPECT_LT (v, 12.0);
        }
    }
    // The last step lands exactly on the target instead of on a running sum of steps, and next()
    // then holds it.
    EXPECT_EQ (v, 12.0);
    EXPECT_EQ (r.remaining, 0);
    EXPECT_EQ (r.next(), 12.0);
}

TEST (Ramp, SameTargetContinuesAndNewTargetRestartsFromPresentValue)
{
    Access::Ramp r;
    r.snap (0.0);
    r.set (10.0, 100);
    for (int i = 0; i < 40; ++i)
        r.next();
    // A copy taken after 40 of 100 steps shows whether repeating the same target restarts the
    // ramp.
    const Access::Ramp before = r;
    r.set (10.0, 100);
    EXPECT_EQ (r.remaining, before.remaining);
    EXPECT_EQ (r.step, before.step);

    r.set (0.0, 100);
    // After 40 steps of 0.1 the value is 4.0, so heading to 0 over 100 frames steps by -0.04.
    EXPECT_EQ (r.remaining, 100);
    EXPECT_NEAR (r.step, -4.0 / 100.0, 1e-15);

    r.set (5.0, 0);
    EXPECT_EQ (r.remaining, 1) << "a length below 1 counts as 1";
    EXPECT_EQ (r.next(), 5.0);
}

TEST (Prepare, ClampsTheRateAndDerivesTheRampLength)
{
    // The rate is clamped to 8000 to 384000 Hz, with 48000 when it is not finite, and the ramp
    // length is the rate × 0.02 rounded: 44100 gives 882, 384000 gives 7680.
    const struct { double in, rate; int ramp; } cases[] = {
        { 48000.0, 48000.0, 960 }, { 44100.0, 44100.0, 882 }, { 0.0, 8000.0, 160 },
        { -44100.0, 8000.0, 160 }, { 1000.0, 8000.0, 160 }, { std::numeric_limits<double>::quiet_NaN(), 48000.0, 960 },
        { std::numeric_limits<double>::infinity(), 48000.0, 960 }, { 1e6, 384000.0, 7680 },
        { 22075.0, 22075.0, 442 }, // 441.5 rounds away from zero
    };
    // One engine is reused across all cases, so each prepare must derive the rate and ramp afresh.
    Engine e;
    for (const auto& c : cases)
    {
        e.prepare (c.in, Parameters {});
        EXPECT_EQ (Access::sampleRate (e), c.rate) << c.in;
        EXPECT_EQ (Access::rampLength (e), c.ramp) << c.in;
    }
}

TEST (Prepare, AppliesParametersAtOnceAndSetParametersRamps)
{
    Engine e;
    Parameters p;
    p.inputDb = 12.0;
    e.prepare (fs, p);
    // prepare jumps the ramp to its target with nothing left to run.
    EXPECT_EQ (Access::inputRamp (e).current, 12.0);
    EXPECT_EQ (Access::inputRamp (e).remaining, 0);

    p.inputDb = 0.0;
    e.setParameters (p);
    e.processFrame (0.0, 0.0);
    // One frame moves the value by 12/960 = 0.0125.
    EXPECT_NEAR (Access::inputRamp (e).current, 12.0 - 12.0 / 960.0, 1e-12);

    // The same record again mid-ramp leaves the ramp running as it was.
    for (int i = 0; i < 99; ++i)
        e.processFrame (0.0, 0.0);
    e.setParameters (p);
    // 100 frames into a 960-frame ramp, 860 remain; sending the same record must not restart it at
    // 960.
    EXPECT_EQ (Access::inputRamp (e).remaining, 860);

    p.inputDb = std::numeric_limits<double>::quiet_NaN();
    e.setParameters (p);
    EXPECT_EQ (Access::parameters (e).inputDb, 0.0) << "a non-finite value behaves as the default";
}

TEST (Prepare, LimitMovesTheRatioLinearlyOver20ms)
{
    Engine e;
    e.prepare (fs, params());
    e.setParameters (params (25.0, true));
    for (int i = 1; i <= 960; ++i)
    {
        e.processFrame (0.0, 0.0);
        // The ratio moves from 3.5 (compress) to 10 (limit) in steps of 6.5/960 per frame.
        EXPECT_NEAR (Access::ratioRamp (e).current, 3.5 + 6.5 * i / 960.0, 1e-12) << i;
    }
    EXPECT_EQ (Access::ratioRamp (e).current, 10.0);
}

TEST (Engine, IsACopyableValueWithNoHiddenState)
{
    // A copy taken mid-stream continues exactly like the original.
    Engine a;
    a.prepare (fs, params (60.0));
    feed (a, 0, 5000, [] (long n) { return sine (0.8, 440.0, n); });
    // The copy is taken after 5000 frames, so detector, filters and delay lines all hold live
    // state; each channel then gets a different input, x and -x.
    Engine b = a;
    for (long n = 5000; n < 8000; ++n)
    {
        const double x = sine (0.8, 440.0, n);
        const Frame fa = a.processFrame (x, -x);
        const Frame fb = b.processFrame (x, -x);
        ASSERT_EQ (fa.left, fb.left);
        ASSERT_EQ (fa.right, fb.right);
    }
}
