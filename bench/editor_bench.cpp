// The editor's drawing cost, rendered in software: the whole panel at 100 %
// and 150 %, and one 60 Hz timer tick with all three needles moving (the
// tick's own work plus painting the areas it invalidated, in a real window).
// Also what opening an editor costs: the first in the process, then each
// further one (another instance's), in time and in resident memory.

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include "../tests/e2e/BareDisplay.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <unistd.h>
#include <vector>

namespace
{

struct Environment
{
    juce::ScopedJuceInitialiser_GUI gui;
    TovoProcessor processor;
    std::unique_ptr<TovoEditor> editor;
};

// JUCE and a processor, with or without the editor open.
Environment& bareEnvironment()
{
    static Environment env;
    return env;
}

Environment& environment()
{
    auto& env = bareEnvironment();
    if (env.editor == nullptr)
        env.editor = std::make_unique<TovoEditor> (env.processor);
    return env;
}

// The process's resident memory, in bytes.
double residentBytes()
{
    std::ifstream statm ("/proc/self/statm");
    double pages = 0.0, resident = 0.0;
    statm >> pages >> resident;
    return resident * (double) sysconf (_SC_PAGESIZE);
}

// The first editor in the process: must run before any other case.
void openFirstEditor (benchmark::State& state)
{
    for (auto _ : state)
    {
        if (bareEnvironment().editor != nullptr)
        {
            state.SkipWithError ("the first editor is already open");
            break;
        }
        const double before = residentBytes();
        const auto start = std::chrono::steady_clock::now();
        environment();
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
        state.counters["residentMB"] = (residentBytes() - before) * 1.0e-6;
    }
}

// Further editors while one is open, as further instances open theirs: each
// one stays open, so the resident memory they add is per open editor.
void openFurtherEditor (benchmark::State& state)
{
    auto& env = environment();
    std::vector<std::unique_ptr<TovoEditor>> open;
    const double before = residentBytes();
    for (auto _ : state)
        open.push_back (std::make_unique<TovoEditor> (env.processor));
    state.counters["residentMBPerEditor"] = (residentBytes() - before) * 1.0e-6 / (double) juce::jmax<size_t> (1, open.size());
}

void paintWholeSurface (benchmark::State& state)
{
    auto& editor = *environment().editor;
    editor.setScale ((int) state.range (0));

    juce::Image image (juce::Image::RGB, editor.getWidth(), editor.getHeight(), false, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g (image);
        editor.paintEntireComponent (g, false);
        benchmark::ClobberMemory();
    }
    state.counters["pixels"] = (double) (editor.getWidth() * editor.getHeight());
}

// Records the areas the editor asks to have repainted, in the editor's
// (window) coordinates, as the window system would receive them.
struct RepaintRecorder : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        areas.add ({ 0, 0, 1 << 16, 1 << 16 });
        return true;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.add (area);
        return true;
    }
    void releaseResources() override {}

    juce::RectangleList<int> areas;
};

// One 60 Hz tick: the timer's work, then painting in software exactly the
// areas it invalidated, as the window would. The editor sits in a real window,
// since the meters only run while it is showing. Levels per tick:
//   swing: jump between loud and quiet every tick, so all three needles sweep
//          far on every tick (the worst case);
//   music: a level that wobbles a few dB a few times a second, so all three
//          needles move a little on every tick (the usual case);
//   idle:  nothing changes.
enum class Levels { swing, music, idle };

void meterTick (benchmark::State& state, Levels levels)
{
    auto& env = environment();
    auto& editor = *env.editor;

    if (! tovodisplay::bareDisplayReady)
    {
        state.SkipWithError ("needs an X display (run under xvfb-run)");
        return;
    }

    editor.stopTimer(); // ticks are driven by the benchmark alone
    editor.setScale ((int) state.range (0));
    editor.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor.setVisible (true);

    auto* recorder = new RepaintRecorder();
    editor.setCachedComponentImage (recorder); // owned by the editor from here
    juce::Image image (juce::Image::RGB, editor.getWidth(), editor.getHeight(), true, juce::SoftwareImageType());

    int tick = 0;
    double painted = 0.0;
    for (auto _ : state)
    {
        ++tick;
        if (levels == Levels::swing)
        {
            const bool high = (tick & 1) != 0;
            env.processor.inputMeter = high ? 0.7f : 0.05f;
            env.processor.reductionMeter = high ? 9.0f : 2.0f;
            env.processor.outputMeter = high ? 0.5f : 0.08f;
        }
        else if (levels == Levels::music)
        {
            const float wobble = std::sin ((float) tick * 0.35f); // about 3.3 Hz at 60 ticks a second
            env.processor.inputMeter = 0.3f * (1.0f + 0.5f * wobble);
            env.processor.reductionMeter = 6.0f + 3.0f * wobble;
            env.processor.outputMeter = 0.25f * (1.0f + 0.4f * wobble);
        }

        recorder->areas.clear();
        editor.timerCallback();

        if (! recorder->areas.isEmpty())
        {
            juce::Graphics g (image);
            g.reduceClipRegion (recorder->areas);
            editor.paintEntireComponent (g, true);
            for (const auto& r : recorder->areas)
                painted += (double) r.getWidth() * (double) r.getHeight();
        }
    }

    state.counters["paintedPixelsPerTick"] = painted / (double) juce::jmax<int64_t> (1, state.iterations());
    editor.setCachedComponentImage (nullptr);
    editor.removeFromDesktop();
}

void meterTickSwing (benchmark::State& state) { meterTick (state, Levels::swing); }
void meterTickMusic (benchmark::State& state) { meterTick (state, Levels::music); }
void meterTickIdle (benchmark::State& state) { meterTick (state, Levels::idle); }
} // namespace

BENCHMARK (openFirstEditor)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (openFurtherEditor)->Iterations (8)->Unit (benchmark::kMillisecond);
BENCHMARK (paintWholeSurface)->Arg (100)->Arg (150)->Unit (benchmark::kMillisecond);
BENCHMARK (meterTickSwing)->Arg (100)->Arg (150)->Unit (benchmark::kMicrosecond);
BENCHMARK (meterTickMusic)->Arg (100)->Arg (150)->Unit (benchmark::kMicrosecond);
BENCHMARK (meterTickIdle)->Arg (100)->Unit (benchmark::kMicrosecond);
