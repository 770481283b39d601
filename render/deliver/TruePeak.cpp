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
constexpr int taps = TruePeakInterpolator::taps;
constexpr int history = taps - 1;
constexpr int chunk = 1024;

// ITU-R BS.1770-4 Annex 2, the four phases of the interpolating filter; tap k
// multiplies the sample k frames back. Phase p gives the point (2p + 1) / 8
// of a period after the sample `delay` frames back. All are exact in float.
constexpr float phases[4][taps] = {
    { 0.0017089843750f, 0.0109863281250f, -0.0196533203125f, 0.0332031250000f, -0.0594482421875f, 0.1373291015625f,
      0.9721679687500f, -0.1022949218750f, 0.0476074218750f, -0.0266113281250f, 0.0148925781250f, -0.0083007812500f },
    { -0.0291748046875f, 0.0292968750000f, -0.0517578125000f, 0.0891113281250f, -0.1665039062500f, 0.4650878906250f,
      0.7797851562500f, -0.2003173828125f, 0.1015625000000f, -0.0582275390625f, 0.0330810546875f, -0.0189208984375f },
    { -0.0189208984375f, 0.0330810546875f, -0.0582275390625f, 0.1015625000000f, -0.2003173828125f, 0.7797851562500f,
      0.4650878906250f, -0.1665039062500f, 0.0891113281250f, -0.0517578125000f, 0.0292968750000f, -0.0291748046875f },
    { -0.0083007812500f, 0.0148925781250f, -0.0266113281250f, 0.0476074218750f, -0.1022949218750f, 0.9721679687500f,
      0.1373291015625f, -0.0594482421875f, 0.0332031250000f, -0.0196533203125f, 0.0109863281250f, 0.0017089843750f },
};

enum class Mode
{
    store,   // out[i] = peak of frame i
    combine, // out[i] = max (out[i], peak of frame i)
    reduce   // out[0] = max (out[0], every frame's peak)
};

// x[history + i] is frame i. Every path sums the taps in the same order, so
// all give the same bits.
template <Mode mode>
void framePeaksPlain (const float* x, int from, int to, float* out) noexcept
{
    for (int i = from; i < to; ++i)
    {
        const float* last = x + history + i;
        float peak = std::abs (last[-TruePeakInterpolator::delay]);
        for (const auto& phase : phases)
        {
            float sum = 0.0f;
            for (int k = 0; k < taps; ++k)
                sum = sum + phase[k] * last[-k];
            peak = std::max (peak, std::abs (sum));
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
// Four frames a step, one phase per register, the samples shared by the phases.
template <Mode mode>
int framePeaksSse (const float* x, int frames, float* out) noexcept
{
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    __m128 running = _mm_setzero_ps();
    int i = 0;
    for (; i + 4 <= frames; i += 4)
    {
        const float* last = x + history + i;
        __m128 sums[4] = { _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps() };
        for (int k = 0; k < taps; ++k)
        {
            const __m128 samples = _mm_loadu_ps (last - k);
            for (int p = 0; p < 4; ++p)
                sums[p] = _mm_add_ps (sums[p], _mm_mul_ps (_mm_set1_ps (phases[p][k]), samples));
        }
        __m128 peak = _mm_and_ps (_mm_loadu_ps (last - TruePeakInterpolator::delay), magnitude);
        for (const auto& sum : sums)
            peak = _mm_max_ps (peak, _mm_and_ps (sum, magnitude));
        if constexpr (mode == Mode::store)
            _mm_storeu_ps (out + i, peak);
        else if constexpr (mode == Mode::combine)
            _mm_storeu_ps (out + i, _mm_max_ps (_mm_loadu_ps (out + i), peak));
        else
            running = _mm_max_ps (running, peak);
    }
    if constexpr (mode == Mode::reduce)
    {
        float lanes[4];
        _mm_storeu_ps (lanes, running);
        out[0] = std::max ({ out[0], lanes[0], lanes[1], lanes[2], lanes[3] });
    }
    return i;
}

// The same, eight frames a step where the processor has AVX (no fused
// multiply-adds: the bits stay those of the other paths).
template <Mode mode>
__attribute__ ((target ("avx"))) int framePeaksAvx (const float* x, int frames, float* out) noexcept
{
    const __m256 magnitude = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    __m256 running = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= frames; i += 8)
    {
        const float* last = x + history + i;
        __m256 sums[4] = { _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps() };
        for (int k = 0; k < taps; ++k)
        {
            const __m256 samples = _mm256_loadu_ps (last - k);
            for (int p = 0; p < 4; ++p)
                sums[p] = _mm256_add_ps (sums[p], _mm256_mul_ps (_mm256_set1_ps (phases[p][k]), samples));
        }
        __m256 peak = _mm256_and_ps (_mm256_loadu_ps (last - TruePeakInterpolator::delay), magnitude);
        for (const auto& sum : sums)
            peak = _mm256_max_ps (peak, _mm256_and_ps (sum, magnitude));
        if constexpr (mode == Mode::store)
            _mm256_storeu_ps (out + i, peak);
        else if constexpr (mode == Mode::combine)
            _mm256_storeu_ps (out + i, _mm256_max_ps (_mm256_loadu_ps (out + i), peak));
        else
            running = _mm256_max_ps (running, peak);
    }
    if constexpr (mode == Mode::reduce)
    {
        float lanes[8];
        _mm256_storeu_ps (lanes, running);
        for (float lane : lanes)
            out[0] = std::max (out[0], lane);
    }
    return i;
}

const bool processorHasAvx = __builtin_cpu_supports ("avx");
#endif

template <Mode mode>
void framePeaks (const float* x, int frames, float* out) noexcept
{
    int done = 0;
#if TOVO_DELIVER_X86
    if (processorHasAvx)
        done = framePeaksAvx<mode> (x, frames, out);
    done += framePeaksSse<mode> (x + done, frames - done, mode == Mode::reduce ? out : out + done);
#endif
    framePeaksPlain<mode> (x, done, frames, out);
}
} // namespace

TruePeakInterpolator::TruePeakInterpolator (int channels) : channelCount (std::clamp (channels, 1, maxChannels))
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
                    framePeaks<Mode::store> (x, n, peaks + done);
                else
                    framePeaks<Mode::combine> (x, n, peaks + done);
            }
            else
            {
                framePeaks<Mode::reduce> (x, n, peaks + c);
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
        framePeaksPlain<Mode::reduce> (x, 0, delay, peaks + c);
    }
}

} // namespace tovorender::deliver
