// The block kernels with one lane: the frame path's arithmetic (its filters
// and colour stages are these), which the SSE2 path matches bit for bit, and
// the path of compilers without x86 vector targets.

#include "BlockKernels.h"
#include "Conditioning.h"

#include <cmath>

namespace
{
struct Pack
{
    using V = double;
    static constexpr int lanes = 1;
    static constexpr const char* name = "plain";
    static constexpr bool fused = false;
    // Vectors of frames the interpolator and the decimator keep in registers at once.
    static constexpr int interpolateVectors = 2;
    static constexpr int decimateVectors = 4;
    static V load (const double* p) noexcept { return *p; }
    static void store (double* p, V v) noexcept { *p = v; }
    static V splat (double x) noexcept { return x; }
    static V mulAdd (V a, V b, V c) noexcept { return a * b + c; }
    static V ifZero (V a, V x, V y) noexcept { return a == 0.0 ? x : y; }
    static V flush (V x) noexcept { return vantrel::tovo::stage::flush (x); }
    static V inverseSqrtGuess (V x) noexcept
    {
        return static_cast<double> (1.0f / std::sqrt (static_cast<float> (x)));
    }
};
#define TOVO_PACK_DEFINED 1
#include "BlockKernelsImpl.h"
} // namespace

namespace vantrel::tovo::block
{
const Kernels plainKernels = kernelTable (&plainKernels);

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

void shapeFrame (const double phase[4], double& colorLow, const LowPass& lowPass, double gain, double amount,
                 double scale, double out[4]) noexcept
{
    double share[4];
    lowPassShares (phase, lowPass, share);
    const double start = colorLow;
    colorLow = lowPassAfter (3, start, share, lowPass);
    shapeFrames (phase, start, colorLow, lowPass, gain, amount, colourShape (amount), scale, out);
}

void lowPassChains (const double* const share[2], const LowPass& lowPass, int frames, double colorLow[2],
                    double* const low[2]) noexcept
{
    // lowPassAfter (3, ...), with the frame's share already summed.
    const auto after = [keep = lowPass.keep[3]] (double start, double own) noexcept
    { return Pack::flush (Pack::mulAdd (keep, start, own)); };
    double left = colorLow[0], right = colorLow[1];
    low[0][0] = left;
    low[1][0] = right;
    for (int t = 0; t < frames; ++t)
    {
        left = after (left, share[0][t]);
        right = after (right, share[1][t]);
        low[0][t + 1] = left;
        low[1][t + 1] = right;
    }
    colorLow[0] = left;
    colorLow[1] = right;
}

} // namespace vantrel::tovo::block
