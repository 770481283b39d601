#pragma once

// The engine's logarithm (as decibels) and exponential, internal to engine/.
// The gain computer's feedback chain waits on both every frame, so what
// counts is the length of their chains: inline, a table lookup each, short
// polynomials evaluated in halves side by side, no special cases. The output
// stage measures its power ratio with the same decibels. Each is a template over its
// arithmetic: Rounded rounds every product and sum (the frame path's), Fused
// rounds a multiply-add once (the wide paths'); each gives the same bits on
// every platform.

#include "DecibelTables.h"
#include "ExpTables.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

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
} // namespace detail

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
// the level or the offset where they are larger): x = 2^k z with z in
// [0.6875, 1.375), and z = (1 + r) / inverse for the inverse of the centre of
// z's interval among 512, so |r| < 1/1024 and four terms of the series
// suffice. The gain computer's chain waits on the table's entry, then on r
// and the polynomial; the power of two and the offset are taken beside them.
template <typename Arith>
inline double decibelsAbove (double x, double offset) noexcept
{
    constexpr std::uint64_t origin = 0x3fe6000000000000u; // 0.6875
    constexpr double twoDb = 0x1.8151824c7587fp+2;         // 20 log10 (2)
    // 20 (-1)^(n + 1) / (n ln 10): 20 log10 (1 + r) = r (b1 + b2 r + b3 r^2 + b4 r^3), to 2e-15 dB.
    constexpr double b1 = 0x1.15f2ced384f29p+3, b2 = -0x1.15f2ced384f29p+2, b3 = 0x1.729913c4b1436p+1,
                     b4 = -0x1.15f2ced384f29p+1;

    const std::uint64_t ix = detail::bitsOf (x);
    const std::uint64_t fromOrigin = ix - origin;
    const tables::DecibelEntry& entry = tables::decibelSteps[(fromOrigin >> 43) & 511u];
    const auto k = static_cast<double> (static_cast<std::int64_t> (fromOrigin) >> 52);
    const double z = detail::fromBits (ix - (fromOrigin & (std::uint64_t { 0xfff } << 52)));

    const double r = Arith::mulAdd (z, entry.inverse, -1.0);
    const double q = Arith::mulAdd (r * r, Arith::mulAdd (b4, r, b3), Arith::mulAdd (b2, r, b1));
    const double base = Arith::mulAdd (k, twoDb, entry.decibels) - offset;
    return Arith::mulAdd (r, q, base);
}

// 2^(z / 256) for |z| <= 2^18: z = k + f for an integer k and |f| <= 1/2, so
// the result is 2^(k / 256) (a table and the exponent) times 2^(f / 256) (a
// polynomial). The gain computer takes its exponent in these steps, so that
// its chain skips exp's first multiply.
constexpr double stepsPerUnit = 0x1.71547652b82fep+8; // 256 / ln 2: e^x = 2^(x * stepsPerUnit / 256)

template <typename Arith>
inline double exp2Steps (double z) noexcept
{
    constexpr double shift = 0x1.8p52; // adding it rounds to an integer, kept in the low bits
    // (ln 2 / 256)^n / n!: 2^(f / 256) = 1 + f (c1 + c2 f + c3 f^2 + c4 f^3), to 4e-17.
    constexpr double c1 = 0x1.62e42fefa39efp-9, c2 = 0x1.ebfbdff82c58fp-19, c3 = 0x1.c6b08d704a0c0p-29,
                     c4 = 0x1.3b2ab6fba4e77p-39;

    const double rounded = z + shift;
    const double f = z - (rounded - shift); // exact
    // k's low eight bits pick the table's entry; the rest, moved to the
    // exponent's place, scale it (shift's own bits fall off the top). On
    // x86 the scale is made where the value is, beside the index's trip
    // through an integer register, not after it.
#if defined(__SSE2__) || defined(_M_X64)
    // In both lanes: set_sd's zeroing move is one that valgrind cannot decode.
    const __m128i bits = _mm_castpd_si128 (_mm_set1_pd (rounded));
    const auto index = static_cast<unsigned> (_mm_cvtsi128_si32 (bits)) & 255u;
    const __m128i power = _mm_and_si128 (_mm_slli_epi64 (bits, 44), _mm_set_epi64x (0, static_cast<long long> (0xfff0000000000000u)));
    const __m128i entry = _mm_castpd_si128 (_mm_load_sd (tables::exp2Steps + index));
    const double scale = _mm_cvtsd_f64 (_mm_castsi128_pd (_mm_add_epi64 (entry, power)));
#else
    const std::uint64_t bits = detail::bitsOf (rounded);
    const double scale = detail::fromBits (detail::bitsOf (tables::exp2Steps[bits & 255u])
                                           + ((bits << 44) & 0xfff0000000000000u));
#endif

    const double q = Arith::mulAdd (f * f, Arith::mulAdd (c4, f, c3), Arith::mulAdd (c2, f, c1));
    return Arith::mulAdd (scale * f, q, scale);
}

// e^x for |x| <= 700, within (2 + 1.25 |x|) ulp: a few times what rounding x
// itself costs, which is all the gain computer's arguments can tell.
template <typename Arith>
inline double exp (double x) noexcept
{
    return exp2Steps<Arith> (x * stepsPerUnit);
}
} // namespace vantrel::tovo::math
