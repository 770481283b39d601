// Delivery's core per stereo frame at 48 kHz, to set beside the processor's
// cost per frame: the loudness analyser (with and without true peak), the
// true-peak limiter (idle, and working on most peaks), and a whole delivery
// pass (limiter and the output measured). Blocks of 512 frames, as the
// renderer feeds them.

#include "Delivery.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

using namespace tovorender::deliver;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr int frames = 48000 * 10;

// Ten seconds of a music-like stereo signal: noise bursts over tones.
struct Signal
{
    std::vector<float> left, right;

    Signal() : left (frames), right (frames)
    {
        std::mt19937 random (1);
        std::normal_distribution<float> normal;
        for (int i = 0; i < frames; ++i)
        {
            const double t = i / rate;
            const double tone = 0.3 * std::sin (6.283185307 * 110.0 * t) + 0.2 * std::sin (6.283185307 * 1375.0 * t);
            const double burst = std::fmod (t, 0.5) < 0.05 ? 0.4 : 0.05;
            left[(size_t) i] = (float) (tone + burst * normal (random));
            right[(size_t) i] = (float) (0.8 * tone + burst * normal (random));
        }
    }
};

const Signal& signal()
{
    static const Signal s;
    return s;
}

template <typename Feed>
void perFrame (benchmark::State& state, Feed&& feed)
{
    const auto& s = signal();
    for (auto _ : state)
        for (int start = 0; start + block <= frames; start += block)
        {
            const float* in[] = { s.left.data() + start, s.right.data() + start };
            feed (in, block);
        }
    state.counters["per_frame"] =
        benchmark::Counter ((double) frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void analyser (benchmark::State& state)
{
    LoudnessAnalyser meter (2, rate);
    perFrame (state, [&] (const float* const* in, int n) { meter.add (in, n); });
    benchmark::DoNotOptimize (meter.summary());
}

void analyserWithoutTruePeak (benchmark::State& state)
{
    LoudnessAnalyser meter (2, rate, { false, 1 });
    perFrame (state, [&] (const float* const* in, int n) { meter.add (in, n); });
    benchmark::DoNotOptimize (meter.integratedLufs());
}

void truePeakOnly (benchmark::State& state)
{
    TruePeakInterpolator interpolator (2, rate);
    float peaks[2] {};
    perFrame (state, [&] (const float* const* in, int n) { interpolator.channelPeaks (in, n, peaks); });
    benchmark::DoNotOptimize (peaks);
}

// Gain -12 dB: no peak reaches the ceiling. Gain +6 dB: most bursts do.
void limiter (benchmark::State& state)
{
    TruePeakLimiter limiting (2, rate, -1.0, (double) state.range (0));
    std::vector<float> left (block), right (block);
    float* out[] = { left.data(), right.data() };
    perFrame (state, [&] (const float* const* in, int n) { limiting.process (in, out, n); });
    benchmark::DoNotOptimize (left.data());
}

void deliveryPass (benchmark::State& state)
{
    std::vector<float> left (block), right (block);
    float* out[] = { left.data(), right.data() };
    for (auto _ : state)
    {
        DeliveryPass pass (2, rate, { -14.0, -1.0 }, (double) state.range (0));
        const auto& s = signal();
        for (int start = 0; start + block <= frames; start += block)
        {
            const float* in[] = { s.left.data() + start, s.right.data() + start };
            pass.process (in, out, block);
        }
        benchmark::DoNotOptimize (pass.measured().summary());
    }
    state.counters["per_frame"] =
        benchmark::Counter ((double) frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (analyser)->Unit (benchmark::kMillisecond);
BENCHMARK (analyserWithoutTruePeak)->Unit (benchmark::kMillisecond);
BENCHMARK (truePeakOnly)->Unit (benchmark::kMillisecond);
BENCHMARK (limiter)->Arg (-12)->Arg (6)->Unit (benchmark::kMillisecond);
BENCHMARK (deliveryPass)->Arg (-12)->Arg (6)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
