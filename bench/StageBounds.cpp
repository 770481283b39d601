#include "StageBounds.h"

#include "ChainMath.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 #include <immintrin.h>
 #define TOVO_BENCH_X86 1
#endif

namespace tovobench
{
namespace
{
// This thread's CPU time: on a shared machine it counts only our own work.
double cpuNs()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return 1e9 * (double) ts.tv_sec + (double) ts.tv_nsec;
}

// The best of a few timings of `run`, in nanoseconds per one of its `count` steps.
template <typename Run>
double bestNs (long count, Run&& run)
{
    double best = 1e30;
    for (int attempt = 0; attempt < 7; ++attempt)
    {
        const double start = cpuNs();
        run();
        best = std::min (best, (cpuNs() - start) / (double) count);
    }
    return best;
}

#if TOVO_BENCH_X86
// A chain of dependent integer multiplies: three cycles each on every x86-64
// core of the last fifteen years, whatever the clock does.
double cyclesPerNs()
{
    constexpr long count = 20'000'000;
    long x = 3;
    const double ns = bestNs (count, [&x] {
        for (long i = 0; i < count; i += 8)
            asm volatile ("imul %0, %0\n\timul %0, %0\n\timul %0, %0\n\timul %0, %0\n\t"
                          "imul %0, %0\n\timul %0, %0\n\timul %0, %0\n\timul %0, %0" : "+r" (x));
    });
    return 1.0 / (ns / 3.0);
}

// Issue rate of square roots and divisions on whole vectors: eight
// independent chains, so that their latency does not count. One function per
// width, each built for its own instruction set.
constexpr long vectorSteps = 400'000;
#define TOVO_VECTOR_RATE(name, target, V, splat, op)                                      \
    target double name()                                                                   \
    {                                                                                      \
        double best = 1e30;                                                                \
        for (int attempt = 0; attempt < 7; ++attempt)                                      \
        {                                                                                  \
            V v[8];                                                                        \
            for (auto& x : v)                                                              \
                x = splat (2.5);                                                           \
            const double start = cpuNs();                                                  \
            for (long i = 0; i < vectorSteps; ++i)                                         \
                for (auto& x : v)                                                          \
                    x = op;                                                                \
            const double took = cpuNs() - start;                                           \
            benchmark::DoNotOptimize (v);                                                  \
            best = std::min (best, took / (double) (vectorSteps * 8));                     \
        }                                                                                  \
        return best;                                                                       \
    }

#define TOVO_AVX512 __attribute__ ((target ("avx512f")))
#define TOVO_AVX __attribute__ ((target ("avx")))
#define TOVO_SCALAR_SPLAT(x) (x)
// Double precision at each path's width, and single precision at half of it
// (a path's doubles converted to floats), as the colour stages take them.
TOVO_VECTOR_RATE (divNs512, TOVO_AVX512, __m512d, _mm512_set1_pd, _mm512_div_pd (_mm512_set1_pd (3.0), x))
TOVO_VECTOR_RATE (divNs256, TOVO_AVX, __m256d, _mm256_set1_pd, _mm256_div_pd (_mm256_set1_pd (3.0), x))
TOVO_VECTOR_RATE (divNs128, , __m128d, _mm_set1_pd, _mm_div_pd (_mm_set1_pd (3.0), x))
TOVO_VECTOR_RATE (divNs64, , double, TOVO_SCALAR_SPLAT, 3.0 / x)
TOVO_VECTOR_RATE (floatSqrtNs256, TOVO_AVX, __m256, _mm256_set1_ps, _mm256_sqrt_ps (_mm256_add_ps (x, _mm256_set1_ps (1.5f))))
TOVO_VECTOR_RATE (floatDivNs256, TOVO_AVX, __m256, _mm256_set1_ps, _mm256_div_ps (_mm256_set1_ps (3.0f), x))
TOVO_VECTOR_RATE (floatSqrtNs128, , __m128, _mm_set1_ps, _mm_sqrt_ps (_mm_add_ps (x, _mm_set1_ps (1.5f))))
TOVO_VECTOR_RATE (floatDivNs128, , __m128, _mm_set1_ps, _mm_div_ps (_mm_set1_ps (3.0f), x))
TOVO_VECTOR_RATE (floatSqrtNs32, , float, TOVO_SCALAR_SPLAT, std::sqrt (x + 1.5f))
TOVO_VECTOR_RATE (floatDivNs32, , float, TOVO_SCALAR_SPLAT, 3.0f / x)
#endif

// The latency of one step of a one-pole low-pass as the engine writes it
// (flushed to zero below 1e-24): the colour stage's at the 4x rate, and the
// detector's high-pass (the input less such a low-pass).
double lowPassStepNs()
{
    constexpr long count = 4'000'000;
    double low = 0.0;
    const double keep = 0.9948, take = 1.0 - keep;
    const double ns = bestNs (count, [&] {
        for (long i = 0; i < count; ++i)
        {
            const double v = keep * low + take * (double) (i & 7);
            low = std::abs (v) < 1e-24 ? 0.0 : v;
        }
        benchmark::DoNotOptimize (low);
    });
    return ns;
}

// The frame-serial gain computer's chain through its own functions, each
// waiting for the last: the level in decibels and the feedback gain's exp (its
// exponent in steps, as the gain computer hands it over), in the arithmetic
// of the path (fused on the wide ones).
template <typename Arith>
double chainNs()
{
    namespace math = vantrel::tovo::math;
    constexpr long count = 1'000'000;
    double fb = 0.5;
    const double ns = bestNs (count, [&] {
        for (long i = 0; i < count; ++i)
        {
            const double u = math::decibelsAbove<Arith> (0.3 + 0.1 * fb, -30.0);
            fb = math::exp2Steps<Arith> (u * (-0.011512925464970228 * math::stepsPerUnit));
        }
        benchmark::DoNotOptimize (fb);
    });
    return ns;
}

#if TOVO_BENCH_X86
// Built for FMA with every step inlined, as the engine's fused chain is.
__attribute__ ((target ("fma"), flatten)) double fusedChainNs() { return chainNs<vantrel::tovo::math::Fused>(); }
#endif

// Work per stereo frame, in lane operations, as the kernels are written.
// Interpolator, per channel: 56 folded steps of 4 multiplies and 7 adds, and
// 8 more for the centre tap and the four outputs.
constexpr double interpolatorOps = 2 * (56 * 11 + 8);
// Decimator, per channel: 56 steps of 4 multiplies and 8 adds, 5 to finish.
constexpr double decimatorOps = 2 * (56 * 12 + 5);
// The same on a fused path, where a multiply and the add of its product are
// one operation: 3 adds and 4 multiply-adds a step in the interpolator, 4 and
// 4 in the decimator.
constexpr double interpolatorFusedOps = 2 * (56 * 7 + 8);
constexpr double decimatorFusedOps = 2 * (56 * 8 + 5);
// Colour stages, per 4x sample (8 per stereo frame): 40 adds, multiplies,
// conversions and selects, 2 single-precision square roots and 2 divisions,
// a quarter of a double division; the input stage's low-pass, one step a
// frame in turn (the two channels side by side).
constexpr double colourOps = 8 * 40, colourFloatSqrts = 8 * 2, colourFloatDivs = 8 * 2, colourDivs = 8 * 0.25;
constexpr double lowPassSteps = 1;
} // namespace

