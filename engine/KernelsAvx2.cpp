// The block kernels on four-lane AVX2. Built with -mavx2 alone (no -mfma) and
// reached only through the dispatcher, after the processor has reported AVX2.

#include "BlockKernels.h"

#include <immintrin.h>

namespace
{
struct Pack
{
    using V = __m256d;
    static constexpr int lanes = 4;
    static constexpr const char* name = "avx2";
    // Vectors of frames the decimator keeps in registers at once.
    static constexpr int decimateVectors = 4;
    static V load (const double* p) noexcept { return _mm256_loadu_pd (p); }
    static void store (double* p, V v) noexcept { _mm256_storeu_pd (p, v); }
    static V splat (double x) noexcept { return _mm256_set1_pd (x); }
    static V sqrt (V x) noexcept { return _mm256_sqrt_pd (x); }
    static V ifZero (V a, V x, V y) noexcept
    {
        return _mm256_blendv_pd (y, x, _mm256_cmp_pd (a, _mm256_setzero_pd(), _CMP_EQ_OQ));
    }
};
#define TOVO_PACK_DEFINED 1
#include "BlockKernelsImpl.h"
} // namespace

namespace vantrel::tovo::block
{
extern const Kernels avx2Kernels;
const Kernels avx2Kernels = kernelTable;
} // namespace vantrel::tovo::block
