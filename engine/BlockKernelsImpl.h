#pragma once

// The block kernels as templates over a lane pack. Each translation unit that
// includes this defines its `Pack` (plain double, or one instruction set's
// vector) and includes it inside an anonymous namespace, so that nothing built
// for a wider instruction set can be linked into another path.
//
// Pack provides: type V, lanes, load, store, splat, sqrt and
// ifZero (a, x, y): x in lanes where a is 0, y elsewhere. V supports + - * /.

#ifndef TOVO_PACK_DEFINED
#error "define Pack before including BlockKernelsImpl.h"
#endif

using vantrel::tovo::block::FoldedTaps;
using vantrel::tovo::block::ShapeInput;
using vantrel::tovo::block::historyFrames;

// U vectors of accumulators (the bound spelled as a size: GCC's sign-conversion
// warning trips over an int template argument used as an array bound).
template <int U>
using Vectors = Pack::V[static_cast<unsigned> (U)];

// U vectors of frames through the interpolator. at (u, k) loads, for each
// lane's frame in vector u, the input k frames after the oldest of its 113
// (k = 112 is the frame itself). Each lane keeps four sums, each in a fixed
// order; more vectors at once only give the adders independent work.
template <int U, typename At>
inline void interpolateGroup (At at, const FoldedTaps& taps, Pack::V out[][4]) noexcept
{
    using V = Pack::V;
    Vectors<U> acc0, acc2, sum, diff;
    for (int u = 0; u < U; ++u)
        acc0[u] = acc2[u] = sum[u] = diff[u] = Pack::splat (0.0);

    for (int j = 0; j < 56; ++j)
    {
        const V c0 = Pack::splat (taps.row0[j]);
        const V c2 = Pack::splat (taps.row2[j]);
        const V cs = Pack::splat (taps.sum13[j]);
        const V cd = Pack::splat (taps.diff13[j]);
        for (int u = 0; u < U; ++u)
        {
            const V newer = at (u, 112 - j); // lag j
            const V older = at (u, 1 + j);   // lag 111 - j
            const V oldest = at (u, j);      // lag 112 - j
            const V pair = newer + older;
            acc0[u] = acc0[u] + c0 * (newer + oldest);
            acc2[u] = acc2[u] + c2 * pair;
            sum[u] = sum[u] + cs * pair;
            diff[u] = diff[u] + cd * (newer - older);
        }
    }

    // The interpolator's gain of 4 restores the level lost to zero-stuffing;
    // a power of two, so applying it last changes no bits.
    const V centre = Pack::splat (taps.row0[56]);
    const V four = Pack::splat (4.0), two = Pack::splat (2.0);
    for (int u = 0; u < U; ++u)
    {
        out[u][0] = (acc0[u] + centre * at (u, 56)) * four;
        out[u][1] = (sum[u] + diff[u]) * two;
        out[u][2] = acc2[u] * four;
        out[u][3] = (sum[u] - diff[u]) * two;
    }
}

// U vectors of frames through the decimator. row (u, r, k) loads phase r of
// the frame k frames after the oldest of the 113 that each lane's sum reads.
template <int U, typename Row>
inline void decimateGroup (Row row, const FoldedTaps& taps, Pack::V out[]) noexcept
{
    using V = Pack::V;
    Vectors<U> acc0, acc2, accA, accB;
    for (int u = 0; u < U; ++u)
        acc0[u] = acc2[u] = accA[u] = accB[u] = Pack::splat (0.0);

    for (int q = 0; q < 56; ++q)
    {
        const V c0 = Pack::splat (taps.row0[q]);
        const V c2 = Pack::splat (taps.row2[q]);
        const V cA = Pack::splat (taps.row1[q]);
        const V cB = Pack::splat (taps.row1[q + 56]);
        for (int u = 0; u < U; ++u)
        {
            acc0[u] = acc0[u] + c0 * (row (u, 0, q) + row (u, 0, 112 - q));
            acc2[u] = acc2[u] + c2 * (row (u, 2, q) + row (u, 2, 111 - q));
            accA[u] = accA[u] + cA * (row (u, 1, q) + row (u, 3, 111 - q));
            accB[u] = accB[u] + cB * (row (u, 1, 56 + q) + row (u, 3, 55 - q));
        }
    }

    const V centre = Pack::splat (taps.row0[56]);
    for (int u = 0; u < U; ++u)
    {
        const V even = (acc0[u] + centre * row (u, 0, 56)) + acc2[u];
        out[u] = even + (accA[u] + accB[u]);
    }
}

// Vectors of frames per pass of the block kernels.
constexpr int unroll = 2;
static_assert (unroll * Pack::lanes <= vantrel::tovo::block::maxOverrun, "arrays are padded for 16 lanes");

void interpolate (const double* history, const FoldedTaps& taps, int frames, double* const out[4]) noexcept
{
    for (int t = 0; t < frames; t += unroll * Pack::lanes)
    {
        Pack::V phases[unroll][4];
        interpolateGroup<unroll> ([history, t] (int u, int k) noexcept { return Pack::load (history + t + u * Pack::lanes + k); },
                                  taps, phases);
        for (int u = 0; u < unroll; ++u)
            for (int p = 0; p < 4; ++p)
                Pack::store (out[p] + t + u * Pack::lanes, phases[u][p]);
    }
}

void shape (const ShapeInput& in, int frames, double* const out[4]) noexcept
{
    using V = Pack::V;
    const V one = Pack::splat (1.0);
    for (int t = 0; t < frames; t += Pack::lanes)
    {
        const V gain = Pack::load (in.gain + t);
        const V amount = Pack::load (in.amount + t);
        const V offset = Pack::load (in.offset + t);
        const V scale = Pack::load (in.scale + t);
        const V inputShare = Pack::splat (0.14) * amount;
        const V slope = Pack::splat (1.6) * amount + Pack::splat (0.45);
        const V bias = Pack::splat (0.16) * amount;
        for (int p = 0; p < 4; ++p)
        {
            // The same expressions, in the same order, as the frame path's
            // colour stages.
            const V x = Pack::load (in.phase[p] + t);
            const V v = Pack::splat (1.4) * x + Pack::splat (0.12) * Pack::load (in.low[p] + t);
            const V coloured = x + (v / Pack::sqrt (v * v + one) - v) * inputShare / Pack::splat (1.4);
            const V g = coloured * gain;
            const V q = slope * g + bias;
            const V shaped = g + amount * (scale * (q / Pack::sqrt (q * q + one) - offset) - g);
            Pack::store (out[p] + t, Pack::ifZero (amount, g, shaped));
        }
    }
}

void decimate (const double* const rows[4], const FoldedTaps& taps, int frames, double* out) noexcept
{
    for (int t = 0; t < frames; t += unroll * Pack::lanes)
    {
        Pack::V y[unroll];
        decimateGroup<unroll> ([rows, t] (int u, int r, int k) noexcept { return Pack::load (rows[r] + t + u * Pack::lanes + k); },
                               taps, y);
        for (int u = 0; u < unroll; ++u)
            Pack::store (out + t + u * Pack::lanes, y[u]);
    }
}

const vantrel::tovo::block::Kernels kernelTable { Pack::name, Pack::lanes, interpolate, shape, decimate };