std::vector<StageBound> stageBounds (int lanes, bool fused)
{
#if TOVO_BENCH_X86
    const double chain = fused ? fusedChainNs() : chainNs<vantrel::tovo::math::Rounded>();
#else
    (void) fused;
    const double chain = chainNs<vantrel::tovo::math::Rounded>();
#endif
    const double step = lowPassStepNs();
    const double lowPass = step * lowPassSteps;
    std::vector<StageBound> bounds;
    bounds.push_back ({ "step/detector", step, "its high-pass, one step a frame in turn" });

#if TOVO_BENCH_X86
    const double cycle = 1.0 / cyclesPerNs();
    double sqrtNs = 0.0, divNs = 0.0, doubleDivNs = 0.0;
    switch (lanes)
    {
        case 8: sqrtNs = floatSqrtNs256(); divNs = floatDivNs256(); doubleDivNs = divNs512(); break;
        case 4: sqrtNs = floatSqrtNs128(); divNs = floatDivNs128(); doubleDivNs = divNs256(); break;
        case 2: sqrtNs = floatSqrtNs128(); divNs = floatDivNs128(); doubleDivNs = divNs128(); break;
        default: sqrtNs = floatSqrtNs32(); divNs = floatDivNs32(); doubleDivNs = divNs64(); break;
    }
    // Two vector adds or multiplies a cycle.
    auto arithmetic = [&] (double ops) { return ops / lanes / 2.0 * cycle; };
    char basis[200];

    const char* const ops = fused ? "vector adds and fused multiply-adds" : "vector adds and multiplies";
    const double interpolatorWork = fused ? interpolatorFusedOps : interpolatorOps;
    const double decimatorWork = fused ? decimatorFusedOps : decimatorOps;
    std::snprintf (basis, sizeof basis, "%.0f %s, two a cycle at %.2f GHz", interpolatorWork / lanes, ops, 1.0 / cycle);
    bounds.push_back ({ "step/interpolator", arithmetic (interpolatorWork), basis });

    const double colourThroughput = arithmetic (colourOps)
                                    + (colourFloatSqrts * sqrtNs + colourFloatDivs * divNs + colourDivs * doubleDivNs) / lanes;
    std::snprintf (basis, sizeof basis, "%.0f vector operations, %.0f float square roots (%.1f ns) and %.0f divisions (%.1f ns)%s",
                   colourOps / lanes, colourFloatSqrts / lanes, sqrtNs, colourFloatDivs / lanes, divNs,
                   lowPass > colourThroughput ? "; the 4x low-pass in turn" : "");
    bounds.push_back ({ "step/colour", std::max (colourThroughput, lowPass), basis });

    std::snprintf (basis, sizeof basis, "%.0f %s, two a cycle", decimatorWork / lanes, ops);
    bounds.push_back ({ "step/decimator", arithmetic (decimatorWork), basis });
#else
    (void) lanes;
    bounds.push_back ({ "step/interpolator", 0.0, "" });
    bounds.push_back ({ "step/colour", lowPass, "the 4x low-pass in turn" });
    bounds.push_back ({ "step/decimator", 0.0, "" });
#endif
    bounds.push_back ({ "step/serial", chain,
                        fused ? "the gain computer's decibels and exp, fused, each waiting for the last (the output stage in their shadow)"
                              : "the gain computer's decibels and exp, each waiting for the last (the output stage in their shadow)" });
    return bounds;
}
} // namespace tovobench
