/*
 * Summarises a timeline's per-block gain reduction and supplies the arithmetic for drawing it: a
 * sliding-window dB level from mean squares, a reduction of many blocks to a few columns by their
 * maxima, and a tick spacing for an axis. Each function is independent, reads its input vector and
 * returns a new one or a number.
 */
#include "Timeline.h"

#include <algorithm>
#include <cmath>

namespace tovorender
{

double Timeline::averageReductionDb() const noexcept
{
    // An empty timeline averages to 0 instead of dividing by zero.
    if (reductionDb.empty())
        return 0.0;
    double sum = 0.0;
    for (float r : reductionDb)
        sum += static_cast<double> (r);
    return sum / static_cast<double> (reductionDb.size());
}

double Timeline::deepestReductionDb() const noexcept
{
    // Reductions are 0 or more, so the largest value is the deepest.
    return reductionDb.empty() ? 0.0 : static_cast<double> (*std::max_element (reductionDb.begin(), reductionDb.end()));
}

std::vector<float> envelopeDb (const std::vector<double>& meanSquares, int window, float floorDb)
{
    std::vector<float> out (meanSquares.size());
    // A window below 1 is taken as 1.
    const auto length = static_cast<size_t> (std::max (1, window));
    double sum = 0.0;
    for (size_t i = 0; i < meanSquares.size(); ++i)
    {
        sum += meanSquares[i];
        // A running sum: the block leaving the window is taken out once the window is full.
        if (i >= length)
            sum -= meanSquares[i - length];
        // Until `length` blocks exist the divisor is i + 1, so with window 3 block 1 is the mean
        // of two blocks; max(0, sum) keeps rounding from the subtraction from going negative.
        const double mean = std::max (0.0, sum) / static_cast<double> (std::min (i + 1, length));
        // 1e-30 keeps log10 finite on silence; floorDb then bounds the result from below.
        out[i] = static_cast<float> (std::max (static_cast<double> (floorDb), 10.0 * std::log10 (std::max (mean, 1e-30))));
    }
    return out;
}

std::vector<float> columnMaxima (const std::vector<float>& values, int columns)
{
    std::vector<float> out;
    if (values.empty() || columns <= 0)
        return out;
    out.resize (static_cast<size_t> (columns));
    const double perColumn = static_cast<double> (values.size()) / columns;
    for (size_t c = 0; c < out.size(); ++c)
    {
        // With 10 values and 4 columns perColumn is 2.5, so column 1 covers blocks 2 to 4; last is
        // at least first + 1, so each column reads at least one block even when columns outnumber
        // values.
        auto first = static_cast<size_t> (static_cast<double> (c) * perColumn);
        auto last = std::max (first + 1, static_cast<size_t> (static_cast<double> (c + 1) * perColumn));
        first = std::min (first, values.size() - 1);
        last = std::min (last, values.size());
        out[c] = *std::max_element (values.begin() + static_cast<std::ptrdiff_t> (first),
                                    values.begin() + static_cast<std::ptrdiff_t> (last));
    }
    return out;
}

double tickStep (double span, int maxTicks)
{
    // The negated test also catches NaN.
    if (! (span > 0.0) || maxTicks < 1)
        return 1.0;
    const double rough = span / maxTicks;
    // The power of ten at or below the rough step: span 7 with 5 ticks gives rough 1.4, power 1,
    // and step 2.
    const double power = std::pow (10.0, std::floor (std::log10 (rough)));
    for (double m : { 1.0, 2.0, 5.0, 10.0 })
        if (m * power >= rough)
            return m * power;
    return 10.0 * power;
}

} // namespace tovorender
