#pragma once

// The gain computer's logarithm and exponential, internal to engine/. Its
// feedback chain waits on both every frame, so what counts is the length of
// their chains: inline, a table lookup each, short polynomials evaluated in
// halves side by side, no special cases. Each is a template over its
// arithmetic: Rounded rounds every product and sum (the frame path's), Fused
// rounds a multiply-add once (the wide paths'); each gives the same bits on
// every platform.

#include "ExpTables.h"
#include "Log10.h"

#include <cmath>
#include <cstdint>

namespace vantrel::tovo::math
{
struct Rounded
{
    static double mulAdd (double a, double b, double c) noexcept { return a * b + c; }
};

struct Fused
{
    // One instruction where the caller is built for FMA, else the C library's
    // fma (slow, but the same bits: it is exact by definition).
    static double mulAdd (double a, double b, double c) noexcept { return std::fma (a, b, c); }
};

// 20 log10 (x) - offset for positive, normal x, within 5e-15 dB (or 5e-15 of
// the level or the offset where they are larger): log10's intervals and
// tables, in decibels, with the offset taken away beside the polynomial.
template <typename Arith>
inline double decibelsAbove (double x, double offset) noexcept
{
    constexpr double twoHi = 0x1.8151824c75800p+2;       // 20 log10 (2) to 42 bits: k * twoHi is exact
    constexpr double twoLo = 0x1.fabf59b5d80b8p-44;
    // 20 (-1)^(n + 1) / (n ln 10): 20 log10 (1 + r) = r (b1 + b2 r + ... + b6 r^5); |r| < 1/256, so
    // the next term is below 1e-18 dB.
    constexpr double b1 = 0x1.15f2ced384f29p+3, b2 = -0x1.15f2ced384f29p+2, b3 = 0x1.729913c4b1436p+1,
                     b4 = -0x1.15f2ced384f29p+1, b5 = 0x1.bcb7b1526e50ep+0, b6 = -0x1.729913c4b1436p+0;

    const auto [i, k, r] = detail::reduce (x);
    const double r2 = r * r;
    const double low = Arith::mulAdd (b2, r, b1), middle = Arith::mulAdd (b4, r, b3), high = Arith::mulAdd (b6, r, b5);
    const double q = Arith::mulAdd (r2 * r2, high, Arith::mulAdd (r2, middle, low));
    const double hi = Arith::mulAdd (k, twoHi, 20.0 * tables::log10Centre[i]) - offset;
    const double lo = Arith::mulAdd (k, twoLo, 20.0 * tables::log10CentreTail[i]);
    return hi + Arith::mulAdd (r, q, lo);
}

// e^x for |x| <= 700: x = (k + f) ln 2 / 64 for an integer k and |f| <= 1/2,
// so e^x = 2^(k / 64) (a table and the exponent) times 2^(f / 64) (a
// polynomial). Within (2 + 1.25 |x|) ulp: a few times what rounding x itself
// costs, which is all the gain computer's arguments can tell.
template <typename Arith>
inline double exp (double x) noexcept
{
    constexpr double toSteps = 0x1.71547652b82fep+6; // 64 / ln 2
    constexpr double shift = 0x1.8p52;               // adding it rounds to an integer, kept in the low bits
    // (ln 2 / 64)^n / n!: 2^(f / 64) = 1 + f (c1 + c2 f + ... + c5 f^4), to 4e-17.
    constexpr double c1 = 0x1.62e42fefa39efp-7, c2 = 0x1.ebfbdff82c58fp-15, c3 = 0x1.c6b08d704a0c0p-23,
                     c4 = 0x1.3b2ab6fba4e77p-31, c5 = 0x1.5d87fe78a6731p-40;

    const double z = x * toSteps;
    const double rounded = z + shift;
    const double f = z - (rounded - shift); // exact
    const auto steps = static_cast<std::int64_t> (detail::bitsOf (rounded) - detail::bitsOf (shift));
    const std::uint64_t scaleBits = detail::bitsOf (tables::exp2Steps[static_cast<unsigned> (steps & 63)])
                                    + (static_cast<std::uint64_t> (steps >> 6) << 52);
    const double scale = detail::fromBits (scaleBits);

    const double f2 = f * f;
    const double q = Arith::mulAdd (f2, Arith::mulAdd (f2, c5, Arith::mulAdd (c4, f, c3)), Arith::mulAdd (c2, f, c1));
    return Arith::mulAdd (scale * f, q, scale);
}
} // namespace vantrel::tovo::math
