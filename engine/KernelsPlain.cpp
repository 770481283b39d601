// The block kernels with one lane: the reference every vector path must match
// bit for bit, the path of compilers without x86 vector targets, and the
// filters of the frame path.

#include "BlockKernels.h"

#include <cmath>

namespace
{
struct Pack
{
    using V = double;
    static constexpr int lanes = 1;
    static constexpr const char* name = "plain";
    // Vectors of frames the decimator keeps in registers at once.
    static constexpr int decimateVectors = 4;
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
const Kernels plainKernels = kernelTable;

void interpolateFrame (const double* window, const FoldedTaps& taps, double out[4]) noexcept
{
    double phases[1][4];
    interpolateGroup<1> ([window] (int, int k) noexcept { return window[k]; }, taps, phases);
    for (int p = 0; p < 4; ++p)
        out[p] = phases[0][p];
}

double decimateFrame (const double* window, const FoldedTaps& taps) noexcept
{
    double y[1];
    decimateGroup<1> ([window] (int, int r, int k) noexcept { return window[4 * k + r]; }, taps, y);
    return y[0];
}
} // namespace vantrel::tovo::block
