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

// Vectors of frames per pass: two keep both adders busy while each lane's
// sums stay single chains in a fixed order.
constexpr int unroll = 2;
constexpr int framesPerPass = unroll * Pack::lanes;
static_assert (framesPerPass <= vantrel::tovo::block::maxOverrun, "arrays are padded for 16 lanes");

void interpolate (const double* history, const FoldedTaps& taps, int frames, double* const out[4]) noexcept
{
    using V = Pack::V;
    for (int t = 0; t < frames; t += framesPerPass)
    {
        V acc0[unroll], acc2[unroll], sum[unroll], diff[unroll];
        for (int u = 0; u < unroll; ++u)
            acc0[u] = acc2[u] = sum[u] = diff[u] = Pack::splat (0.0);

        for (int j = 0; j < 56; ++j)
        {
            const V c0 = Pack::splat (taps.row0[j]);
            const V c2 = Pack::splat (taps.row2[j]);
            const V cs = Pack::splat (taps.sum13[j]);
            const V cd = Pack::splat (taps.diff13[j]);
            for (int u = 0; u < unroll; ++u)
            {
                const double* x = history + t + u * Pack::lanes;
                const V newer = Pack::load (x + 112 - j); // lag j
                const V older = Pack::load (x + 1 + j);   // lag 111 - j
                const V oldest = Pack::load (x + j);      // lag 112 - j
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
        for (int u = 0; u < unroll; ++u)
        {
            const int at = t + u * Pack::lanes;
            Pack::store (out[0] + at, (acc0[u] + centre * Pack::load (history + at + 56)) * four);
            Pack::store (out[1] + at, (sum[u] + diff[u]) * two);
            Pack::store (out[2] + at, acc2[u] * four);
            Pack::store (out[3] + at, (sum[u] - diff[u]) * two);
        }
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
    using V = Pack::V;
    const double* r0 = rows[0];
    const double* r1 = rows[1];
    const double* r2 = rows[2];
    const double* r3 = rows[3];
    for (int t = 0; t < frames; t += framesPerPass)
    {
        V acc0[unroll], acc2[unroll], accA[unroll], accB[unroll];
        for (int u = 0; u < unroll; ++u)
            acc0[u] = acc2[u] = accA[u] = accB[u] = Pack::splat (0.0);

        for (int q = 0; q < 56; ++q)
        {
            const V c0 = Pack::splat (taps.row0[q]);
            const V c2 = Pack::splat (taps.row2[q]);
            const V cA = Pack::splat (taps.row1[q]);
            const V cB = Pack::splat (taps.row1[q + 56]);
            for (int u = 0; u < unroll; ++u)
            {
                const int at = t + u * Pack::lanes;
                acc0[u] = acc0[u] + c0 * (Pack::load (r0 + at + q) + Pack::load (r0 + at + 112 - q));
                acc2[u] = acc2[u] + c2 * (Pack::load (r2 + at + q) + Pack::load (r2 + at + 111 - q));
                accA[u] = accA[u] + cA * (Pack::load (r1 + at + q) + Pack::load (r3 + at + 111 - q));
                accB[u] = accB[u] + cB * (Pack::load (r1 + at + 56 + q) + Pack::load (r3 + at + 55 - q));
            }
        }

        const V centre = Pack::splat (taps.row0[56]);
        for (int u = 0; u < unroll; ++u)
        {
            const int at = t + u * Pack::lanes;
            const V even = (acc0[u] + centre * Pack::load (r0 + at + 56)) + acc2[u];
            Pack::store (out + at, even + (accA[u] + accB[u]));
        }
    }
}

const vantrel::tovo::block::Kernels kernelTable { Pack::name, interpolate, shape, decimate };
