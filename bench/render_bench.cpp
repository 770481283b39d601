// tovo-render's cost per file and how much of it lies outside the engine:
// the same 24-bit stereo 48 kHz file rendered with the plug-in's processor,
// with a pass-through processor of the same latency (reading, conversion,
// dither, statistics, loudness and writing only), and the processor alone
// over the samples in memory; and rendered to loudness targets. Each reports
// x realtime; the pass-through render's time over the full render's is the
// share spent outside the engine, the render to a target's over the plain
// render's what delivery costs.

#include "Render.h"

#include "Formats.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

namespace
{
constexpr double rate = 48000.0;
constexpr double seconds = 20.0;

class PassThrough final : public juce::AudioProcessor
{
public:
    PassThrough()
        : juce::AudioProcessor (BusesProperties()
                                    .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                    .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
        setLatencySamples (TovoProcessor().getLatencySamples());
    }

    const juce::String getName() const override { return "PassThrough"; }
    void prepareToPlay (double, int maxFrames) override
    {
        delay.assign (2, std::vector<float> ((size_t) (getLatencySamples() + maxFrames), 0.0f));
    }
    void releaseResources() override {}
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        return layouts.getMainInputChannelSet() == layouts.getMainOutputChannelSet()
            && layouts.getMainInputChannelSet().size() <= 2;
    }

    using juce::AudioProcessor::processBlock;

    // A plain delay line, so that the render's latency handling sees real
    // data: the block goes in behind the held frames and as many come out.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        const auto held = (size_t) getLatencySamples();
        const auto n = (size_t) buffer.getNumSamples();
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            float* line = delay[(size_t) c].data();
            float* data = buffer.getWritePointer (c);
            std::memcpy (line + held, data, n * sizeof (float));
            std::memcpy (data, line, n * sizeof (float));
            std::memmove (line, line + n, held * sizeof (float));
        }
    }

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    std::vector<std::vector<float>> delay;
};

juce::AudioBuffer<float> material()
{
    const int frames = (int) (rate * seconds);
    juce::AudioBuffer<float> buffer (2, frames);
    juce::Random random (9);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
        {
            const double t = i / rate;
            const double envelope = 0.1 + 0.5 * std::abs (std::sin (6.283185307179586 * 0.7 * t + c));
            buffer.setSample (c, i, (float) (envelope * std::sin (6.283185307179586 * 220.0 * t) + 0.02 * (random.nextDouble() - 0.5)));
        }
    return buffer;
}

struct Files
{
    juce::File folder = juce::File::createTempFile ("tovo-render-bench");
    juce::File input = folder.getChildFile ("take.wav");

    Files()
    {
        folder.createDirectory();
        const auto audio = material();
        auto stream = std::make_unique<juce::FileOutputStream> (input);
        auto format = tovorender::makeAudioFormat (tovorender::FileFormat::wav);
        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), rate, 2, 24, {}, 0));
        stream.release();
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    ~Files() { folder.deleteRecursively(); }
};

Files& files()
{
    static Files shared;
    return shared;
}

