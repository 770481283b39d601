// The engine's own log10 against the long double library function, over the
// ranges the engine feeds it and well beyond.

#include "Log10.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace math = vantrel::tovo::math;

namespace
{
// Error in units in the last place of the double nearest the reference.
double ulpsOff (double got, long double want)
{
    const double nearest = static_cast<double> (want);
    const double ulp = std::nextafter (std::abs (nearest), std::numeric_limits<double>::infinity()) - std::abs (nearest);
    return static_cast<double> (std::abs (static_cast<long double> (got) - want) / ulp);
}

struct Range
{
    const char* what;
    double from, to;
    bool logarithmic; // drawn evenly in log (x), else in x
};
} // namespace

TEST (Log10, WithinThreeUlpAndExactAtPowersOfTenThatMatter)
{
    const Range ranges[] = {
        { "envelopes", 1e-12, 2000.0, true },
        { "power ratios", 1e-6, 1e10, true },
        { "either side of 1", 0.98, 1.02, false },
        { "every binade", 1e-300, 1e300, true },
    };
    std::mt19937_64 rng (2);
    for (const Range& r : ranges)
    {
        std::uniform_real_distribution<double> pick (r.logarithmic ? std::log (r.from) : r.from,
                                                     r.logarithmic ? std::log (r.to) : r.to);
        double worst = 0.0, at = 0.0;
        for (int n = 0; n < 200000; ++n)
        {
            const double x = r.logarithmic ? std::exp (pick (rng)) : pick (rng);
            const double e = ulpsOff (math::log10 (x), std::log10 (static_cast<long double> (x)));
            if (e > worst)
            {
                worst = e;
                at = x;
            }
        }
        EXPECT_LT (worst, 3.0) << r.what << ": " << worst << " ulp at " << at;
    }
    EXPECT_EQ (math::log10 (1.0), 0.0) << "unity reads 0 dB exactly";
    EXPECT_EQ (math::log10 (10.0), 1.0);
    EXPECT_EQ (math::log10 (1e-12), -12.0) << "the level's floor";
}
