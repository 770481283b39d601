/*
 * Measures integrated loudness. add cuts its input into pieces of at most 10 ms that never cross a
 * 100 ms segment end, and runs each piece through a shelf and a high-pass per channel in double
 * precision. The squared output of each piece is added to the current segment. finishPiece closes
 * segments, forms 400 ms blocks from the last four and keeps those above the absolute gate;
 * integratedLufs applies the relative gate at the end. Filter state stays in history between
 * calls, so calls must follow the file's order. addSideBySide runs two matching meters through one
 * vectorised pass.
 */
#include "Loudness.h"

#include "FileFormats.h"
#include "Simd.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tovorender
{

namespace
{
using namespace simd;

// The K-weighting of `frames` frames (a shelf, then a high-pass) and the sum
// of its squares per lane. Lanes is double for mono, Reals for stereo, Quad
// for two stereo meters.
// (Results and frames go through references: 256-bit values passed by value
// would follow another convention with AVX than without.)
template <typename Lanes, typename Biquad, typename Load>
__attribute__ ((always_inline)) inline void kWeightedEnergy (const Biquad& shelf, const Biquad& highPass, Lanes (&h)[6],
                                                             int frames, Load load, Lanes& energy) noexcept
{
    // History layout: input, shelf output and high-pass output, each one frame back and then two
    // frames back. It is written back at the end, so consecutive pieces join without a seam.
    Lanes x1 = h[0], x2 = h[1], y1 = h[2], y2 = h[3], z1 = h[4], z2 = h[5];
    Lanes sum {};

    // Two frames a step, the second one's output written in terms of the
    // outputs before the first: each step waits only once for the last one.
    const double shelfC = shelf.a1 * shelf.a1 - shelf.a2, shelfD = shelf.a1 * shelf.a2;
    // Unrolling y[n+1] = g[n+1] - a1 y[n] - a2 y[n-1] and substituting y[n] gives g[n+1] - a1 g[n]
    // + (a1² - a2) y[n-1] + a1 a2 y[n-2]; the C and D terms hold the last two coefficients.
    const double highPassC = highPass.a1 * highPass.a1 - highPass.a2, highPassD = highPass.a1 * highPass.a2;
    int i = 0;
    for (; i + 2 <= frames; i += 2)
    {
        Lanes xa, xb;
        load (i, xa);
        load (i + 1, xb);
        const Lanes ga = shelf.b0 * xa + shelf.b1 * x1 + shelf.b2 * x2;
        const Lanes gb = shelf.b0 * xb + shelf.b1 * xa + shelf.b2 * x1;
        const Lanes ya = (ga - shelf.a2 * y2) - shelf.a1 * y1;
        const Lanes yb = ((gb - shelf.a1 * ga) + shelfD * y2) + shelfC * y1;
        // The high-pass numerator is applied as 1, -2, 1 written out, not read from its Biquad.
        const Lanes ha = ya - 2.0 * y1 + y2;
        const Lanes hb = yb - 2.0 * ya + y1;
        const Lanes za = (ha - highPass.a2 * z2) - highPass.a1 * z1;
        const Lanes zb = ((hb - highPass.a1 * ha) + highPassD * z2) + highPassC * z1;
        sum += za * za + zb * zb;
        x2 = xa, x1 = xb, y2 = ya, y1 = yb, z2 = za, z1 = zb;
    }
    // An odd frame count leaves one frame, which is filtered the plain way.
    if (i < frames)
    {
        Lanes x;
        load (i, x);
        const Lanes y = (shelf.b0 * x + shelf.b1 * x1 + shelf.b2 * x2 - shelf.a2 * y2) - shelf.a1 * y1;
        const Lanes z = ((y - 2.0 * y1 + y2) - highPass.a2 * z2) - highPass.a1 * z1;
        sum += z * z;
        x2 = x1, x1 = x, y2 = y1, y1 = y, z2 = z1, z1 = z;
    }
    h[0] = x1, h[1] = x2, h[2] = y1, h[3] = y2, h[4] = z1, h[5] = z2;
    energy = sum;
}

// Two stereo meters side by side, in 256-bit registers where the processor
// has them (see processorHasAvx), else in pairs of 128-bit ones.
template <typename Biquad>
void kWeightedQuad (const Biquad& shelf, const Biquad& highPass, Quad (&h)[6], int frames, const float* const* a,
                    const float* const* b, Quad& sum) noexcept
{
    // Lanes 0-1 hold meter a's left and right channels, and lanes 2-3 hold meter b's.
    kWeightedEnergy (shelf, highPass, h, frames, [=] (int i, Quad& x) { x = Quad { wide (a[0][i]), wide (a[1][i]), wide (b[0][i]), wide (b[1][i]) }; }, sum);
}

#if defined(__x86_64__) || defined(__i386__)
template <typename Biquad>
__attribute__ ((target ("avx"))) void kWeightedQuadAvx (const Biquad& shelf, const Biquad& highPass, Quad (&h)[6],
                                                         int frames, const float* const* a, const float* const* b,
                                                         Quad& sum) noexcept
{
    // The same body, compiled for AVX so the Quad arithmetic can use 256-bit registers; it is only
    // reached when simd::hasAvx() reports them.
    kWeightedEnergy (shelf, highPass, h, frames, [=] (int i, Quad& x) { x = Quad { wide (a[0][i]), wide (a[1][i]), wide (b[0][i]), wide (b[1][i]) }; }, sum);
}

#endif

constexpr double lufsOffset = -0.691;
// The -70 LUFS gate as a mean-square energy: loudness = -0.691 + 10 log10 (energy), solved for
// energy.
const double absoluteGateEnergy = std::pow (10.0, (-70.0 - lufsOffset) / 10.0);
} // namespace

// channelCount is clamped to 1..maxChannels. segmentFrames rounds the rate to whole hertz, then
// takes a tenth of it rounded to the nearest frame: 44100 gives 4410, and 11025 gives (11025 + 5)
// / 10 = 1103.
LoudnessMeter::LoudnessMeter (int channelCount, double sampleRate)
    : channels (std::clamp (channelCount, 1, maxChannels)),
      segmentFrames (static_cast<int> ((std::lround (sampleRate) + 5) / 10))
{
    // The filters of the loudness standard, redrawn for this rate from their
    // analogue prototypes.
    constexpr double pi = 3.14159265358979323846;
    {
        const double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
        // A bilinear transform with the frequency prewarped by tan, so f0 lands in the same place
        // at any rate. Every coefficient is divided by a0, and a1 and a2 are subtracted in
        // kWeightedEnergy.
        const double k = std::tan (pi * f0 / sampleRate);
        const double vh = std::pow (10.0, gainDb / 20.0);
        const double vb = std::pow (vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        shelf = { (vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
                  2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };
    }
    {
        const double f0 = 38.13547087602444, q = 0.5003270373238773;
        const double k = std::tan (pi * f0 / sampleRate);
        const double a0 = 1.0 + k / q + k * k;
        highPass = { 1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };
    }
}

// Pieces of at most 10 ms: short enough that a flushed history never reaches
// the denormal range within one.
int LoudnessMeter::pieceFrames (int frames) const noexcept
{
    // At 48 kHz segmentFrames is 4800, so a piece is at most 480 frames and never crosses a
    // segment end. max (1, ...) keeps pieces non-empty even when segmentFrames is below 10.
    return std::min ({ frames, segmentFrames - framesInSegment, std::max (1, segmentFrames / 10) });
}

void LoudnessMeter::add (const float* const* input, int frames)
{
    for (int done = 0; done < frames;)
    {
        const int n = pieceFrames (frames - done);
        // Stereo filters both channels at once as a pair of doubles and adds their energies, so
        // each channel weighs 1.
        if (channels == 2)
        {
            Reals h[6];
            for (int k = 0; k < 6; ++k)
                h[k] = Reals { history[k][0], history[k][1] };
            const float* left = input[0] + done;
            const float* right = input[1] + done;
            Reals sum;
            kWeightedEnergy (shelf, highPass, h, n, [=] (int i, Reals& x) { x = Reals { wide (left[i]), wide (right[i]) }; }, sum);
            for (int k = 0; k < 6; ++k)
                history[k][0] = h[k][0], history[k][1] = h[k][1];
            finishPiece (n, sum[0] + sum[1]);
        }
        else
        {
            double h[6];
            for (int k = 0; k < 6; ++k)
                h[k] = history[k][0];
            const float* mono = input[0] + done;
            double sum;
            kWeightedEnergy (shelf, highPass, h, n, [=] (int i, double& x) { x = wide (mono[i]); }, sum);
            for (int k = 0; k < 6; ++k)
                history[k][0] = h[k];
            finishPiece (n, sum);
        }
        done += n;
    }
}

void LoudnessMeter::addSideBySide (LoudnessMeter& a, const float* const* aInput, LoudnessMeter& b,
                                   const float* const* bInput, int frames)
{
    // Equal rates give bit-identical coefficients, so memcmp finds them alike; any difference
    // falls back to two separate add() calls.
    const bool alike = a.channels == b.channels && a.segmentFrames == b.segmentFrames
                    && std::memcmp (&a.shelf, &b.shelf, sizeof (Biquad)) == 0
                    && std::memcmp (&a.highPass, &b.highPass, sizeof (Biquad)) == 0;
    if (! alike)
    {
        a.add (aInput, frames);
        b.add (bInput, frames);
        return;
    }
    for (int done = 0; done < frames;)
    {
        // The two meters may be at different points of a segment, so each piece must fit both.
        const int n = std::min (a.pieceFrames (frames - done), b.pieceFrames (frames - done));
        // Two mono meters fill the two lanes of one Reals.
        if (a.channels == 1)
        {
            Reals h[6];
            for (int k = 0; k < 6; ++k)
                h[k] = Reals { a.history[k][0], b.history[k][0] };
            const float* aAt = aInput[0] + done;
            const float* bAt = bInput[0] + done;
            Reals sum;
            kWeightedEnergy (a.shelf, a.highPass, h, n, [=] (int i, Reals& x) { x = Reals { wide (aAt[i]), wide (bAt[i]) }; }, sum);
            for (int k = 0; k < 6; ++k)
                a.history[k][0] = h[k][0], b.history[k][0] = h[k][1];
            a.finishPiece (n, sum[0]);
            b.finishPiece (n, sum[1]);
            done += n;
            continue;
        }
        Quad h[6];
        for (int k = 0; k < 6; ++k)
            h[k] = Quad { a.history[k][0], a.history[k][1], b.history[k][0], b.history[k][1] };
        const float* aAt[] = { aInput[0] + done, aInput[1] + done };
        const float* bAt[] = { bInput[0] + done, bInput[1] + done };
        Quad sum;
#if defined(__x86_64__) || defined(__i386__)
        if (simd::hasAvx())
            kWeightedQuadAvx (a.shelf, a.highPass, h, n, aAt, bAt, sum);
        else
#endif
            kWeightedQuad (a.shelf, a.highPass, h, n, aAt, bAt, sum);
        for (int k = 0; k < 6; ++k)
        {
            a.history[k][0] = h[k][0], a.history[k][1] = h[k][1];
            b.history[k][0] = h[k][2], b.history[k][1] = h[k][3];
        }
        a.finishPiece (n, sum[0] + sum[1]);
        b.finishPiece (n, sum[2] + sum[3]);
        done += n;
    }
}

void LoudnessMeter::finishPiece (int frames, double energy)
{
    // A decaying tail would otherwise end in denormals, which are slow; what
    // is cut here (below -400 dBFS) lies far under the absolute gate.
    for (auto& frame : history)
        for (auto& value : frame)
            value = std::abs (value) < 1e-20 ? 0.0 : value;

    segmentSum += energy;
    framesInSegment += frames;
    if (framesInSegment < segmentFrames)
        return;

    // A block ends every 100 ms once the first 400 ms are in.
    std::copy (lastSegments + 1, lastSegments + 4, lastSegments);
    // Shifting the four segment sums keeps the newest last. The first three segments only fill the
    // window, so no block is formed until segmentsSeen reaches 4.
    lastSegments[3] = segmentSum;
    segmentSum = 0.0;
    framesInSegment = 0;
    if (++segmentsSeen >= 4)
    {
        // The mean square over 400 ms, with channels summed rather than averaged: the divisor is 4
        // × 4800 frames at 48 kHz.
        const double blockEnergy = ((lastSegments[0] + lastSegments[1]) + (lastSegments[2] + lastSegments[3]))
                                 / (4.0 * segmentFrames);
        if (blockEnergy >= absoluteGateEnergy)
            blockEnergies.push_back (blockEnergy);
    }
}

double LoudnessMeter::integratedLufs() const noexcept
{
    double sum = 0.0;
    for (double e : blockEnergies)
        sum += e;
    // The relative gate is the mean of the kept blocks' energies times 0.1, which is 10 dB below
    // it; with no blocks the loop below finds nothing and the result is -inf.
    const double relativeGateEnergy = sum / static_cast<double> (blockEnergies.size()) * 0.1; // -10 LU

    double gatedSum = 0.0;
    std::size_t gated = 0;
    for (double e : blockEnergies)
        if (e >= relativeGateEnergy)
        {
            gatedSum += e;
            ++gated;
        }
    // The blocks that pass both gates are averaged as energies before being converted back to
    // LUFS.
    return gated > 0 ? 10.0 * std::log10 (gatedSum / static_cast<double> (gated)) + lufsOffset
                     : -std::numeric_limits<double>::infinity();
}

} // namespace tovorender
