// The block kernels as templates over a lane pack. Each translation unit that
// includes this defines its `Pack` (plain double, or one instruction set's
// vector) and includes it inside an anonymous namespace, so that nothing built
// for a wider instruction set can be linked into another path; a wide path's
// file includes it twice, each time in a namespace of its own: for its vectors
// and for one lane with the same arithmetic.
//
// Pack provides: type V, lanes, fused, interpolateVectors, decimateVectors, load, store,
// splat, ifZero (a, x, y): x in lanes where a is 0, y elsewhere; flush (x): 0 in
// lanes where |x| < 1e-24, x elsewhere; inverseSqrtGuess (x): 1.0f / sqrt (x)
// in single precision, rounded to nearest at each step; and mulAdd (a, b, c),
// a * b + c, rounded once where fused is true and twice (as written) elsewhere.
// V supports + - * /.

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
// (k = 112 is the frame itself). Each lane keeps four sums, each adding its
// terms in one fixed order for the path's arithmetic, whatever the vector
// width: more vectors at once only give the adders independent work.
template <int U, typename At>
inline void interpolateGroup (At at, const FoldedTaps& taps, Pack::V out[][4]) noexcept
{
    using V = Pack::V;
    Vectors<U> acc0, acc2, sum, diff;
    for (int u = 0; u < U; ++u)
        acc0[u] = acc2[u] = sum[u] = diff[u] = Pack::splat (0.0);

    if constexpr (Pack::fused)
    {
        // The wide paths take the taps j = i mod 8 for i = 0..7, each run in
        // ascending j: a step of eight taps moves every load by whole vectors,
        // so with several vectors of frames in registers most loads are the
        // neighbour's from the step before. Unaligned loads, most of them split
        // across cache lines, were what bounded the wide interpolator.
        constexpr int slide = 8 / Pack::lanes; // vectors a step of eight taps moves
        for (int i = 0; i < 8; ++i)
        {
            Vectors<U> newer, older, oldest;
            for (int u = 0; u < U; ++u)
            {
                newer[u] = at (u, 112 - i);
                older[u] = at (u, 1 + i);
                oldest[u] = at (u, i);
            }
            for (int j = i; j < 56; j += 8)
            {
                // Tap j's terms: newer at lag j, older at lag 111 - j, oldest at lag 112 - j.
                const V c0 = Pack::splat (taps.row0[j]);
                const V c2 = Pack::splat (taps.row2[j]);
                const V cs = Pack::splat (taps.sum13[j]);
                const V cd = Pack::splat (taps.diff13[j]);
                for (int u = 0; u < U; ++u)
                {
                    const V pair = newer[u] + older[u];
                    acc0[u] = Pack::mulAdd (c0, newer[u] + oldest[u], acc0[u]);
                    acc2[u] = Pack::mulAdd (c2, pair, acc2[u]);
                    sum[u] = Pack::mulAdd (cs, pair, sum[u]);
                    diff[u] = Pack::mulAdd (cd, newer[u] - older[u], diff[u]);
                }
                if (j + 8 >= 56)
                    break;
                for (int u = U - 1; u >= 0; --u)
                    newer[u] = u - slide >= 0 ? newer[u - slide] : at (u, 112 - j - 8);
                for (int u = 0; u < U; ++u)
                {
                    older[u] = u + slide < U ? older[u + slide] : at (u, 1 + j + 8);
                    oldest[u] = u + slide < U ? oldest[u + slide] : at (u, j + 8);
                }
            }
        }
    }
    else
    {
        // The rounded paths (the frame path's bits) take the taps in ascending
        // j, where one lane's loads are scalars, each tap's oldest the tap
        // before's older.
        for (int j = 0; j < 56; ++j)
        {
            const V c0 = Pack::splat (taps.row0[j]);
            const V c2 = Pack::splat (taps.row2[j]);
            const V cs = Pack::splat (taps.sum13[j]);
            const V cd = Pack::splat (taps.diff13[j]);
            for (int u = 0; u < U; ++u)
            {
                const V newer = at (u, 112 - j);
                const V older = at (u, 1 + j);
                const V oldest = at (u, j);
                const V pair = newer + older;
                acc0[u] = Pack::mulAdd (c0, newer + oldest, acc0[u]);
                acc2[u] = Pack::mulAdd (c2, pair, acc2[u]);
                sum[u] = Pack::mulAdd (cs, pair, sum[u]);
                diff[u] = Pack::mulAdd (cd, newer - older, diff[u]);
            }
        }
    }

    // The interpolator's gain of 4 restores the level lost to zero-stuffing;
    // a power of two, so applying it last changes no bits.
    const V centre = Pack::splat (taps.row0[56]);
    const V four = Pack::splat (4.0), two = Pack::splat (2.0);
    for (int u = 0; u < U; ++u)
    {
        out[u][0] = Pack::mulAdd (centre, at (u, 56), acc0[u]) * four;
        out[u][1] = (sum[u] + diff[u]) * two;
        out[u][2] = acc2[u] * four;
        out[u][3] = (sum[u] - diff[u]) * two;
    }
}

