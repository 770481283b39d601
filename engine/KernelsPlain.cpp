// The block kernels with one lane: the reference every vector path must match
// bit for bit, and the path of compilers without x86 vector targets.

#include "BlockKernels.h"

#include <cmath>

namespace
{
struct Pack
{
    using V = double;
    static constexpr int lanes = 1;
    static constexpr const char* name = "plain";
    static V load (const double* p) noexcept { return *p; }
    static void store (double* p, V v) noexcept { *p = v; }
    static V splat (double x) noexcept { return x; }
    static V sqrt (V x) noexcept { return std::sqrt (x); }
    static V ifZero (V a, V x, V y) noexcept { return a == 0.0 ? x : y; }
};
#define TOVO_PACK_DEFINED 1
#include "BlockKernelsImpl.h"
} // namespace

namespace vantrel::tovo::block
{
extern const Kernels plainKernels;
const Kernels plainKernels = kernelTable;
} // namespace vantrel::tovo::block
