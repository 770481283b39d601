// The block kernels on four-lane AVX2 with fused multiply-adds. Built with
// -mavx2 -mfma and reached only through the dispatcher, after the processor
// has reported both.

#include "BlockKernels.h"

#include <immintrin.h>

namespace
{
#include "FusedLane.h"

namespace wide
{
struct Pack
{
    using V = __m256d;
    static constexpr int lanes = 4;
    static constexpr const char* name = "avx2";
    static constexpr bool fused = true;
    // Vectors of frames the interpolator and the decimator keep in registers at once.
    static constexpr int interpolateVectors = 2;
    static constexpr int decimateVectors = 4;
    static V load (const double* p) noexcept { return _mm256_loadu_pd (p); }
    static void store (double* p, V v) noexcept { _mm256_storeu_pd (p, v); }
    static V splat (double x) noexcept { return _mm256_set1_pd (x); }
    static V mulAdd (V a, V b, V c) noexcept { return _mm256_fmadd_pd (a, b, c); }
    static V ifZero (V a, V x, V y) noexcept
    {
        return _mm256_blendv_pd (y, x, _mm256_cmp_pd (a, _mm256_setzero_pd(), _CMP_EQ_OQ));
    }
    static V flush (V x) noexcept
    {
        const V tiny = _mm256_cmp_pd (_mm256_andnot_pd (_mm256_set1_pd (-0.0), x), _mm256_set1_pd (1e-24), _CMP_LT_OQ);
        return _mm256_andnot_pd (tiny, x);
    }
    static V inverseSqrtGuess (V x) noexcept
    {
        return _mm256_cvtps_pd (_mm_div_ps (_mm_set1_ps (1.0f), _mm_sqrt_ps (_mm256_cvtpd_ps (x))));
    }
};
#define TOVO_PACK_DEFINED 1
#include "BlockKernelsImpl.h"
} // namespace wide

namespace oneLane
{
struct Pack : FusedLane
{
    static constexpr const char* name = "avx2";
};
#include "BlockKernelsImpl.h"
} // namespace oneLane
} // namespace

namespace vantrel::tovo::block
{
extern const Kernels avx2Kernels;
extern const Kernels avx2OneLane;
const Kernels avx2Kernels = wide::kernelTable (&avx2OneLane);
const Kernels avx2OneLane = oneLane::kernelTable (&avx2OneLane);
} // namespace vantrel::tovo::block
