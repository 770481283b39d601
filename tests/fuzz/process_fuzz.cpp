// The processing path against arbitrary settings and samples: any parameter
// values (NaN and out-of-range normalised values included), block sizes 0 to
// 8192, sample rates inside and outside the engine's range, 32 and 64-bit
// buffers, mono and stereo, the host's bypass call, and samples that are NaN,
// infinite or huge. Every output sample must be finite and the block must not
// allocate.
//
// Input layout: byte 0 sample rate, byte 1 flags, bytes 2-3 block size,
// then nine 32-bit parameter values, then the samples (repeated to fill the
// block; silence when there are none).

#include "PluginProcessor.h"

#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace
{
constexpr int maxBlockFrames = 8192;

constexpr std::array<double, 16> sampleRates {
    8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0,
    // outside the engine's range: clamped, or 48000 when not finite
    0.0, -48000.0, 7999.0, 384001.0, 1.0e12, std::numeric_limits<double>::quiet_NaN()
};

enum Flags : std::uint8_t
{
    doublePrecision = 1,
    hostBypass = 2,
    mono = 4,
    resetFirst = 8,
};

thread_local bool countingAllocations = false;
std::atomic<int> allocationsInBlock { 0 };

void onMalloc (const volatile void*, size_t)
{
    if (countingAllocations)
        allocationsInBlock.fetch_add (1, std::memory_order_relaxed);
}

void onFree (const volatile void*)
{
    if (countingAllocations)
        allocationsInBlock.fetch_add (1, std::memory_order_relaxed);
}

[[noreturn]] void fail (const char* what, int blockFrames, double sampleRate)
{
    std::fprintf (stderr, "tovo_fuzz_process: %s (block %d frames, %g Hz)\n", what, blockFrames, sampleRate);
    std::abort();
}

struct Fixture
{
    Fixture()
    {
        __sanitizer_install_malloc_and_free_hooks (onMalloc, onFree);
        for (auto& channel : floatData)
            channel.fill (0.0f);
        for (auto& channel : doubleData)
            channel.fill (0.0);
    }

    juce::ScopedJuceInitialiser_GUI juceRuntime;
    TovoProcessor processor;
    bool monoLayout = false;
    std::array<std::array<float, maxBlockFrames>, 2> floatData;
    std::array<std::array<double, maxBlockFrames>, 2> doubleData;
    juce::MidiBuffer midi;
};

Fixture& fixture()
{
    // Destroyed at exit, before JUCE's leak counters (which it created), so
    // that a Debug build's leak report means a real leak.
    static const auto instance = std::make_unique<Fixture>();
    return *instance;
}

// Copies `size` bytes of the samples, repeated, into `frames` values.
template <typename Sample>
void fill (Sample* out, int frames, const std::uint8_t* bytes, std::size_t size, std::size_t& offset)
{
    for (int i = 0; i < frames; ++i)
    {
        std::uint8_t raw[sizeof (Sample)] {};
        for (auto& b : raw)
            b = size > 0 ? bytes[offset++ % size] : 0;
        std::memcpy (out + i, raw, sizeof (Sample));
    }
}

template <typename Sample>
void processAndCheck (Fixture& f, std::array<std::array<Sample, maxBlockFrames>, 2>& data, int frames,
                      bool bypassed, const std::uint8_t* samples, std::size_t size, double rate)
{
    const int channels = f.monoLayout ? 1 : 2;
    std::size_t offset = 0;
    for (int c = 0; c < channels; ++c)
        fill (data[(size_t) c].data(), frames, samples, size, offset);

    Sample* pointers[2] = { data[0].data(), data[1].data() };
    juce::AudioBuffer<Sample> buffer (pointers, channels, frames);

    allocationsInBlock.store (0);
    countingAllocations = true;
    if (bypassed)
        f.processor.processBlockBypassed (buffer, f.midi);
    else
        f.processor.processBlock (buffer, f.midi);
    countingAllocations = false;

    if (allocationsInBlock.load() != 0)
        fail ("the processing path allocated or freed memory", frames, rate);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            if (! std::isfinite (static_cast<double> (data[(size_t) c][(size_t) i])))
                fail ("non-finite output", frames, rate);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fixture();

    // The allocation check must be able to fail: one allocation has to register.
    void* (*volatile allocate) (size_t) = std::malloc; // volatile: not optimised away
    countingAllocations = true;
    std::free (allocate (16));
    countingAllocations = false;
    if (allocationsInBlock.exchange (0) == 0)
        fail ("the allocation hooks see nothing", 0, 0.0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    constexpr std::size_t header = 4 + 4 * TovoProcessor::numParameters;
    if (size < header)
        return -1; // too short to say anything: not added to the corpus

    auto& f = fixture();
    auto& p = f.processor;

    const double rate = sampleRates[data[0] % sampleRates.size()];
    const std::uint8_t flags = data[1];
    const int frames = (int) ((data[2] | (data[3] << 8)) % (maxBlockFrames + 1));

    const bool wantMono = (flags & mono) != 0;
    if (wantMono != f.monoLayout)
    {
        const auto set = wantMono ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        if (! p.setBusesLayout (layout))
            fail ("mono or stereo layout refused", frames, rate);
        f.monoLayout = wantMono;
    }

    // Any normalised value a host may send (VST3 hosts send 0 to 1; beyond
    // that JUCE itself asserts), from raw 32-bit floats: the ends of the
    // range, values between steps and the smallest ones all come up. The
    // engine's own answer to non-finite values is tested on its own.
    const auto& parameters = p.getParameters();
    for (int i = 0; i < TovoProcessor::numParameters; ++i)
    {
        float value = 0.0f;
        std::memcpy (&value, data + 4 + 4 * i, sizeof (float));
        parameters[i]->setValueNotifyingHost (std::isfinite (value) ? std::clamp (std::abs (value), 0.0f, 1.0f) : 0.0f);
    }

    // Every input starts from a freshly prepared engine, so a finding replays.
    p.prepareToPlay (rate, frames);
    if ((flags & resetFirst) != 0)
        p.reset();

    const bool bypassed = (flags & hostBypass) != 0;
    if ((flags & doublePrecision) != 0)
        processAndCheck (f, f.doubleData, frames, bypassed, data + header, size - header, rate);
    else
        processAndCheck (f, f.floatData, frames, bypassed, data + header, size - header, rate);
    return 0;
}