// One folded sum of the decimator for U vectors of frames: acc[u] +=
// c[m] * (row left at k = from + m, row right at k = mirror - from - m), for
// m = 0..55. Each lane adds its terms in one fixed order, the taps m = i mod 8
// for i = 0..7, each run in ascending m, whatever the vector width: a step of
// eight taps then moves every load by whole vectors, so with several vectors
// of frames in registers most loads are the neighbour's from the step before.
template <int U, typename Row>
inline void decimateFold (Row row, int left, int right, int from, int mirror, const double* c, Vectors<U>& acc) noexcept
{
    using V = Pack::V;
    constexpr int slide = 8 / Pack::lanes; // vectors a step of eight taps moves
    for (int i = 0; i < 8; ++i)
    {
        Vectors<U> a, b;
        for (int u = 0; u < U; ++u)
        {
            a[u] = row (u, left, from + i);
            b[u] = row (u, right, mirror - from - i);
        }
        for (int m = i; m < 56; m += 8)
        {
            const V cm = Pack::splat (c[m]);
            for (int u = 0; u < U; ++u)
                acc[u] = Pack::mulAdd (cm, a[u] + b[u], acc[u]);
            if (m + 8 >= 56)
                break;
            for (int u = 0; u < U; ++u)
                a[u] = u + slide < U ? a[u + slide] : row (u, left, from + m + 8);
            for (int u = U - 1; u >= 0; --u)
                b[u] = u - slide >= 0 ? b[u - slide] : row (u, right, mirror - from - m - 8);
        }
    }
}

// U vectors of frames through the decimator. row (u, r, k) loads phase r of
// the frame k frames after the oldest of the 113 that each lane's sum reads.
// Rows 0 and 2 fold on themselves, rows 1 and 3 on each other (in two halves).
template <int U, typename Row>
inline void decimateGroup (Row row, const FoldedTaps& taps, Pack::V out[]) noexcept
{
    using V = Pack::V;
    Vectors<U> acc0, acc2, accA, accB;
    for (int u = 0; u < U; ++u)
        acc0[u] = acc2[u] = accA[u] = accB[u] = Pack::splat (0.0);

    if constexpr (U == 1)
    {
        // One vector has no loads to share: the four sums side by side, each
        // in its own order, so that they wait on each other's latency instead
        // of one after another (a fused sum waits twice as long as an add).
        for (int i = 0; i < 8; ++i)
            for (int m = i; m < 56; m += 8)
            {
                acc0[0] = Pack::mulAdd (Pack::splat (taps.row0[m]), row (0, 0, m) + row (0, 0, 112 - m), acc0[0]);
                acc2[0] = Pack::mulAdd (Pack::splat (taps.row2[m]), row (0, 2, m) + row (0, 2, 111 - m), acc2[0]);
                accA[0] = Pack::mulAdd (Pack::splat (taps.row1[m]), row (0, 1, m) + row (0, 3, 111 - m), accA[0]);
                accB[0] = Pack::mulAdd (Pack::splat (taps.row1[56 + m]), row (0, 1, 56 + m) + row (0, 3, 55 - m), accB[0]);
            }
    }
    else
    {
        decimateFold<U> (row, 0, 0, 0, 112, taps.row0, acc0);
        decimateFold<U> (row, 2, 2, 0, 111, taps.row2, acc2);
        decimateFold<U> (row, 1, 3, 0, 111, taps.row1, accA);
        decimateFold<U> (row, 1, 3, 56, 111, taps.row1 + 56, accB);
    }

    const V centre = Pack::splat (taps.row0[56]);
    for (int u = 0; u < U; ++u)
    {
        const V even = Pack::mulAdd (centre, row (u, 0, 56), acc0[u]) + acc2[u];
        out[u] = even + (accA[u] + accB[u]);
    }
}

