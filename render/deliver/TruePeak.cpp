#include "TruePeak.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TOVO_DELIVER_X86 1
#endif

namespace tovorender::deliver
{

namespace
{
constexpr int span = TruePeakInterpolator::reachBack + TruePeakInterpolator::reachAhead + 1; // samples a point reads
constexpr int history = span - 1;
constexpr int chunk = 1024;

// ITU-R BS.1770-4 Annex 2, the four phases of the interpolating filter.
// Tap k multiplies the sample `middle` + k frames before the newest. Phase p
// gives the point (2p + 1) / 8 of a period after the sample `delay` frames
// back. All are exact in float.
constexpr int middle = TruePeakInterpolator::reachAhead - 6, shortTaps = 12;
constexpr float standard[4][shortTaps] = {
    { 0.0017089843750f, 0.0109863281250f, -0.0196533203125f, 0.0332031250000f, -0.0594482421875f, 0.1373291015625f,
      0.9721679687500f, -0.1022949218750f, 0.0476074218750f, -0.0266113281250f, 0.0148925781250f, -0.0083007812500f },
    { -0.0291748046875f, 0.0292968750000f, -0.0517578125000f, 0.0891113281250f, -0.1665039062500f, 0.4650878906250f,
      0.7797851562500f, -0.2003173828125f, 0.1015625000000f, -0.0582275390625f, 0.0330810546875f, -0.0189208984375f },
    { -0.0189208984375f, 0.0330810546875f, -0.0582275390625f, 0.1015625000000f, -0.2003173828125f, 0.7797851562500f,
      0.4650878906250f, -0.1665039062500f, 0.0891113281250f, -0.0517578125000f, 0.0292968750000f, -0.0291748046875f },
    { -0.0083007812500f, 0.0148925781250f, -0.0266113281250f, 0.0476074218750f, -0.1022949218750f, 0.9721679687500f,
      0.1373291015625f, -0.0594482421875f, 0.0332031250000f, -0.0196533203125f, 0.0109863281250f, 0.0017089843750f },
};

// The quarter, half and three-quarter points as libebur128 interpolates
// them: a 49-tap sinc under a Hann window, every fourth tap a phase (the
// remaining phase is the samples). Same tap order.
constexpr float quarters[3][shortTaps] = {
    { -0.000167441976f, 0.00489598326f, -0.0185260065f, 0.0462650545f, -0.103456728f, 0.288683355f, 0.896465123f,
      -0.161458522f, 0.0691584721f, -0.0301077478f, 0.010359955f, -0.00163172616f },
    { -0.000986013329f, 0.010358979f, -0.0337036029f, 0.0801389068f, -0.181129649f, 0.625773609f, 0.625773609f,
      -0.181129649f, 0.0801389068f, -0.0337036029f, 0.010358979f, -0.000986013329f },
    { -0.00163172616f, 0.010359955f, -0.0301077478f, 0.0691584721f, -0.161458522f, 0.896465123f, 0.288683355f,
      -0.103456728f, 0.0462650545f, -0.0185260065f, 0.00489598326f, -0.000167441976f },
};

// From 96 kHz libebur128 oversamples 2x with the same 49 taps, every other
// one a phase: a longer filter for the half point, which reads higher near
// the top of the band. Tap j multiplies the sample j frames before the
// newest.
constexpr float half[span] = {
    -0.000118399359f, 0.00115380459f, -0.00346198282f, 0.00732559431f, -0.0130998641f, 0.0212893933f,
    -0.0327143334f,   0.0489024222f,  -0.0731549561f,  0.11416842f,     -0.204129964f,  0.633896589f,
    0.633896589f,     -0.204129964f,  0.11416842f,     -0.0731549561f,  0.0489024222f,  -0.0327143334f,
    0.0212893933f,    -0.0130998641f, 0.00732559431f,  -0.00346198282f, 0.00115380459f, -0.000118399359f,
};

// Every filter above is symmetric or mirrors another (the standard's phases
// 0 and 3, 1 and 2; the quarter and three-quarter points), so each pair is
// computed from the sums and differences of samples equally far from the
// middle: half the multiplies. Of a mirrored pair, with S and D the pair's
// sums over those, the larger magnitude is (|S| + |D|) / 2.
constexpr int folds = shortTaps / 2;
struct Folded
{
    float plus[3][folds], minus[3][folds], middleHalf[folds], longHalf[span / 2];
};

constexpr Folded fold()
{
    Folded f {};
    const float* firsts[3] = { standard[0], standard[1], quarters[0] };
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < folds; ++k)
        {
            f.plus[r][k] = firsts[r][k] + firsts[r][shortTaps - 1 - k];
            f.minus[r][k] = firsts[r][k] - firsts[r][shortTaps - 1 - k];
        }
    for (int k = 0; k < folds; ++k)
        f.middleHalf[k] = quarters[1][k];
    for (int k = 0; k < span / 2; ++k)
        f.longHalf[k] = half[k];
    return f;
}

constexpr Folded folded = fold();

enum class Mode
{
    store,   // out[i] = peak of frame i
    combine, // out[i] = max (out[i], peak of frame i)
    reduce   // out[0] = max (out[0], every frame's peak)
};

// x[history + i] is frame i. Every path computes the same sums in the same
// order, so all give the same bits. `withHalf`: the long half-point filter.
template <Mode mode, bool withHalf>
void framePeaksPlain (const float* x, int from, int to, float* out) noexcept
{
    for (int i = from; i < to; ++i)
    {
        const float* last = x + history + i;
        const float* window = last - middle - (shortTaps - 1); // oldest of the middle twelve
        float sums[3] {}, differences[3] {}, halfSum = 0.0f;
        for (int k = 0; k < folds; ++k)
        {
            const float newer = window[shortTaps - 1 - k], older = window[k];
            const float a = newer + older, b = newer - older;
            for (int r = 0; r < 3; ++r)
            {
                sums[r] = sums[r] + folded.plus[r][k] * a;
                differences[r] = differences[r] + folded.minus[r][k] * b;
            }
            halfSum = halfSum + folded.middleHalf[k] * a;
        }
        float peak = std::max (std::abs (last[-TruePeakInterpolator::delay]), std::abs (halfSum));
        for (int r = 0; r < 3; ++r)
            peak = std::max (peak, (std::abs (sums[r]) + std::abs (differences[r])) * 0.5f);
        if constexpr (withHalf)
        {
            const float* oldest = last - (span - 1);
            float longSum = 0.0f;
            for (int k = 0; k < span / 2; ++k)
                longSum = longSum + folded.longHalf[k] * (last[-k] + oldest[k]);
            peak = std::max (peak, std::abs (longSum));
        }
        if constexpr (mode == Mode::store)
            out[i] = peak;
        else if constexpr (mode == Mode::combine)
            out[i] = std::max (out[i], peak);
        else
            out[0] = std::max (out[0], peak);
    }
}

#if TOVO_DELIVER_X86
// Four frames in one register, or eight where the processor has AVX (no
// fused multiply-adds, so the bits stay those of the other paths).
struct Sse
{
    using Vector = __m128;
    static constexpr int width = 4;
    static Vector load (const float* p) noexcept { return _mm_loadu_ps (p); }
    static void store (float* p, Vector v) noexcept { _mm_storeu_ps (p, v); }
    static Vector all (float x) noexcept { return _mm_set1_ps (x); }
    static Vector add (Vector a, Vector b) noexcept { return _mm_add_ps (a, b); }
    static Vector sub (Vector a, Vector b) noexcept { return _mm_sub_ps (a, b); }
    static Vector mul (Vector a, Vector b) noexcept { return _mm_mul_ps (a, b); }
    static Vector max (Vector a, Vector b) noexcept { return _mm_max_ps (a, b); }
    static Vector abs (Vector a) noexcept { return _mm_and_ps (a, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff))); }
};

