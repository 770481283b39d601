#pragma once

// Vector types of the level and loudness kernels, and the switch between
// their 256-bit (AVX) and 128-bit forms.

#include <cstdint>

namespace tovorender
{

// The level and loudness work runs in 256-bit registers where the processor
// has AVX, else in 128-bit ones, with the same bits either way. useAvx (false)
// picks the 128-bit form on any machine, for tests; useAvx (true) goes back
// to what the processor allows. Set it while no render runs.
bool avxAvailable() noexcept;
void useAvx (bool on) noexcept;

namespace simd
{
typedef float Floats __attribute__ ((vector_size (16)));
typedef std::int32_t Ints __attribute__ ((vector_size (16)));
typedef double Reals __attribute__ ((vector_size (16)));
typedef float Floats8 __attribute__ ((vector_size (32)));
typedef std::int32_t Ints8 __attribute__ ((vector_size (32)));
typedef double Quad __attribute__ ((vector_size (32)));

// A sample as a lane of the double-precision sums.
inline double wide (float x) noexcept
{
    return static_cast<double> (x);
}

// Whether the 256-bit forms are in use (always false off x86).
bool hasAvx() noexcept;
} // namespace simd

} // namespace tovorender
