#pragma once

// Peak and RMS of a whole file.

#include <cstdint>

namespace tovorender
{

// Peak and RMS over a whole file, all channels together.
struct LevelStats
{
    double peak = 0.0;
    double sumSquares = 0.0;
    std::int64_t samples = 0;

    // Adds `count` samples; returns their sum of squares.
    double add (const float* data, int count) noexcept;
    double peakDb() const noexcept;
    double rmsDb() const noexcept;
};

double gainToDb (double gain) noexcept; // -inf for 0

} // namespace tovorender