#define TOVO_AVX __attribute__ ((target ("avx")))
struct Avx
{
    using Vector = __m256;
    static constexpr int width = 8;
    TOVO_AVX static Vector load (const float* p) noexcept { return _mm256_loadu_ps (p); }
    TOVO_AVX static void store (float* p, Vector v) noexcept { _mm256_storeu_ps (p, v); }
    TOVO_AVX static Vector all (float x) noexcept { return _mm256_set1_ps (x); }
    TOVO_AVX static Vector add (Vector a, Vector b) noexcept { return _mm256_add_ps (a, b); }
    TOVO_AVX static Vector sub (Vector a, Vector b) noexcept { return _mm256_sub_ps (a, b); }
    TOVO_AVX static Vector mul (Vector a, Vector b) noexcept { return _mm256_mul_ps (a, b); }
    TOVO_AVX static Vector max (Vector a, Vector b) noexcept { return _mm256_max_ps (a, b); }
    TOVO_AVX static Vector abs (Vector a) noexcept
    {
        return _mm256_and_ps (a, _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff)));
    }
};

// Several frames a step, one point per register, the samples shared. The
// two widths are written out twice: a function without AVX may not hold
// its registers.
template <Mode mode, bool withHalf>
int framePeaksSse (const float* x, int frames, float* out) noexcept
{
    using V = Sse;
    typename V::Vector running = V::all (0.0f);
    int i = 0;
    for (; i + V::width <= frames; i += V::width)
    {
        const float* last = x + history + i;
        const float* window = last - middle - (shortTaps - 1);
        typename V::Vector sums[3], differences[3], halfSum = V::all (0.0f);
        for (int r = 0; r < 3; ++r)
            sums[r] = differences[r] = V::all (0.0f);
        for (int k = 0; k < folds; ++k)
        {
            const auto newer = V::load (window + shortTaps - 1 - k), older = V::load (window + k);
            const auto a = V::add (newer, older), b = V::sub (newer, older);
            for (int r = 0; r < 3; ++r)
            {
                sums[r] = V::add (sums[r], V::mul (V::all (folded.plus[r][k]), a));
                differences[r] = V::add (differences[r], V::mul (V::all (folded.minus[r][k]), b));
            }
            halfSum = V::add (halfSum, V::mul (V::all (folded.middleHalf[k]), a));
        }
        auto peak = V::max (V::abs (V::load (last - TruePeakInterpolator::delay)), V::abs (halfSum));
        for (int r = 0; r < 3; ++r)
            peak = V::max (peak, V::mul (V::add (V::abs (sums[r]), V::abs (differences[r])), V::all (0.5f)));
        if constexpr (withHalf)
        {
            const float* oldest = last - (span - 1);
            auto longSum = V::all (0.0f);
            for (int k = 0; k < span / 2; ++k)
                longSum = V::add (longSum, V::mul (V::all (folded.longHalf[k]), V::add (V::load (last - k), V::load (oldest + k))));
            peak = V::max (peak, V::abs (longSum));
        }
        if constexpr (mode == Mode::store)
            V::store (out + i, peak);
        else if constexpr (mode == Mode::combine)
            V::store (out + i, V::max (V::load (out + i), peak));
        else
            running = V::max (running, peak);
    }
    if constexpr (mode == Mode::reduce)
    {
        float lanes[V::width];
        V::store (lanes, running);
        for (float lane : lanes)
            out[0] = std::max (out[0], lane);
    }
    return i;
}