void renderWith (benchmark::State& state, juce::AudioProcessor& processor, const std::atomic<float>* meter,
                 std::optional<tovorender::deliver::Target> loudness = std::nullopt)
{
    tovorender::Job job;
    job.loudness = loudness;
    job.input = files().input.getFullPathName().toStdString();
    job.output = files().folder.getChildFile ("out.wav").getFullPathName().toStdString();
    job.outputName = "out.wav";
    job.inputName = "take.wav";
    job.overwrite = true;
    for (auto _ : state)
    {
        // A render normally writes a new file: the system's cost of freeing
        // the last iteration's output is not part of it.
        state.PauseTiming();
        juce::File (job.output).deleteFile();
        state.ResumeTiming();
        std::atomic<std::int64_t> done { 0 };
        const auto report = tovorender::renderFile (processor, job, done, nullptr, meter);
        if (report.status != tovorender::FileStatus::rendered)
            state.SkipWithError (report.error.c_str());
    }
    state.counters["x_realtime"] = benchmark::Counter (seconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_RenderFileWithTovo (benchmark::State& state)
{
    TovoProcessor processor;
    renderWith (state, processor, &processor.reductionMeter);
}

// The same with a loudness target: the measuring pass, the spool and the
// delivery passes (argument: the target in LUFS; -16 needs limiting on this
// material, -30 none).
void BM_RenderFileWithTovoToLoudness (benchmark::State& state)
{
    TovoProcessor processor;
    renderWith (state, processor, &processor.reductionMeter, tovorender::deliver::Target { (double) state.range (0), -1.0 });
}

void BM_RenderFilePassThrough (benchmark::State& state)
{
    PassThrough processor;
    renderWith (state, processor, nullptr);
}

// The processor alone, in the render's 10 ms blocks.
void BM_ProcessorInMemory (benchmark::State& state)
{
    TovoProcessor processor;
    processor.prepareToPlay (rate, 480);
    auto audio = material();
    juce::MidiBuffer midi;
    for (auto _ : state)
        for (int start = 0; start + 480 <= audio.getNumSamples(); start += 480)
        {
            juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, start, 480);
            processor.processBlock (block, midi);
        }
    state.counters["x_realtime"] = benchmark::Counter (seconds, benchmark::Counter::kIsIterationInvariantRate);
}

// The render's own per-sample work on the same material, each alone, in the
// render's 10 ms blocks.
constexpr int blockFrames = 480;

template <typename Use>
void forEachBlock (const juce::AudioBuffer<float>& audio, Use use)
{
    for (int start = 0; start + blockFrames <= audio.getNumSamples(); start += blockFrames)
    {
        const float* block[] = { audio.getReadPointer (0, start), audio.getReadPointer (1, start) };
        use (block);
    }
}

void BM_DitherTo24Bits (benchmark::State& state)
{
    const auto audio = material();
    std::vector<tovorender::Quantiser> quantisers { tovorender::Quantiser (24, 0), tovorender::Quantiser (24, 1) };
    std::vector<std::int32_t> left (blockFrames), right (blockFrames);
    std::int32_t* target[] = { left.data(), right.data() };
    for (auto _ : state)
        forEachBlock (audio, [&] (const float* const* block)
        {
            tovorender::Quantiser::quantise (quantisers.data(), 2, block, target, blockFrames);
            benchmark::DoNotOptimize (left.data());
        });
    state.counters["x_realtime"] = benchmark::Counter (seconds, benchmark::Counter::kIsIterationInvariantRate);
}

// The loudness analyser as the report runs it on each side of a file
// (argument 1: with true peak), or as delivery measures the processed
// signal (0: integrated loudness only).
void BM_Loudness (benchmark::State& state)
{
    const auto audio = material();
    const bool truePeak = state.range (0) != 0;
    for (auto _ : state)
    {
        tovorender::deliver::LoudnessAnalyser meter (2, rate, { truePeak, 10 });
        forEachBlock (audio, [&] (const float* const* block) { meter.add (block, blockFrames); });
        benchmark::DoNotOptimize (meter.summary());
    }
    state.counters["x_realtime"] = benchmark::Counter (seconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_LevelStats (benchmark::State& state)
{
    const auto audio = material();
    for (auto _ : state)
    {
        tovorender::LevelStats stats;
        forEachBlock (audio, [&] (const float* const* block)
        {
            for (int c = 0; c < 2; ++c)
                stats.add (block[c], blockFrames);
        });
        benchmark::DoNotOptimize (stats.sumSquares);
    }
    state.counters["x_realtime"] = benchmark::Counter (seconds, benchmark::Counter::kIsIterationInvariantRate);
}
} // namespace

BENCHMARK (BM_RenderFileWithTovo)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_RenderFileWithTovoToLoudness)->Arg (-16)->Arg (-30)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_RenderFilePassThrough)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_ProcessorInMemory)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_DitherTo24Bits)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Loudness)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LevelStats)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
