#pragma once

// A render over time, in 10 ms blocks, and the arithmetic of its picture.

#include <vector>

namespace tovorender
{

// Per block of the timeline: mean squares of input and output and the gain
// reduction the processor reported, in dB (0 or more).
struct Timeline
{
    double secondsPerBlock = 0.01;
    std::vector<double> inputMeanSquare, outputMeanSquare;
    std::vector<float> reductionDb;

    double averageReductionDb() const noexcept; // over the whole file
    double deepestReductionDb() const noexcept;
};

// A short-term level in dBFS per block: the RMS over the `window` blocks that
// end with it. Floors at floorDb.
std::vector<float> envelopeDb (const std::vector<double>& meanSquares, int window, float floorDb);

// `values` reduced to `columns` points: each column takes the largest value
// of the blocks it covers, so that short peaks stay visible.
std::vector<float> columnMaxima (const std::vector<float>& values, int columns);

// A step of 1, 2 or 5 times a power of ten that puts at most maxTicks ticks
// on an axis of length `span`.
double tickStep (double span, int maxTicks);

} // namespace tovorender