template <Mode mode, bool withHalf>
TOVO_AVX int framePeaksAvx (const float* x, int frames, float* out) noexcept
{
    using V = Avx;
    typename V::Vector running = V::all (0.0f);
    int i = 0;
    for (; i + V::width <= frames; i += V::width)
    {
        const float* last = x + history + i;
        const float* window = last - middle - (shortTaps - 1);
        typename V::Vector sums[3], differences[3], halfSum = V::all (0.0f);
        for (int r = 0; r < 3; ++r)
            sums[r] = differences[r] = V::all (0.0f);
        for (int k = 0; k < folds; ++k)
        {
            const auto newer = V::load (window + shortTaps - 1 - k), older = V::load (window + k);
            const auto a = V::add (newer, older), b = V::sub (newer, older);
            for (int r = 0; r < 3; ++r)
            {
                sums[r] = V::add (sums[r], V::mul (V::all (folded.plus[r][k]), a));
                differences[r] = V::add (differences[r], V::mul (V::all (folded.minus[r][k]), b));
            }
            halfSum = V::add (halfSum, V::mul (V::all (folded.middleHalf[k]), a));
        }
        auto peak = V::max (V::abs (V::load (last - TruePeakInterpolator::delay)), V::abs (halfSum));
        for (int r = 0; r < 3; ++r)
            peak = V::max (peak, V::mul (V::add (V::abs (sums[r]), V::abs (differences[r])), V::all (0.5f)));
        if constexpr (withHalf)
        {
            const float* oldest = last - (span - 1);
            auto longSum = V::all (0.0f);
            for (int k = 0; k < span / 2; ++k)
                longSum = V::add (longSum, V::mul (V::all (folded.longHalf[k]), V::add (V::load (last - k), V::load (oldest + k))));
            peak = V::max (peak, V::abs (longSum));
        }
        if constexpr (mode == Mode::store)
            V::store (out + i, peak);
        else if constexpr (mode == Mode::combine)
            V::store (out + i, V::max (V::load (out + i), peak));
        else
            running = V::max (running, peak);
    }
    if constexpr (mode == Mode::reduce)
    {
        float lanes[V::width];
        V::store (lanes, running);
        for (float lane : lanes)
            out[0] = std::max (out[0], lane);
    }
    return i;
}