template <int U>
inline void interpolateVectors (const double* history, const FoldedTaps& taps, int t, double* const out[4]) noexcept
{
    Pack::V phases[static_cast<unsigned> (U)][4];
    interpolateGroup<U> ([history, t] (int u, int k) noexcept { return Pack::load (history + t + u * Pack::lanes + k); },
                         taps, phases);
    for (int u = 0; u < U; ++u)
        for (int p = 0; p < 4; ++p)
            Pack::store (out[p] + t + u * Pack::lanes, phases[u][p]);
}

// The vectors left after the full passes (up to a pass's worth: the last,
// partly filled vector counts), as one group of their own.
template <int U>
inline void interpolateRest (const double* history, const FoldedTaps& taps, int t, int vectors, double* const out[4]) noexcept
{
    if constexpr (U > 1)
    {
        if (vectors < U)
        {
            interpolateRest<U - 1> (history, taps, t, vectors, out);
            return;
        }
    }
    interpolateVectors<U> (history, taps, t, out);
}

void interpolate (const double* history, const FoldedTaps& taps, int frames, double* const out[4]) noexcept
{
    constexpr int wide = Pack::interpolateVectors * Pack::lanes;
    int t = 0;
    for (; t + wide <= frames; t += wide)
        interpolateVectors<Pack::interpolateVectors> (history, taps, t, out);
    if (t < frames)
        interpolateRest<Pack::interpolateVectors> (history, taps, t, (frames - t + Pack::lanes - 1) / Pack::lanes, out);
}

// 1 / sqrt (a) for a >= 1 without a double square root or division, which
// cost a wide vector several times their scalar price: a guess in single
// precision (its square root and division are correctly rounded on every path,
// so every path agrees; within 1.2e-7), refined by one Newton step (within
// 2.1e-14, far inside the colour stages' 1e-12).
inline Pack::V inverseSqrt (Pack::V a) noexcept
{
    const Pack::V y = Pack::inverseSqrtGuess (a);
    return y * Pack::mulAdd (Pack::splat (-0.5) * a, y * y, Pack::splat (1.5));
}

// v / sqrt (v * v + 1), the saturation of both colour stages.
inline Pack::V softClip (Pack::V v) noexcept { return v * inverseSqrt (Pack::mulAdd (v, v, Pack::splat (1.0))); }

// A frame's own share of the low-pass state at each of its four 4x samples.
inline void lowPassShares (const Pack::V x[4], const vantrel::tovo::block::LowPass& lowPass, Pack::V share[4]) noexcept
{
    using V = Pack::V;
    const V keep = Pack::splat (lowPass.keep[0]), take = Pack::splat (lowPass.take);
    share[0] = take * x[0];
    for (int p = 1; p < 4; ++p)
        share[p] = Pack::mulAdd (keep, share[p - 1], take * x[p]);
}

// The state after sample p of a frame that started at `start`.
inline Pack::V lowPassAfter (int p, Pack::V start, const Pack::V share[4], const vantrel::tovo::block::LowPass& lowPass) noexcept
{
    return Pack::flush (Pack::mulAdd (Pack::splat (lowPass.keep[p]), start, share[p]));
}

// What the colour stages take from the Character amount: computed once for
// a chunk whose ramps are settled, else for each vector of frames.
struct ColourShape
{
    Pack::V inputShare, slope, bias;
    // The output stage's saturation at silence, which it takes away again:
    // from each path's own arithmetic, so that silence leaves the stage as
    // exact zeros on every path.
    Pack::V offset;
};

inline ColourShape colourShape (Pack::V amount) noexcept
{
    using V = Pack::V;
    const V bias = Pack::splat (0.16) * amount;
    return { (Pack::splat (0.14) * amount) / Pack::splat (1.4), Pack::splat (1.6) * amount + Pack::splat (0.45), bias,
             softClip (bias) };
}

