#pragma once

// One lane with fused multiply-adds: a wide path's kernels for chunks narrower
// than its vectors, with each of its lanes' arithmetic, so that the path's
// results do not depend on how a host splits its blocks. Included inside the
// anonymous namespace of a file built with -mfma, like BlockKernelsImpl.h.
// Builtins only, no library functions: an unoptimised build would emit its
// own copy of an inline one here, built for FMA, which the linker could then
// take for every other caller.

struct FusedLane
{
    using V = double;
    static constexpr int lanes = 1;
    static constexpr bool fused = true;
    static constexpr int interpolateVectors = 2;
    static constexpr int decimateVectors = 4;
    static V load (const double* p) noexcept { return *p; }
    static void store (double* p, V v) noexcept { *p = v; }
    static V splat (double x) noexcept { return x; }
    static V mulAdd (V a, V b, V c) noexcept
    {
        return __builtin_fma (a, b, c);
    }
    static V ifZero (V a, V x, V y) noexcept { return a == 0.0 ? x : y; }
    static V flush (V x) noexcept { return __builtin_fabs (x) < 1e-24 ? 0.0 : x; }
    static V inverseSqrtGuess (V x) noexcept
    {
        return static_cast<double> (1.0f / __builtin_sqrtf (static_cast<float> (x)));
    }
};
