#pragma once

// Dot-product kernels for the oversampling filters. Several independent
// accumulators keep the adder pipeline full; the compiler turns the vector
// type into whatever SIMD width the target has (two lanes on baseline x86-64).
// Results differ from a plain left-to-right sum only by rounding.

#include <cstring>

#if defined(__AVX__)
#include <immintrin.h>
#endif

namespace vantrel::tovo::kernels
{

#if defined(__GNUC__) || defined(__clang__)
#define TOVO_VECTOR_KERNELS 1
// Only inline helpers take or return the vector type, so no ABI crosses a call.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
typedef double Vec4 __attribute__ ((vector_size (32), aligned (8)));

// With AVX, an unaligned load through the instruction set's own load: a memcpy
// into the vector type makes GCC's generic tuning store two halves to the stack
// and reload them whole, which stalls every load on store forwarding. Without
// AVX the memcpy becomes two plain 16-byte loads.
inline Vec4 load4 (const double* p) noexcept
{
#if defined(__AVX__)
    return (Vec4) _mm256_loadu_pd (p);
#else
    Vec4 v;
    std::memcpy (&v, p, sizeof (v));
    return v;
#endif
}

inline double sum4 (const Vec4& v) noexcept { return (v[0] + v[2]) + (v[1] + v[3]); }
#endif

// Four phase filters over one shared history: out[p] = sum of c[p][m] * x[m],
// m = 0 .. n-1, with n a multiple of 4 and c laid out as four rows of `stride`.
inline void dot4Phases (const double* c, int stride, const double* x, int n, double out[4]) noexcept
{
#ifdef TOVO_VECTOR_KERNELS
    Vec4 a0 = {}, a1 = {}, a2 = {}, a3 = {};
    for (int m = 0; m < n; m += 4)
    {
        const Vec4 v = load4 (x + m);
        a0 += load4 (c + m) * v;
        a1 += load4 (c + stride + m) * v;
        a2 += load4 (c + 2 * stride + m) * v;
        a3 += load4 (c + 3 * stride + m) * v;
    }
    out[0] = sum4 (a0);
    out[1] = sum4 (a1);
    out[2] = sum4 (a2);
    out[3] = sum4 (a3);
#else
    for (int p = 0; p < 4; ++p)
    {
        const double* cp = c + p * stride;
        double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        for (int m = 0; m < n; m += 4)
        {
            s0 += cp[m] * x[m];
            s1 += cp[m + 1] * x[m + 1];
            s2 += cp[m + 2] * x[m + 2];
            s3 += cp[m + 3] * x[m + 3];
        }
        out[p] = (s0 + s2) + (s1 + s3);
    }
#endif
}

// One dot product, n a multiple of 8.
inline double dot (const double* c, const double* x, int n) noexcept
{
#ifdef TOVO_VECTOR_KERNELS
    Vec4 a0 = {}, a1 = {};
    for (int m = 0; m < n; m += 8)
    {
        a0 += load4 (c + m) * load4 (x + m);
        a1 += load4 (c + m + 4) * load4 (x + m + 4);
    }
    return sum4 (a0 + a1);
#else
    double s[8] = {};
    for (int m = 0; m < n; m += 8)
        for (int k = 0; k < 8; ++k)
            s[k] += c[m + k] * x[m + k];
    return ((s[0] + s[4]) + (s[2] + s[6])) + ((s[1] + s[5]) + (s[3] + s[7]));
#endif
}

} // namespace vantrel::tovo::kernels

#ifdef TOVO_VECTOR_KERNELS
#pragma GCC diagnostic pop
#endif