// The chain between the filters for one vector of frames: the input colour
// stage, the delayed gain, the output colour stage (skipped at Character 0).
// `start` and `end` are the low-pass states at the frames' start and end.
inline void shapeFrames (const Pack::V x[4], Pack::V start, Pack::V end, const vantrel::tovo::block::LowPass& lowPass,
                         Pack::V gain, Pack::V amount, const ColourShape& c, Pack::V scale, Pack::V out[4]) noexcept
{
    using V = Pack::V;
    V share[4];
    lowPassShares (x, lowPass, share);
    const V inputShare = c.inputShare, slope = c.slope, bias = c.bias, offset = c.offset;
    for (int p = 0; p < 4; ++p)
    {
        const V low = p == 3 ? end : lowPassAfter (p, start, share, lowPass);
        const V v = Pack::mulAdd (Pack::splat (1.4), x[p], Pack::splat (0.12) * low);
        const V coloured = Pack::mulAdd (softClip (v) - v, inputShare, x[p]);
        const V g = coloured * gain;
        const V q = Pack::mulAdd (slope, g, bias);
        const V shaped = Pack::mulAdd (amount, Pack::mulAdd (scale, softClip (q) - offset, -g), g);
        out[p] = Pack::ifZero (amount, g, shaped);
    }
}

// lowPassShares' last, vector by vector, always rounded at each step: on
// every path the chain through the frames is the frame path's.
void lowPassShare (const double* const phase[4], const vantrel::tovo::block::LowPass& lowPass, int frames,
                   double* share) noexcept
{
    using V = Pack::V;
    const V keep = Pack::splat (lowPass.keep[0]), take = Pack::splat (lowPass.take);
    for (int t = 0; t < frames; t += Pack::lanes)
    {
        V s = take * Pack::load (phase[0] + t);
        for (int p = 1; p < 4; ++p)
            s = keep * s + take * Pack::load (phase[p] + t);
        Pack::store (share + t, s);
    }
}

void shape (const ShapeInput& in, int frames, double* const out[4]) noexcept
{
    using V = Pack::V;
    ColourShape constants = colourShape (Pack::splat (in.amount[0]));
    for (int t = 0; t < frames; t += Pack::lanes)
    {
        V x[4], y[4];
        for (int p = 0; p < 4; ++p)
            x[p] = Pack::load (in.phase[p] + t);
        const V amount = Pack::load (in.amount + t);
        if (! in.steady)
            constants = colourShape (amount);
        shapeFrames (x, Pack::load (in.low + t), Pack::load (in.low + t + 1), in.lowPass, Pack::load (in.gain + t),
                     amount, constants, Pack::load (in.scale + t), y);
        for (int p = 0; p < 4; ++p)
            Pack::store (out[p] + t, y[p]);
    }
}

template <int U>
inline void decimateVectors (const double* const rows[4], const FoldedTaps& taps, int t, double* out) noexcept
{
    Vectors<U> y;
    decimateGroup<U> ([rows, t] (int u, int r, int k) noexcept { return Pack::load (rows[r] + t + u * Pack::lanes + k); },
                      taps, y);
    for (int u = 0; u < U; ++u)
        Pack::store (out + t + u * Pack::lanes, y[u]);
}

// The vectors left after the full groups (up to a group's worth: the last,
// partly filled vector counts), as one group of their own.
template <int U>
inline void decimateRest (const double* const rows[4], const FoldedTaps& taps, int t, int vectors, double* out) noexcept
{
    if constexpr (U > 1)
    {
        if (vectors < U)
        {
            decimateRest<U - 1> (rows, taps, t, vectors, out);
            return;
        }
    }
    decimateVectors<U> (rows, taps, t, out);
}

void decimate (const double* const rows[4], const FoldedTaps& taps, int frames, double* out) noexcept
{
    constexpr int wide = Pack::decimateVectors * Pack::lanes;
    int t = 0;
    for (; t + wide <= frames; t += wide)
        decimateVectors<Pack::decimateVectors> (rows, taps, t, out);
    if (t < frames)
        decimateRest<Pack::decimateVectors> (rows, taps, t, (frames - t + Pack::lanes - 1) / Pack::lanes, out);
}

// The table of these kernels, with the kernels for chunks narrower than a vector.
constexpr vantrel::tovo::block::Kernels kernelTable (const vantrel::tovo::block::Kernels* narrow) noexcept
{
    return { Pack::name, Pack::lanes, Pack::fused, interpolate, lowPassShare, shape, decimate, narrow };
}
