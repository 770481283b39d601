#pragma once

// The engine's own log10, internal to engine/: inline, one table lookup, a
// short polynomial, adds and multiplies only (no fused multiply-adds), about
// 45 cycles where the C library's call took 60 and more. The same bits on
// every path and every platform, within 2.3 ulp (the library's: 1.6). The
// output stage takes one every frame; the gain computer, which waits on its
// level every frame, takes its intervals and tables in decibels with a
// shorter polynomial (ChainMath.h).

#include "Log10Tables.h"

#include <cstdint>
#include <cstring>

namespace vantrel::tovo::math
{
namespace detail
{
inline std::uint64_t bitsOf (double x) noexcept
{
    std::uint64_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

inline double fromBits (std::uint64_t b) noexcept
{
    double x;
    std::memcpy (&x, &b, sizeof x);
    return x;
}

// x = 2^k z with z in [0.6875, 1.375), and r = (z - centre) / centre for the
// centre of z's table interval i; positive, normal x.
struct Reduced
{
    unsigned i;
    double k, r;
};

inline Reduced reduce (double x) noexcept
{
    constexpr std::uint64_t origin = 0x3fe6000000000000u; // 0.6875
    const std::uint64_t ix = bitsOf (x);
    const std::uint64_t fromOrigin = ix - origin;
    const auto i = static_cast<unsigned> ((fromOrigin >> 45) & 127u);
    // The power of two (arithmetic shift of a signed value) and the mantissa z.
    const auto k = static_cast<double> (static_cast<std::int64_t> (fromOrigin) >> 52);
    const double z = fromBits (ix - (fromOrigin & (std::uint64_t { 0xfff } << 52)));
    // z - centre is exact (both lie in one binade); |r| < 1/256.
    return { i, k, (z - tables::logCentre[i]) * tables::logInverse[i] };
}
} // namespace detail

// log10 (x) for positive, normal x.
inline double log10 (double x) noexcept
{
    constexpr double log10Of2Hi = 0x1.34413509f7800p-2;  // 42 bits: k * log10Of2Hi is exact
    constexpr double log10Of2Lo = 0x1.fef311f12b358p-46;
    // (-1)^(n + 1) / (n ln 10): log10 (1 + r) = r (a1 + a2 r + ... + a8 r^7).
    constexpr double a1 = 0x1.bcb7b1526e50ep-2, a2 = -0x1.bcb7b1526e50ep-3, a3 = 0x1.287a7636f435fp-3,
                     a4 = -0x1.bcb7b1526e50ep-4, a5 = 0x1.63c62775250d8p-4, a6 = -0x1.287a7636f435fp-4,
                     a7 = 0x1.fc3fa615105c7p-5, a8 = -0x1.bcb7b1526e50ep-5;

    const auto [i, k, r] = detail::reduce (x);
    // To degree 8: the next term is below 1e-20.
    const double r2 = r * r, r4 = r2 * r2;
    const double q = ((a1 + r * a2) + r2 * (a3 + r * a4)) + r4 * ((a5 + r * a6) + r2 * (a7 + r * a8));
    const double hi = k * log10Of2Hi + tables::log10Centre[i];
    const double lo = k * log10Of2Lo + tables::log10CentreTail[i];
    return hi + (lo + r * q);
}
} // namespace vantrel::tovo::math