const bool processorHasAvx = __builtin_cpu_supports ("avx");
#endif

template <Mode mode, bool withHalf>
void framePeaks (const float* x, int frames, float* out) noexcept
{
    int done = 0;
#if TOVO_DELIVER_X86
    if (processorHasAvx)
        done = framePeaksAvx<mode, withHalf> (x, frames, out);
    done += framePeaksSse<mode, withHalf> (x + done, frames - done, mode == Mode::reduce ? out : out + done);
#endif
    framePeaksPlain<mode, withHalf> (x, done, frames, out);
}

template <Mode mode>
void framePeaks (bool withHalf, const float* x, int frames, float* out) noexcept
{
    if (withHalf)
        framePeaks<mode, true> (x, frames, out);
    else
        framePeaks<mode, false> (x, frames, out);
}
} // namespace

TruePeakInterpolator::TruePeakInterpolator (int channels, double sampleRate)
    : channelCount (std::clamp (channels, 1, maxChannels)), longHalf (sampleRate >= 96000.0)
{
    for (auto& w : work)
        w.assign (static_cast<size_t> (history + chunk), 0.0f);
}

template <bool perFrame>
void TruePeakInterpolator::run (const float* const* input, int frames, float* peaks)
{
    for (int done = 0; done < frames;)
    {
        const int n = std::min (chunk, frames - done);
        for (int c = 0; c < channelCount; ++c)
        {
            float* x = work[static_cast<size_t> (c)].data();
            std::memcpy (x + history, input[c] + done, static_cast<size_t> (n) * sizeof (float));
            if constexpr (perFrame)
            {
                if (c == 0)
                    framePeaks<Mode::store> (longHalf, x, n, peaks + done);
                else
                    framePeaks<Mode::combine> (longHalf, x, n, peaks + done);
            }
            else
            {
                framePeaks<Mode::reduce> (longHalf, x, n, peaks + c);
            }
            std::memmove (x, x + n, static_cast<size_t> (history) * sizeof (float));
        }
        done += n;
    }
}

void TruePeakInterpolator::intervalPeaks (const float* const* input, int frames, float* peaks)
{
    run<true> (input, frames, peaks);
}

void TruePeakInterpolator::channelPeaks (const float* const* input, int frames, float* peaks)
{
    run<false> (input, frames, peaks);
}

void TruePeakInterpolator::tailPeaks (float* peaks) const
{
    for (int c = 0; c < channelCount; ++c)
    {
        float x[history + delay] {};
        std::memcpy (x, work[static_cast<size_t> (c)].data(), sizeof (float) * history);
        peaks[c] = 0.0f;
        if (longHalf)
            framePeaksPlain<Mode::reduce, true> (x, 0, delay, peaks + c);
        else
            framePeaksPlain<Mode::reduce, false> (x, 0, delay, peaks + c);
    }
}

} // namespace tovorender::deliver
