// The block kernels on eight-lane AVX-512F with fused multiply-adds. Built
// with -mavx512f -mfma and reached only through the dispatcher, after the
// processor has reported both; the compiler still contracts nothing itself.

#include "BlockKernels.h"

#include <immintrin.h>

namespace
{
#include "FusedLane.h"

namespace wide
{
struct Pack
{
    using V = __m512d;
    static constexpr int lanes = 8;
    static constexpr const char* name = "avx512";
    static constexpr bool fused = true;
    // Vectors of frames the interpolator and the decimator keep in registers at once.
    static constexpr int interpolateVectors = 4;
    static constexpr int decimateVectors = 7; // a chunk's 56 frames
    static V load (const double* p) noexcept { return _mm512_loadu_pd (p); }
    static void store (double* p, V v) noexcept { _mm512_storeu_pd (p, v); }
    static V splat (double x) noexcept { return _mm512_set1_pd (x); }
    static V mulAdd (V a, V b, V c) noexcept { return _mm512_fmadd_pd (a, b, c); }
    static V ifZero (V a, V x, V y) noexcept
    {
        return _mm512_mask_blend_pd (_mm512_cmp_pd_mask (a, _mm512_setzero_pd(), _CMP_EQ_OQ), y, x);
    }
    static V flush (V x) noexcept
    {
        const __mmask8 tiny = _mm512_cmp_pd_mask (_mm512_abs_pd (x), _mm512_set1_pd (1e-24), _CMP_LT_OQ);
        return _mm512_mask_blend_pd (tiny, x, _mm512_setzero_pd());
    }
    static V inverseSqrtGuess (V x) noexcept
    {
        // The masked conversions: the plain ones trip a false uninitialised warning in GCC 12.
        const __m256 single = _mm512_mask_cvtpd_ps (_mm256_setzero_ps(), 0xFF, x);
        const __m256 guess = _mm256_div_ps (_mm256_set1_ps (1.0f), _mm256_sqrt_ps (single));
        return _mm512_mask_cvtps_pd (x, 0xFF, guess);
    }
};
#define TOVO_PACK_DEFINED 1
#include "BlockKernelsImpl.h"
} // namespace wide

namespace oneLane
{
struct Pack : FusedLane
{
    static constexpr const char* name = "avx512";
};
#include "BlockKernelsImpl.h"
} // namespace oneLane
} // namespace

namespace vantrel::tovo::block
{
extern const Kernels avx512Kernels;
extern const Kernels avx512OneLane;
const Kernels avx512Kernels = wide::kernelTable (&avx512OneLane);
const Kernels avx512OneLane = oneLane::kernelTable (&avx512OneLane);
} // namespace vantrel::tovo::block
