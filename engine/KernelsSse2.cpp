// The block kernels on two-lane SSE2, which every x86-64 processor has.

#include "BlockKernels.h"

#include <immintrin.h>

namespace
{
struct Pack
{
    using V = __m128d;
    static constexpr int lanes = 2;
    static constexpr const char* name = "sse2";
    static constexpr bool fused = false;
    // Vectors of frames the interpolator and the decimator keep in registers at once.
    static constexpr int interpolateVectors = 2;
    static constexpr int decimateVectors = 2;
    static V load (const double* p) noexcept { return _mm_loadu_pd (p); }
    static void store (double* p, V v) noexcept { _mm_storeu_pd (p, v); }
    static V splat (double x) noexcept { return _mm_set1_pd (x); }
    // A separate multiply and add, each rounded, as in the plain pack's a * b + c rather than a
    // fused multiply-add.
    static V mulAdd (V a, V b, V c) noexcept { return _mm_add_pd (_mm_mul_pd (a, b), c); }
    static V ifZero (V a, V x, V y) noexcept
    {
        // All-ones in lanes where a equals zero. A NaN compares unequal, so its lane takes y.
        const V zero = _mm_cmpeq_pd (a, _mm_setzero_pd());
        return _mm_or_pd (_mm_and_pd (zero, x), _mm_andnot_pd (zero, y));
    }
    static V flush (V x) noexcept
    {
        // Clearing the sign bit gives |x|; lanes below 1e-24 are zeroed. NaN lanes compare false
        // and pass through.
        const V tiny = _mm_cmplt_pd (_mm_andnot_pd (_mm_set1_pd (-0.0), x), _mm_set1_pd (1e-24));
        return _mm_andnot_pd (tiny, x);
    }
    static V inverseSqrtGuess (V x) noexcept
    {
        // A single-precision guess: the conversion fills the low two floats, and the results widen
        // back to double.
        return _mm_cvtps_pd (_mm_div_ps (_mm_set1_ps (1.0f), _mm_sqrt_ps (_mm_cvtpd_ps (x))));
    }
};
#define TOVO_PACK_DEFINED 1
#include "BlockKernelsImpl.h"
} // namespace

namespace vantrel::tovo::block
{
extern const Kernels sse2Kernels;
// The one-lane fallback table is plainKernels, where the AVX files pass their own one-lane tables.
const Kernels sse2Kernels = kernelTable (&plainKernels);
} // namespace vantrel::tovo::block
