// Cost of the engine per stereo frame: the frame path (the baseline) and the
// block path at several host block sizes on each instruction set this machine
// has. The plain and SSE2 paths give the frame path's bits, the fused wide
// paths results within 1e-12 of the signal's scale of them.

#include "Engine.h"
#include "EngineTestAccess.h"
#include "Isa.h"
#include "StageBounds.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <string>
#include <vector>

using vantrel::tovo::Engine;
using Access = vantrel::tovo::EngineTestAccess;
using vantrel::tovo::Isa;
namespace isa = vantrel::tovo::isa;
using vantrel::tovo::Frame;
using vantrel::tovo::Parameters;

namespace
{
constexpr double fs = 48000.0;
constexpr int blockSize = 256;

// Two seconds of a steady music-like stereo signal, generated once.
const std::vector<double>& material()
{
    // Built once on the first call and kept: interleaved left and right samples, 96000 frames and
    // so 192000 doubles, that every benchmark reads.
    static const std::vector<double> data = []
    {
        std::vector<double> d;
        const long frames = (long) (2 * fs);
        d.reserve ((size_t) frames * 2);
        for (long n = 0; n < frames; ++n)
        {
            const double t = n / fs;
            // A slow 1.3 Hz swell between 0.2 and 1.0 that scales all three partials, so the level
            // keeps moving without ever clipping: the left peaks below 0.73, the right below 0.69.
            const double swell = 0.6 + 0.4 * std::sin (6.283185307179586 * 1.3 * t);
            const double l = swell * (0.45 * std::sin (6.283185307179586 * 98.0 * t)
                                      + 0.2 * std::sin (6.283185307179586 * 587.0 * t + 0.4)
                                      + 0.08 * std::sin (6.283185307179586 * 3130.0 * t + 1.1));
            const double r = swell * (0.4 * std::sin (6.283185307179586 * 131.0 * t + 0.3)
                                      + 0.22 * std::sin (6.283185307179586 * 659.0 * t)
                                      + 0.07 * std::sin (6.283185307179586 * 2790.0 * t + 2.0));
            // Left at even indices, right at odd ones; planar() and runEngine both rely on this
            // order.
            d.push_back (l);
            d.push_back (r);
        }
        return d;
    }();
    return data;
}

// The same material as two planar channels, for the block path.
const std::vector<double>& planar (int channel)
{
    // Splits the interleaved material into two 96000-sample channels, even indices to channel 0
    // and odd to 1; `channel` must be 0 or 1.
    static const std::vector<double> channels[2] = { [] { std::vector<double> c; for (size_t i = 0; i < material().size(); i += 2) c.push_back (material()[i]); return c; }(),
                                                     [] { std::vector<double> c; for (size_t i = 1; i < material().size(); i += 2) c.push_back (material()[i]); return c; }() };
    return channels[channel];
}

void setRealtimeCounters (benchmark::State& state, long frames)
{
    // Items processed gives the library's items_per_second counter, which RatioReporter turns into
    // nanoseconds per frame.
    state.SetItemsProcessed (frames);
    // Seconds of 48 kHz audio per second of processing.
    state.counters["realtime_x"] = benchmark::Counter ((double) frames / fs, benchmark::Counter::kIsRate);
}

// The frame path: each iteration sets parameters once and then calls processFrame for 256 frames,
// reading the material round and round.
void runEngine (benchmark::State& state, double character, bool moving)
{
    const auto& in = material();
    const long total = (long) in.size() / 2;
    Parameters p;
    p.character = character;
    p.peakReduction = 45.0;
    Engine engine;
    engine.prepare (fs, p);

    // `pos` wraps to 0 at the last frame, so reading continues seamlessly; `block` only advances
    // the moving phase.
    long pos = 0, frames = 0, block = 0;
    for (auto _ : state)
    {
        if (moving)
        {
            // A new value every block keeps every continuous ramp moving.
            const double phase = 0.5 + 0.5 * std::sin (0.05 * (double) block++);
            p.inputDb = -6.0 + 12.0 * phase;
            p.peakReduction = 20.0 + 60.0 * phase;
            p.outputDb = -3.0 * phase;
            p.character = 100.0 * phase;
            p.mix = 50.0 + 50.0 * phase;
            p.sidechainHz = 20.0 + 160.0 * phase;
        }
        // Called every block even when nothing moves, so the static cases pay for the same call as
        // the moving one.
        engine.setParameters (p);

        double acc = 0.0;
        for (int i = 0; i < blockSize; ++i)
        {
            const Frame f = engine.processFrame (in[(size_t) pos * 2], in[(size_t) pos * 2 + 1]);
            // Summing both outputs keeps processFrame from being optimised away.
            acc += f.left + f.right;
            if (++pos == total)
                pos = 0;
        }
        benchmark::DoNotOptimize (acc);
        frames += blockSize;
    }
    setRealtimeCounters (state, frames);
}

// The block path as a host drives it: one call per block of `blockFrames`.
void runBlocks (benchmark::State& state, Isa path, int blockFrames, bool moving)
{
    // Pins the engine to `path`; runs on a processor without it are reported as errors rather than
    // measured.
    if (! isa::force (path))
    {
        state.SkipWithError ("instruction set not available");
        return;
    }
    const auto& inL = planar (0);
    const auto& inR = planar (1);
    const long total = (long) inL.size();
    std::vector<double> outL ((size_t) blockFrames), outR ((size_t) blockFrames);
    Parameters p;
    p.character = moving ? 50.0 : 100.0;
    p.peakReduction = 45.0;
    Engine engine;
    engine.prepare (fs, p);

    long pos = 0, frames = 0, block = 0;
    for (auto _ : state)
    {
        if (moving)
        {
            // Scaled by blockFrames / blockSize so the phase moves as fast per second of audio as
            // in runEngine: a 32-frame block advances 0.00625 rad, eight of them the same 0.05 as
            // one 256-frame block.
            const double phase = 0.5 + 0.5 * std::sin (0.05 * (double) block++ * blockFrames / blockSize);
            p.inputDb = -6.0 + 12.0 * phase;
            p.peakReduction = 20.0 + 60.0 * phase;
            p.character = 100.0 * phase;
            engine.setParameters (p);
        }
        // Wraps only when a whole block no longer fits: with 4096-frame blocks, 23 fit in 96000
        // frames and the last 1792 frames are never read.
        if (pos + blockFrames > total)
            pos = 0;
        engine.processBlock (&inL[(size_t) pos], &inR[(size_t) pos], outL.data(), outR.data(), blockFrames);
        benchmark::DoNotOptimize (outL.data());
        // Makes the stores to the output buffers count as observed, so the block's writes are not
        // dropped.
        benchmark::ClobberMemory();
        pos += blockFrames;
        frames += blockFrames;
    }
    setRealtimeCounters (state, frames);
    // Returns the selection to its default for the benchmarks that follow.
    isa::unforce();
}

// One step of the block path, on its own, over one chunk of engine state
// prepared by a second of real processing (Character 100, Peak Reduction 45,
// settled ramps): the breakdown of the block path's cost.
enum class Step { detector, interpolator, colour, decimator, serial };

void runStep (benchmark::State& state, Step step)
{
    constexpr int frames = Engine::chunkFrames;
    const auto& inL = planar (0);
    const auto& inR = planar (1);
    std::vector<double> outL (blockSize), outR (blockSize);
    Parameters p;
    p.character = 100.0;
    p.peakReduction = 45.0;
    // Static, so the engine persists between runs; each call prepares it again and warms it with
    // 187 blocks of 256 frames (47872 frames, just under a second), so the ramps have settled
    // before the chunk is set up.
    static Engine engine;
    engine.prepare (fs, p);
    for (long at = 0; at + blockSize <= (long) fs; at += blockSize)
        engine.processBlock (&inL[(size_t) at], &inR[(size_t) at], outL.data(), outR.data(), blockSize);
    // `k` refers to the chunk state that the interpolator, colour and decimator steps work on; one
    // detector pass first fills it, so each later step has input.
    const auto& k = Access::startChunk (engine);
    Access::detectChunk (engine, &inL[0], &inR[0], frames);

    long done = 0;
    for (auto _ : state)
    {
        switch (step)
        {
            // Each iteration reruns a single step on the same chunk state and the same input at
            // the material's start, isolating that step's cost.
            case Step::detector: Access::detectChunk (engine, &inL[0], &inR[0], frames); break;
            case Step::interpolator: Access::interpolateChunk (engine, k, frames); break;
            case Step::colour: Access::colourChunk (engine, k, frames); break;
            case Step::decimator: Access::decimateChunk (engine, k, frames); break;
            case Step::serial: Access::finishChunk (engine, outL.data(), outR.data(), frames); break;
        }
        benchmark::ClobberMemory();
        // Counted in chunk frames, so the items rate gives nanoseconds per stereo frame, the same
        // unit as the stage bounds.
        done += frames;
    }
    setRealtimeCounters (state, done);
}

void engineCharacter0 (benchmark::State& state) { runEngine (state, 0.0, false); }
void engineCharacter100 (benchmark::State& state) { runEngine (state, 100.0, false); }
void engineRampsMoving (benchmark::State& state) { runEngine (state, 50.0, true); }

// Remembers each result so that the ratios to the frame path can be printed.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
        {
            // CPU time per frame: on a shared machine it counts only our own work.
            const auto rate = run.counters.find ("items_per_second");
            // Keeps only per-iteration runs that succeeded and have a rate, so aggregate rows and
            // skipped instruction sets add no entries; 1e9 / rate is nanoseconds per frame.
            if (run.run_type == Run::RT_Iteration && ! run.error_occurred && rate != run.counters.end() && rate->second.value > 0)
                nsPerFrame.emplace_back (run.benchmark_name(), 1e9 / rate->second.value);
        }
        ConsoleReporter::ReportRuns (runs);
    }

    void printBreakdown (const std::vector<tovobench::StageBound>& bounds) const
    {
        std::printf ("\nThe block path by steps (%s, %d-frame chunks), ns per stereo frame against each step's bound.\n",
                     isa::name (isa::preferred()), Engine::chunkFrames);
        std::printf ("%-20s %8s %8s %8s  %s\n", "", "ns", "bound", "x bound", "bound by");
        double sum = 0.0, boundSum = 0.0;
        for (const auto& b : bounds)
        {
            // The step names "step/..." match the registered benchmark names; a step that did not
            // run reads as 0.
            const double ns = median (b.step);
            sum += ns;
            boundSum += b.ns;
            // Where a bound is 0, as off x86, the ratio column shows 0 instead of dividing by
            // zero.
            std::printf ("%-20s %8.1f %8.1f %8.2f  %s\n", b.step.c_str(), ns, b.ns, b.ns > 0.0 ? ns / b.ns : 0.0, b.basis.c_str());
        }
        std::printf ("%-20s %8.1f %8.1f %8.2f\n", "sum of steps", sum, boundSum, boundSum > 0.0 ? sum / boundSum : 0.0);
    }

    void printRatios() const
    {
        double baseline = 0.0;
        // With repetitions the last engineCharacter100 entry wins; without one, the speed-up
        // column shows 0.
        for (const auto& [name, ns] : nsPerFrame)
            if (name == "engineCharacter100")
                baseline = ns;
        std::printf ("\nPer stereo frame at 48 kHz, CPU time; speed-up against the frame path (engineCharacter100).\n");
        std::printf ("%-28s %10s %12s %12s\n", "", "ns", "x realtime", "x frame");
        // 1e9 / fs is 20833 ns, the budget for one frame, so 100 ns a frame prints as 208.3 x
        // realtime.
        for (const auto& [name, ns] : nsPerFrame)
            std::printf ("%-28s %10.1f %12.1f %12.2f\n", name.c_str(), ns, 1e9 / fs / ns, baseline > 0.0 ? baseline / ns : 0.0);
    }

