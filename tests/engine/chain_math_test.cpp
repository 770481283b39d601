// The gain computer's decibels and exp against the long double library
// functions, in both arithmetics, over the ranges the engine feeds them and
// well beyond.

#include "ChainMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace math = vantrel::tovo::math;

namespace
{
struct Range
{
    const char* what;
    double from, to;
    bool logarithmic; // drawn evenly in log (x), else in x
};

double draw (std::mt19937_64& rng, const Range& r)
{
    std::uniform_real_distribution<double> pick (r.logarithmic ? std::log (r.from) : r.from,
                                                 r.logarithmic ? std::log (r.to) : r.to);
    return r.logarithmic ? std::exp (pick (rng)) : pick (rng);
}

// Units in the last place of the double nearest the reference.
double ulpsOff (double got, long double want)
{
    const double nearest = static_cast<double> (want);
    const double ulp = std::nextafter (std::abs (nearest), std::numeric_limits<double>::infinity()) - std::abs (nearest);
    return static_cast<double> (std::abs (static_cast<long double> (got) - want) / ulp);
}

template <typename Arith>
void expectDecibelsWithinBound (const char* arithmetic)
{
    const Range ranges[] = {
        { "envelopes", 1e-12, 2000.0, true },
        { "either side of 1", 0.98, 1.02, false },
        { "every binade", 1e-300, 1e300, true },
    };
    std::mt19937_64 rng (3);
    for (const Range& r : ranges)
        for (int n = 0; n < 100000; ++n)
        {
            const double x = draw (rng, r);
            const double offset = -9.0 * (n % 8); // the knee's start, -12 to -66 dBFS, and 0
            const long double level = 20.0L * std::log10 (static_cast<long double> (x));
            const double got = math::decibelsAbove<Arith> (x, offset);
            const long double scale = std::max ({ 1.0L, std::abs (level), static_cast<long double> (-offset) });
            ASSERT_LE (std::abs (static_cast<long double> (got) - (level - offset)), 5e-15 * scale)
                << arithmetic << ", " << r.what << ": x " << x << ", offset " << offset;
        }
}

template <typename Arith>
void expectExpWithinBound (const char* arithmetic)
{
    const Range ranges[] = {
        { "feedback gains", -6.0, 0.0, false },
        { "gains in decibels", -5.0, 5.0, false },
        { "near 0", -1e-3, 1e-3, false },
        { "all it takes", -700.0, 700.0, false },
    };
    std::mt19937_64 rng (4);
    for (const Range& r : ranges)
        for (int n = 0; n < 100000; ++n)
        {
            const double x = draw (rng, r);
            const double off = ulpsOff (math::exp<Arith> (x), std::exp (static_cast<long double> (x)));
            ASSERT_LE (off, 2.0 + 1.25 * std::abs (x)) << arithmetic << ", " << r.what << ": x " << x;
        }
    EXPECT_EQ (math::exp<Arith> (0.0), 1.0) << arithmetic << ": no reduction is unity gain exactly";
    EXPECT_EQ (math::exp<Arith> (-0.0), 1.0) << arithmetic;
}
} // namespace

// The level in decibels less an offset: within 5e-15 dB, or 5e-15 of the
// level or the offset where they are larger, in either arithmetic.
TEST (ChainMath, DecibelsWithin5e15OfTheResult)
{
    expectDecibelsWithinBound<math::Rounded> ("rounded");
    expectDecibelsWithinBound<math::Fused> ("fused");
}

// e^x within (2 + 1.25 |x|) ulp: a few times what rounding x itself costs.
TEST (ChainMath, ExpWithinAFewUlpOfItsArgumentsRounding)
{
    expectExpWithinBound<math::Rounded> ("rounded");
    expectExpWithinBound<math::Fused> ("fused");
}
