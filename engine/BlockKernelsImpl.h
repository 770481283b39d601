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

// One vector of frames through the interpolator. at (k) loads, for each
// lane's frame, the input k frames after the oldest of its 113 (k = 112 is
// the frame itself). Each lane keeps four sums, each in a fixed order.
template <typename At>
inline void interpolateGroup (At at, const FoldedTaps& taps, Pack::V out[4]) noexcept
{
    using V = Pack::V;
    V acc0 = Pack::splat (0.0), acc2 = acc0, sum = acc0, diff = acc0;
    for (int j = 0; j < 56; ++j)
    {
        const V newer = at (112 - j); // lag j
        const V older = at (1 + j);   // lag 111 - j
        const V oldest = at (j);      // lag 112 - j
        const V pair = newer + older;
        acc0 = acc0 + Pack::splat (taps.row0[j]) * (newer + oldest);
        acc2 = acc2 + Pack::splat (taps.row2[j]) * pair;
        sum = sum + Pack::splat (taps.sum13[j]) * pair;
        diff = diff + Pack::splat (taps.diff13[j]) * (newer - older);
    }

    // The interpolator's gain of 4 restores the level lost to zero-stuffing;
    // a power of two, so applying it last changes no bits.
    const V four = Pack::splat (4.0), two = Pack::splat (2.0);
    out[0] = (acc0 + Pack::splat (taps.row0[56]) * at (56)) * four;
    out[1] = (sum + diff) * two;
    out[2] = acc2 * four;
    out[3] = (sum - diff) * two;
}

// One vector of frames through the decimator. row (r, k) loads phase r of the
// frame k frames after the oldest of the 113 that each lane's sum reads.
template <typename Row>
inline Pack::V decimateGroup (Row row, const FoldedTaps& taps) noexcept
{
    using V = Pack::V;
    V acc0 = Pack::splat (0.0), acc2 = acc0, accA = acc0, accB = acc0;
    for (int q = 0; q < 56; ++q)
    {
        acc0 = acc0 + Pack::splat (taps.row0[q]) * (row (0, q) + row (0, 112 - q));
        acc2 = acc2 + Pack::splat (taps.row2[q]) * (row (2, q) + row (2, 111 - q));
        accA = accA + Pack::splat (taps.row1[q]) * (row (1, q) + row (3, 111 - q));
        accB = accB + Pack::splat (taps.row1[q + 56]) * (row (1, 56 + q) + row (3, 55 - q));
    }
    const V even = (acc0 + Pack::splat (taps.row0[56]) * row (0, 56)) + acc2;
    return even + (accA + accB);
}

void interpolate (const double* history, const FoldedTaps& taps, int frames, double* const out[4]) noexcept
{
    for (int t = 0; t < frames; t += Pack::lanes)
    {
        Pack::V phases[4];
        interpolateGroup ([history, t] (int k) noexcept { return Pack::load (history + t + k); }, taps, phases);
        for (int p = 0; p < 4; ++p)
            Pack::store (out[p] + t, phases[p]);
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
    for (int t = 0; t < frames; t += Pack::lanes)
        Pack::store (out + t, decimateGroup ([rows, t] (int r, int k) noexcept { return Pack::load (rows[r] + t + k); }, taps));
}

const vantrel::tovo::block::Kernels kernelTable { Pack::name, interpolate, shape, decimate };
