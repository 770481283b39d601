/*
 * Accumulates the peak and sum of squares of a file's samples, eight at a time in vector code with
 * a scalar tail. On x86 the AVX path is chosen at run time. peakDb and rmsDb turn the running
 * totals into decibels.
 */
#include "Levels.h"

#include "Simd.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tovorender
{

namespace
{
using namespace simd;

// Eight samples a step; the peak ignores NaN as std::max does. The sums of
// squares of samples 0-1, 2-3, 4-5 and 6-7 of each step run apart, then
// (0-1 + 4-5) and (2-3 + 6-7) are added lane by lane, and the lanes in order.
float peakAndSquares (const float* data, int steps, float peak, double& sum) noexcept
{
    // Lane 0 starts from the running peak; the others start from 0, which is no larger than any
    // magnitude.
    Floats peaks { peak, 0.0f, 0.0f, 0.0f };
    Reals sums[4] {};
    for (int i = 0; i < steps * 8; i += 8)
        for (int half = 0; half < 2; ++half)
        {
            Floats x;
            std::memcpy (&x, data + i + 4 * half, sizeof (x));
            // Clearing the sign bit gives the magnitude without a branch.
            const Floats magnitude = __builtin_bit_cast (Floats, __builtin_bit_cast (Ints, x) & 0x7fffffff);
            // A NaN compares false here, so it never replaces a lane's peak; the mask then keeps
            // the larger value in each lane.
            const Ints larger = __builtin_bit_cast (Ints, peaks < magnitude);
            peaks = __builtin_bit_cast (Floats, (__builtin_bit_cast (Ints, magnitude) & larger) | (__builtin_bit_cast (Ints, peaks) & ~larger));
            // Each sample is widened to double before squaring, so the sums are not held in float.
            const Reals first { wide (x[0]), wide (x[1]) }, second { wide (x[2]), wide (x[3]) };
            sums[2 * half] += first * first;
            sums[2 * half + 1] += second * second;
        }
    const Reals low = sums[0] + sums[2], high = sums[1] + sums[3];
    sum = (low[0] + low[1]) + (high[0] + high[1]);
    return std::max (std::max (peaks[0], peaks[1]), std::max (peaks[2], peaks[3]));
}

#if defined(__x86_64__) || defined(__i386__)
// The same in 256-bit registers: lanes 0-1 of `sums` are the sums of samples
// 0-1 and 4-5 above, lanes 2-3 those of samples 2-3 and 6-7.
__attribute__ ((target ("avx"))) float peakAndSquaresAvx (const float* data, int steps, float peak,
                                                              double& sum) noexcept
{
    Floats8 peaks { peak };
    Quad sums[2] {};
    for (int i = 0; i < steps * 8; i += 8)
    {
        Floats8 x;
        std::memcpy (&x, data + i, sizeof (x));
        const Floats8 magnitude = __builtin_bit_cast (Floats8, __builtin_bit_cast (Ints8, x) & 0x7fffffff);
        const Ints8 larger = __builtin_bit_cast (Ints8, peaks < magnitude);
        peaks = __builtin_bit_cast (Floats8, (__builtin_bit_cast (Ints8, magnitude) & larger) | (__builtin_bit_cast (Ints8, peaks) & ~larger));
        const Quad first { wide (x[0]), wide (x[1]), wide (x[2]), wide (x[3]) },
                   second { wide (x[4]), wide (x[5]), wide (x[6]), wide (x[7]) };
        sums[0] += first * first;
        sums[1] += second * second;
    }
    const Quad both = sums[0] + sums[1];
    sum = (both[0] + both[1]) + (both[2] + both[3]);
    float result = peaks[0];
    for (int k = 1; k < 8; ++k)
        result = std::max (result, peaks[k]);
    return result;
}
#endif
} // namespace

double gainToDb (double gain) noexcept
{
    // Zero and negative gains give -inf instead of calling log10 outside its domain.
    return gain > 0.0 ? 20.0 * std::log10 (gain) : -std::numeric_limits<double>::infinity();
}

double LevelStats::add (const float* data, int count) noexcept
{
    // A count of 21 gives 2 steps: the vector loop takes 16 samples and the loop below takes the
    // last 5.
    const int steps = count / 8;
    double sum = 0.0;
    float p = static_cast<float> (peak);
#if defined(__x86_64__) || defined(__i386__)
    if (simd::hasAvx())
        p = peakAndSquaresAvx (data, steps, p, sum);
    else
#endif
        p = peakAndSquares (data, steps, p, sum);
    // std::max (p, NaN) keeps p, which matches the vector paths' treatment of NaN.
    for (int i = steps * 8; i < count; ++i)
    {
        const float x = data[i];
        p = std::max (p, std::abs (x));
        sum += static_cast<double> (x) * static_cast<double> (x);
    }
    peak = static_cast<double> (p);
    sumSquares += sum;
    samples += count;
    // Returns only this call's sum, while sumSquares keeps the running total.
    return sum;
}

double LevelStats::peakDb() const noexcept
{
    return gainToDb (peak);
}

double LevelStats::rmsDb() const noexcept
{
    // With no samples there is nothing to divide by, and the result is -inf.
    return samples > 0 ? gainToDb (std::sqrt (sumSquares / static_cast<double> (samples))) : gainToDb (0.0);
}

} // namespace tovorender