private:
    // Over repetitions, when asked for.
    double median (const std::string& name) const
    {
        std::vector<double> all;
        for (const auto& [n, ns] : nsPerFrame)
            if (n == name)
                all.push_back (ns);
        if (all.empty())
            return 0.0;
        std::sort (all.begin(), all.end());
        // The upper median for even counts: of four entries the third in order is returned.
        return all[all.size() / 2];
    }

    // Filled in report order, with one entry per run, so a name appears once for each repetition.
    std::vector<std::pair<std::string, double>> nsPerFrame;
};
} // namespace

BENCHMARK (engineCharacter0);
BENCHMARK (engineCharacter100);
BENCHMARK (engineRampsMoving);

int main (int argc, char** argv)
{
    // Block path: each instruction set this machine has, at typical host sizes.
    for (Isa path : { Isa::plain, Isa::sse2, Isa::avx2, Isa::avx512 })
    {
        // Only instruction sets this processor has are registered, giving names such as
        // "block/<set>/256".
        if (! isa::available (path))
            continue;
        for (int frames : { 1, 32, 256, 4096 })
            benchmark::RegisterBenchmark ((std::string ("block/") + isa::name (path) + "/" + std::to_string (frames)).c_str(),
                                          [path, frames] (benchmark::State& st) { runBlocks (st, path, frames, false); });
    }
    // The moving-ramp case runs only on the preferred path.
    benchmark::RegisterBenchmark ((std::string ("block/") + isa::name (isa::preferred()) + "/256/ramps_moving").c_str(),
                                  [] (benchmark::State& st) { runBlocks (st, isa::preferred(), 256, true); });

    // The block path's steps on the default path.
    const std::pair<const char*, Step> steps[] = { { "detector", Step::detector }, { "interpolator", Step::interpolator },
                                                   { "colour", Step::colour }, { "decimator", Step::decimator },
                                                   { "serial", Step::serial } };
    for (const auto& [name, step] : steps)
        benchmark::RegisterBenchmark ((std::string ("step/") + name).c_str(),
                                      [step = step] (benchmark::State& st) { runStep (st, step); });

    benchmark::Initialize (&argc, argv);
    // Any argument the library did not consume ends the run with status 1.
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    const char* const request = std::getenv ("TOVO_ISA");
    // Only reports the choice; isa::preferred() makes it, honouring TOVO_ISA when it is set.
    std::printf ("Block path by default: %s (%s%s)\n", isa::name (isa::preferred()),
                 request != nullptr ? "TOVO_ISA=" : "the widest this processor has; TOVO_ISA unset",
                 request != nullptr ? request : "");
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printRatios();
    const auto& preferred = isa::kernels (isa::preferred());
    // Bounds are measured after all benchmarks have run, for the preferred path's lanes and
    // fusing, matching the path the steps ran on.
    reporter.printBreakdown (tovobench::stageBounds (preferred.lanes, preferred.fused));
    benchmark::Shutdown();
    return 0;
}
