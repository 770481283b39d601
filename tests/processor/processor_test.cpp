// The processor's shell and processing path: identity, buses, parameters,
// the four processing callbacks, meters and the real-time guarantees.

#include "processor_support.h"

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>

//==============================================================================
// Counting allocator for this test binary: global new is replaced and counts
// only while armed, so the count shows allocations made inside the armed call.
// A sanitizer's runtime brings its own global new; there its allocation hooks
// do the counting instead.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
 #define TOVO_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
 #if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
  // Clang reports sanitizers through __has_feature rather than the GCC macros, so this branch
  // catches the same builds there. When neither branch defines the macro, the later #if reads it
  // as 0 and the replaced global operators are compiled instead of the hooks.
  #define TOVO_SANITIZED_ALLOCATOR 1
 #endif
#endif

#if TOVO_SANITIZED_ALLOCATOR
 #include <sanitizer/allocator_interface.h>
#endif

namespace
{
// Written only by AllocationProbe and read on every allocation. Both values are atomics because
// the replaced operators and the sanitizer hooks can run on any thread.
std::atomic<bool> allocationsArmed { false };
// Global for the whole process: while armed it counts allocations from every thread, not only from
// the call under test.
std::atomic<long> allocationCount { 0 };

#if TOVO_SANITIZED_ALLOCATOR
// Signature fixed by __sanitizer_install_malloc_and_free_hooks. The sanitizer's allocator calls it
// for every allocation, so in these builds malloc calls are counted as well as new.
void countMalloc (const volatile void*, std::size_t)
{
    // A relaxed load is enough because the count needs no ordering with other memory, only atomic
    // increments.
    if (allocationsArmed.load (std::memory_order_relaxed))
        allocationCount.fetch_add (1, std::memory_order_relaxed);
}
// Frees are not counted, but the install call takes a free hook too, so an empty one is passed.
void ignoreFree (const volatile void*) {}
// Runs during static initialisation, before any test starts. The result is stored only to give the
// call a namespace-scope home.
[[maybe_unused]] const int allocationHooks = __sanitizer_install_malloc_and_free_hooks (countMalloc, ignoreFree);
#else
// Backs the plain and nothrow forms of new. A zero-size request is raised to one byte, so every
// call returns a distinct non-null pointer. Failure throws bad_alloc as the throwing forms
// require, and the nothrow forms turn that into nullptr.
void* countedAllocate (std::size_t size)
{
    if (allocationsArmed.load (std::memory_order_relaxed))
        allocationCount.fetch_add (1, std::memory_order_relaxed);
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

// Serves the align_val_t forms of new, which the language uses for types aligned beyond the
// default new alignment. posix_memalign memory is released with free, so the aligned delete forms
// below can share std::free.
void* countedAllocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (allocationsArmed.load (std::memory_order_relaxed))
        allocationCount.fetch_add (1, std::memory_order_relaxed);
    void* p = nullptr;
    // posix_memalign needs an alignment that is a power of two and a multiple of sizeof (void*).
    // Raising it keeps smaller requests valid: on a 64-bit build, an alignment of 4 becomes 8.
    const auto align = juce::jmax (sizeof (void*), static_cast<std::size_t> (alignment));
    if (posix_memalign (&p, align, size == 0 ? 1 : size) == 0)
        return p;
    throw std::bad_alloc();
}
#endif

// A scope-bound counting window. Every probe shares one counter and one flag, so a second probe
// made while one is alive resets the first one's count, and whichever is destroyed first disarms
// both.
struct AllocationProbe
{
    AllocationProbe()
    {
        allocationCount.store (0);
        allocationsArmed.store (true);
    }
    ~AllocationProbe() { allocationsArmed.store (false); }
    // Can be read while the probe is still armed, as the tests do before the destructor runs.
    long count() const { return allocationCount.load(); }
};
} // namespace

#if ! TOVO_SANITIZED_ALLOCATOR
// These replacements cover every allocation in the test binary, including those made by gtest and
// JUCE. Counting still happens only while a probe is armed.
void* operator new (std::size_t size) { return countedAllocate (size); }
void* operator new[] (std::size_t size) { return countedAllocate (size); }
// The nothrow forms turn the bad_alloc from countedAllocate into a null return, as their contract
// requires.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAllocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAllocate (size); } catch (...) { return nullptr; }
}
// Aligned requests go through posix_memalign so that the requested alignment is honoured.
void* operator new (std::size_t size, std::align_val_t a) { return countedAllocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return countedAllocateAligned (size, a); }
// Both malloc and posix_memalign memory is released with free, so every delete form, sized or
// aligned, ignores its extra arguments and calls std::free.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
#endif

//==============================================================================
using namespace tovotest;
using vantrel::tovo::Engine;
using vantrel::tovo::Parameters;

namespace
{
constexpr double rate = 48000.0;
// ReportsItsIdentity expects 112 from the processor, and the delayed-copy checks use this
// constant, so the two must agree.
constexpr int latency = Engine::latency;
// Used to skip the crossfade after a mix or bypass change before requiring bit-exact output.
constexpr int rampFrames = 960; // 20 ms at 48 kHz

// Moves every setting far from its default, so that a path that ignores the
// wet share or the bypass would show.
void setExtremeSettings (TovoProcessor& p)
{
    // Each value is an end of its range (input at +18 dB, sidechain at 180 Hz, the top of
    // 20..180). Mix stays at its default of 100, so the path runs fully wet until a test changes
    // it.
    setReal (p, "input", 18.0f);
    setReal (p, "reduction", 100.0f);
    setReal (p, "output", 18.0f);
    setReal (p, "character", 100.0f);
    setReal (p, "sidechain", 180.0f);
    setReal (p, "limit", 1.0f);
    setReal (p, "autogain", 1.0f);
}

// Requires output[i] to equal input[i - latency] exactly from frame `from` onward. `from` must be
// at least latency, or the size_t index wraps below zero. Every mismatch is counted, but only the
// first three are reported one by one.
template <typename Sample>
void expectDelayedCopy (const std::vector<Sample>& input, const std::vector<Sample>& output, int from, const char* what)
{
    int mismatches = 0;
    for (size_t i = (size_t) from; i < output.size(); ++i)
        if (output[i] != input[i - latency] && ++mismatches <= 3)
            ADD_FAILURE() << what << ": frame " << i << " is " << output[i] << ", input " << latency
                          << " frames earlier was " << input[i - latency];
    EXPECT_EQ (mismatches, 0) << what;
}
} // namespace

//==============================================================================
TEST (ProcessorShell, ReportsItsIdentity)
{
    TovoProcessor p;
    EXPECT_EQ (p.getName(), "Tovo");
    // The reported latency is the engine's lookahead: the same value the dry-path and impulse
    // tests measure in the audio.
    EXPECT_EQ (p.getLatencySamples(), 112);
    // Two seconds of tail lets a host keep calling the processor after the input stops, so release
    // and delay can finish.
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 2.0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_TRUE (p.supportsDoublePrecisionProcessing());
    // Built without an editor maker it runs headless (the plug-in passes one).
    EXPECT_FALSE (p.hasEditor());
    EXPECT_EQ (p.createEditor(), nullptr);
    // The host's bypass and the "bypass" parameter are the same object, so either one drives the
    // same control.
    EXPECT_EQ (p.getBypassParameter(), p.parameters.getParameter ("bypass"));

    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    // Neither remembering a preset nor renaming program 0 changes the single program's reported
    // name, which stays "Init".
    p.rememberPreset ("Drums");
    p.setCurrentProgram (0);
    p.changeProgramName (0, "Other");
    EXPECT_EQ (p.getProgramName (0), "Init");
}

TEST (ProcessorShell, HasStereoInputAndOutputBuses)
{
    TovoProcessor p;
    // ASSERT rather than EXPECT, because getBus (…, 0) below would otherwise be dereferenced with
    // no bus present.
    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_TRUE (p.getBus (true, 0)->isEnabled());
    EXPECT_EQ (p.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (p.getMainBusNumOutputChannels(), 2);
}

// Accepted layouts are exactly those with both buses enabled and the same mono or stereo set. A
// mismatch, a surround set, a disabled bus or a missing bus is rejected.
TEST (ProcessorShell, SupportsOnlyMatchingMonoOrStereoLayouts)
{
    using Set = juce::AudioChannelSet;
    struct Case { const char* name; juce::AudioProcessor::BusesLayout layout; bool supported; };
    const Case cases[] = {
        { "mono/mono", layoutOf (Set::mono(), Set::mono()), true },
        { "stereo/stereo", layoutOf (Set::stereo(), Set::stereo()), true },
        { "stereo/mono", layoutOf (Set::stereo(), Set::mono()), false },
        { "mono/stereo", layoutOf (Set::mono(), Set::stereo()), false },
        { "5.1/5.1", layoutOf (Set::create5point1(), Set::create5point1()), false },
        { "disabled input", layoutOf (Set::disabled(), Set::stereo()), false },
        { "disabled both", layoutOf (Set::disabled(), Set::disabled()), false },
        { "no buses", juce::AudioProcessor::BusesLayout(), false },
    };

    TovoProcessor p;
    for (const auto& c : cases)
        EXPECT_EQ (p.checkBusesLayoutSupported (c.layout), c.supported) << c.name;

    // Switching to mono leaves one input channel. The stereo-to-mono request that follows is
    // refused, and latency stays 112 after both layout calls.
    EXPECT_TRUE (p.setBusesLayout (layoutOf (Set::mono(), Set::mono())));
    EXPECT_EQ (p.getTotalNumInputChannels(), 1);
    EXPECT_FALSE (p.setBusesLayout (layoutOf (Set::stereo(), Set::mono())));
    EXPECT_EQ (p.getLatencySamples(), 112);
}

//==============================================================================
TEST (ProcessorParameters, LayoutMatchesTheTable)
{
    // One row per parameter, in the order the processor exposes them, with ranges in the
    // parameter's own units.
    struct Row { const char* id; const char* name; float start, end, step, defaultValue; const char* label; };
    const Row rows[] = {
        { "input", "Input", -18.0f, 18.0f, 0.01f, 0.0f, "dB" },
        { "reduction", "Peak Reduction", 0.0f, 100.0f, 0.01f, 25.0f, "" },
        { "output", "Gain", -24.0f, 18.0f, 0.01f, 0.0f, "dB" },
        { "character", "Character", 0.0f, 100.0f, 0.01f, 30.0f, "" },
        { "mix", "Mix", 0.0f, 100.0f, 0.01f, 100.0f, "%" },
        { "sidechain", "Sidechain HPF", 20.0f, 180.0f, 0.1f, 60.0f, "Hz" },
        { "limit", "Mode", 0.0f, 1.0f, 1.0f, 0.0f, "" },
        { "bypass", "Bypass", 0.0f, 1.0f, 1.0f, 0.0f, "" },
        { "autogain", "Auto Gain", 0.0f, 1.0f, 1.0f, 0.0f, "" },
    };

    TovoProcessor p;
    const auto& all = p.getParameters();
    // ASSERT, because the loop indexes all[i] and rows[i] up to 9 and would read past the end
    // otherwise.
    ASSERT_EQ (all.size(), 9);

    for (int i = 0; i < 9; ++i)
    {
        const auto& row = rows[i];
        // getParameters yields base-class pointers, so a cast is needed to reach the id, range and
        // label.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (all[i]);
        ASSERT_NE (parameter, nullptr) << row.id;
        EXPECT_EQ (parameter->getParameterID(), row.id);
        // parameterIds must list the ids in the same order as the host-visible parameter list.
        EXPECT_EQ (juce::String (TovoProcessor::parameterIds[(size_t) i]), row.id);
        EXPECT_EQ (parameter->getVersionHint(), 1) << row.id;
        EXPECT_EQ (parameter->getName (100), row.name);
        EXPECT_EQ (parameter->getLabel(), row.label) << row.id;
        const auto& range = parameter->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.start) << row.id;
        EXPECT_FLOAT_EQ (range.end, row.end) << row.id;
        EXPECT_FLOAT_EQ (range.interval, row.step) << row.id;
        EXPECT_FLOAT_EQ (range.skew, 1.0f) << row.id;
        // getDefaultValue is normalised to 0..1, so it is mapped back through the range. For
        // example, the reduction default 0.25 maps back to 25. The tolerance covers float rounding
        // in that round trip.
        EXPECT_NEAR (range.convertFrom0to1 (parameter->getDefaultValue()), row.defaultValue, 1.0e-4f) << row.id;
        // The raw value store holds the value in the parameter's own units, not the normalised
        // one.
        EXPECT_FLOAT_EQ (getReal (p, row.id), row.defaultValue) << row.id;

        // A saved state is checked against the same ranges.
        const auto checked = TovoProcessor::parameterRanges()[(size_t) i];
        EXPECT_EQ (juce::String (checked.id), row.id);
        // Compared as doubles: the saved-state check uses the same ends as the live range, widened
        // from float.
        EXPECT_EQ (checked.start, (double) row.start) << row.id;
        EXPECT_EQ (checked.end, (double) row.end) << row.id;
    }

    // Index 6 is "limit", a two-way choice, so raw value 0 means Compress and 1 means Limit.
    // Indexes 7 and 8 are the on/off bypass and auto-gain switches.
    auto* mode = dynamic_cast<juce::AudioParameterChoice*> (all[6]);
    ASSERT_NE (mode, nullptr);
    EXPECT_EQ (mode->choices, juce::StringArray ({ "Compress", "Limit" }));
    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (all[7]), nullptr);
    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (all[8]), nullptr);
}

TEST (ProcessorParameters, ReadParametersMapsRawValues)
{
    TovoProcessor p;
    // readParameters returns the record in the parameters' own units. Its argument forces bypass
    // on without touching the stored parameter.
    const auto defaults = p.readParameters (false);
    EXPECT_EQ (defaults.inputDb, 0.0);
    EXPECT_EQ (defaults.peakReduction, 25.0);
    EXPECT_EQ (defaults.outputDb, 0.0);
    EXPECT_EQ (defaults.character, 30.0);
    EXPECT_EQ (defaults.mix, 100.0);
    EXPECT_EQ (defaults.sidechainHz, 60.0);
    EXPECT_FALSE (defaults.limit);
    EXPECT_FALSE (defaults.bypass);
    EXPECT_FALSE (defaults.autoGain);

    EXPECT_TRUE (p.readParameters (true).bypass) << "a forced bypass ignores the parameter";
    EXPECT_EQ (getReal (p, "bypass"), 0.0f) << "and leaves it alone";

    // Automation to the range ends arrives unscaled.
    param (p, "input").setValueNotifyingHost (0.0f);
    // Normalised 0 and 1 must land exactly on the range ends. For example, sidechain 0 gives 20 Hz
    // and 1 gives 180 Hz, with no drift from the 0.1 Hz step.
    param (p, "sidechain").setValueNotifyingHost (0.0f);
    param (p, "output").setValueNotifyingHost (1.0f);
    EXPECT_EQ (p.readParameters (false).inputDb, -18.0);
    EXPECT_EQ (p.readParameters (false).sidechainHz, 20.0);
    EXPECT_EQ (p.readParameters (false).outputDb, 18.0);
    param (p, "input").setValueNotifyingHost (1.0f);
    param (p, "sidechain").setValueNotifyingHost (1.0f);
    EXPECT_EQ (p.readParameters (false).inputDb, 18.0);
    EXPECT_EQ (p.readParameters (false).sidechainHz, 180.0);

    // 62.5 and 12.25 are multiples of the 0.01 step and exact in float, so exact comparison
    // against the double record holds after snapping.
    setReal (p, "reduction", 62.5f);
    setReal (p, "character", 12.25f);
    setReal (p, "mix", 40.0f);
    setReal (p, "limit", 1.0f);
    setReal (p, "bypass", 1.0f);
    setReal (p, "autogain", 1.0f);
    // A choice parameter's raw value is its index, here 1 for Limit.
    EXPECT_EQ (getReal (p, "limit"), 1.0f);
    const auto moved = p.readParameters (false);
    EXPECT_EQ (moved.peakReduction, 62.5);
    EXPECT_EQ (moved.character, 12.25);
    EXPECT_EQ (moved.mix, 40.0);
    EXPECT_TRUE (moved.limit);
    EXPECT_TRUE (moved.bypass);
    EXPECT_TRUE (moved.autoGain);
}

//==============================================================================
// The processor must hand every frame to the engine with the record that the
// parameters describe, and publish the engine's meters: a bare engine run
// beside it, with the same record and blocks, gives the same samples and
// meters. (The block path's agreement with the frame path, exact or within
// its bound on the fused paths, is the engine's own tests'.)
TEST (ProcessorAudio, MatchesABareEngineFrameForFrame)
{
    TovoProcessor p;
    setReal (p, "input", 4.5f);
    setReal (p, "reduction", 70.0f);
    setReal (p, "output", -3.0f);
    setReal (p, "character", 65.0f);
    setReal (p, "mix", 80.0f);
    setReal (p, "sidechain", 120.0f);
    setReal (p, "limit", 1.0f);
    // Prepared at 44.1 kHz, not the 48 kHz used elsewhere, so the sample rate reaching the engine
    // is actually tested.
    p.prepareToPlay (44100.0, 512);
    // Read after every setReal and never changed afterwards, so the same record can be given to
    // the bare engine on every block.
    const auto record = p.readParameters (false);

    const int blockSize = 300;
    const auto input = makeMusic<double> (2, 44100 / 2, 44100.0);
    juce::AudioBuffer<double> buffer (2, blockSize);
    juce::MidiBuffer midi;
    auto engine = std::make_unique<Engine>();
    engine->prepare (44100.0, record);

    // Only whole blocks are compared: 22050 frames in blocks of 300 gives 73 blocks (21900
    // frames), and the last 150 frames are left out.
    for (int start = 0; start + blockSize <= (int) input[0].size(); start += blockSize)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input[(size_t) c].data() + start, blockSize);
        p.processBlock (buffer, midi);

        // The bare engine's arithmetic runs with denormals flushed. Exact equality with the
        // processor depends on both running in the same floating-point mode.
        juce::ScopedNoDenormals noDenormals;
        // Handed over before every block, matching the once-per-block parameter hand-over the
        // comparison assumes for the processor.
        engine->setParameters (record);
        std::vector<double> left (input[0].begin() + start, input[0].begin() + start + blockSize),
            right (input[1].begin() + start, input[1].begin() + start + blockSize);
        // Processed in place: the same arrays serve as input and output, as the processor's buffer
        // does.
        engine->processBlock (left.data(), right.data(), left.data(), right.data(), blockSize);
        for (int i = 0; i < blockSize; ++i)
        {
            // ASSERT stops at the first differing frame instead of reporting thousands of them.
            ASSERT_EQ (buffer.getSample (0, i), left[(size_t) i]) << "frame " << start + i;
            ASSERT_EQ (buffer.getSample (1, i), right[(size_t) i]) << "frame " << start + i;
        }
        // Meters are stored as float, so the engine's double values are narrowed before
        // comparison.
        ASSERT_EQ (p.reductionMeter.load(), (float) engine->meterReductionDb());
        ASSERT_EQ (p.inputMeter.load(), (float) engine->meterInputPeak());
        ASSERT_EQ (p.outputMeter.load(), (float) engine->meterOutputPeak());
    }
    // Guards against a vacuous pass: with no compression, zero meters on both sides would match
    // trivially.
    EXPECT_GT (p.reductionMeter.load(), 1.0f) << "the settings compress this material";
}

TEST (ProcessorAudio, FloatAndDoublePathsGiveTheSameAudio)
{
    TovoProcessor single, twice;
    for (auto* p : { &single, &twice })
    {
        setReal (*p, "reduction", 55.0f);
        setReal (*p, "character", 80.0f);
        p->prepareToPlay (rate, 256);
    }

    const auto input = makeMusic<float> (2, 24000);
    // Widening float to double is exact, so both processors receive identical sample values.
    Channels<double> wide (2);
    for (size_t c = 0; c < 2; ++c)
        wide[c].assign (input[c].begin(), input[c].end());

    // Blocks of odd sizes, and a parameter change half way, on both.
    const auto half = [] (const auto& x, size_t from, size_t to) {
        auto part = x;
        for (auto& ch : part)
            ch = { ch.begin() + (long) from, ch.begin() + (long) to };
        return part;
    };
    // 97 does not divide 12000 (123 blocks plus one of 69 frames), so a short final block is
    // exercised. The second half's block of 333 leaves a final block of 12 frames.
    auto outFloat = run (single, half (input, 0, 12000), 97);
    auto outDouble = run (twice, half (wide, 0, 12000), 97);
    // The change is applied to both between the halves, so both paths see it at the same frame.
    setReal (single, "input", 9.0f);
    setReal (twice, "input", 9.0f);
    const auto restFloat = run (single, half (input, 12000, 24000), 333);
    const auto restDouble = run (twice, half (wide, 12000, 24000), 333);
    for (size_t c = 0; c < 2; ++c)
    {
        outFloat[c].insert (outFloat[c].end(), restFloat[c].begin(), restFloat[c].end());
        outDouble[c].insert (outDouble[c].end(), restDouble[c].begin(), restDouble[c].end());
    }

    int mismatches = 0;
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < outFloat[c].size(); ++i)
            if (outFloat[c][i] != static_cast<float> (outDouble[c][i]))
                ++mismatches;
    EXPECT_EQ (mismatches, 0) << "the 32-bit path is the 64-bit path, narrowed";
    EXPECT_EQ (single.reductionMeter.load(), twice.reductionMeter.load());
    EXPECT_EQ (single.outputMeter.load(), twice.outputMeter.load());
}

TEST (ProcessorAudio, MonoTrackEqualsStereoTrackWithTheSameSignal)
{
    using Set = juce::AudioChannelSet;
    TovoProcessor mono, stereo;
    // Only this instance is switched to mono; the other keeps the default stereo layout.
    ASSERT_TRUE (mono.setBusesLayout (layoutOf (Set::mono(), Set::mono())));
    for (auto* p : { &mono, &stereo })
    {
        setReal (*p, "reduction", 60.0f);
        p->prepareToPlay (rate, 512);
    }

    const auto signal = makeMusic<float> (1, 48000);
    const auto outMono = run (mono, signal, 512);
    // Both stereo channels carry the mono signal, so the checks below compare the mono result with
    // each stereo channel.
    const auto outStereo = run (stereo, Channels<float> { signal[0], signal[0] }, 512);

    EXPECT_EQ (outMono[0], outStereo[0]);
    EXPECT_EQ (outStereo[0], outStereo[1]);
    EXPECT_EQ (mono.reductionMeter.load(), stereo.reductionMeter.load());
    EXPECT_EQ (mono.outputMeter.load(), stereo.outputMeter.load());
    // Makes sure real gain reduction happened; otherwise equal outputs would prove little.
    EXPECT_GT (mono.reductionMeter.load(), 0.5f);
}

TEST (ProcessorAudio, ChannelsBeyondTheProcessedOnesComeOutSilent)
{
    using Set = juce::AudioChannelSet;
    TovoProcessor stereo, mono;
    ASSERT_TRUE (mono.setBusesLayout (layoutOf (Set::mono(), Set::mono())));
    stereo.prepareToPlay (rate, 256);
    mono.prepareToPlay (rate, 256);

    const auto input = makeMusic<float> (2, 4096);
    // The extra buffer channel is filled with 0.25, not zero, so a channel left untouched by the
    // processor would show up.
    const auto outStereo = run (stereo, input, 256, false, 3, 0.25f);
    EXPECT_EQ (outStereo[2], std::vector<float> (4096, 0.0f)) << "a third channel is silenced";
    // The processed channel is not silent, so the silence of the extra channel is not explained by
    // a muted processor.
    EXPECT_NE (outStereo[0], std::vector<float> (4096, 0.0f));

    const auto outMono = run (mono, Channels<float> { input[0] }, 256, false, 2, 0.25f);
    EXPECT_EQ (outMono[1], std::vector<float> (4096, 0.0f)) << "a mono track's second buffer channel is silenced";
    EXPECT_NE (outMono[0], std::vector<float> (4096, 0.0f));
}

// At Mix 0, with forced bypass, and with the Bypass parameter on, the output is
// the input delayed by exactly the latency, bit for bit, whatever the settings.
template <typename Sample>
void checkDryPaths()
{
    // Three chunks of 4800 frames: the first is processed wet, and the last two cover the switch
    // to a dry path and the check.
    const auto input = makeMusic<Sample> (2, 3 * 4800);
    // 4800 + 960 = 5760. Comparison starts there, after the first block that follows the change
    // and the full ramp.
    const int settled = 4800 + rampFrames; // first block after the change, plus the ramp

    struct Case { const char* name; float mix, bypassParameter; bool forced; };
    const Case cases[] = {
        { "mix 0", 0.0f, 0.0f, false },
        { "forced bypass", 100.0f, 0.0f, true },
        { "bypass parameter", 100.0f, 1.0f, false },
    };

    for (const auto& c : cases)
    {
        TovoProcessor p;
        // 480-frame blocks divide the 4800-frame chunks evenly, so the change lands on a block
        // boundary.
        p.prepareToPlay (rate, 480);
        setExtremeSettings (p);
        Channels<Sample> first (2), second (2);
        for (size_t ch = 0; ch < 2; ++ch)
        {
            first[ch].assign (input[ch].begin(), input[ch].begin() + 4800);
            second[ch].assign (input[ch].begin() + 4800, input[ch].end());
        }
        // The first chunk runs fully wet with extreme settings, so the dry state has to be reached
        // from a busy processing state.
        auto out = run (p, first, 480);
        setReal (p, "mix", c.mix);
        setReal (p, "bypass", c.bypassParameter);
        // With `forced`, the run helper calls processBlockBypassed instead of processBlock.
        const auto rest = run (p, second, 480, c.forced);
        for (size_t ch = 0; ch < 2; ++ch)
        {
            out[ch].insert (out[ch].end(), rest[ch].begin(), rest[ch].end());
            expectDelayedCopy (input[ch], out[ch], settled, c.name);
        }
        EXPECT_EQ (getReal (p, "bypass"), c.bypassParameter) << c.name << ": the parameter is not touched";
    }

    // Without any ramp: a fresh instance at Mix 0 delays from its first frame.
    TovoProcessor fresh;
    // Settings are applied before prepareToPlay, so the instance starts at Mix 0 and has no ramp
    // to finish.
    setExtremeSettings (fresh);
    setReal (fresh, "mix", 0.0f);
    fresh.prepareToPlay (rate, 512);
    const auto out = run (fresh, input, 512);
    for (size_t ch = 0; ch < 2; ++ch)
    {
        // The delay line starts empty, so the first latency frames must be exact zeros.
        for (int i = 0; i < latency; ++i)
            EXPECT_EQ (out[ch][(size_t) i], Sample (0)) << "frame " << i;
        expectDelayedCopy (input[ch], out[ch], latency, "fresh mix 0");
    }
}

TEST (ProcessorAudio, DryPathsDelayTheInputBitForBit32) { checkDryPaths<float>(); }
TEST (ProcessorAudio, DryPathsDelayTheInputBitForBit64) { checkDryPaths<double>(); }

TEST (ProcessorAudio, ProcessedSignalCarriesTheLatency)
{
    // An impulse through the default settings comes out centred on frame 112.
    TovoProcessor p;
    // Character is set to 0 and the other settings stay at their defaults; the peak search expects
    // the largest output sample at frame latency.
    setReal (p, "character", 0.0f);
    p.prepareToPlay (rate, 1024);
    Channels<double> impulse (2, std::vector<double> (1024, 0.0));
    impulse[0][0] = impulse[1][0] = 0.1;
    const auto out = run (p, impulse, 1024);
    // A strict greater-than keeps the earliest frame when several samples have the same magnitude.
    size_t peak = 0;
    for (size_t i = 0; i < out[0].size(); ++i)
        if (std::abs (out[0][i]) > std::abs (out[0][peak]))
            peak = i;
    EXPECT_EQ (peak, (size_t) latency);
}

TEST (ProcessorAudio, MidiIsRemoved)
{
    TovoProcessor p;
    p.prepareToPlay (rate, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    juce::AudioBuffer<double> wide (2, 64);
    buffer.clear();
    wide.clear();

    // One pass through each of the four callbacks: float and double, processed and bypassed.
    for (int call = 0; call < 4; ++call)
    {
        // A fresh buffer with two events each call, so clearing done by one callback cannot hide a
        // miss in the next.
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 3);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 10);
        switch (call)
        {
            case 0: p.processBlock (buffer, midi); break;
            case 1: p.processBlock (wide, midi); break;
            case 2: p.processBlockBypassed (buffer, midi); break;
            default: p.processBlockBypassed (wide, midi); break;
        }
        EXPECT_TRUE (midi.isEmpty()) << "callback " << call;
    }
}

//==============================================================================
TEST (ProcessorMeters, PublishedPerBlockZeroedByPrepareKeptByEmptyBlocks)
{
    TovoProcessor p;
    p.prepareToPlay (rate, 4800);
    setReal (p, "reduction", 80.0f);

    // One second of a 1 kHz sine at 0.5. At 48 kHz, frame 12 falls on the crest, sin(pi/2) = 1, so
    // the input peak is 0.5.
    run (p, makeSine<float> (2, 48000, 0.5, 1000.0), 4800);
    EXPECT_NEAR (p.inputMeter.load(), 0.5f, 0.005f);
    EXPECT_GT (p.outputMeter.load(), 0.01f);
    EXPECT_GT (p.reductionMeter.load(), 1.0f);

    const float reduction = p.reductionMeter.load();
    const float inputPeak = p.inputMeter.load();
    const float outputPeak = p.outputMeter.load();
    // Zero-length buffers must leave all three meters at the values published by the last real
    // block.
    juce::AudioBuffer<float> empty (2, 0);
    juce::AudioBuffer<double> emptyWide (2, 0);
    juce::MidiBuffer midi;
    p.processBlock (empty, midi);
    p.processBlock (emptyWide, midi);
    p.processBlockBypassed (empty, midi);
    EXPECT_EQ (p.reductionMeter.load(), reduction);
    EXPECT_EQ (p.inputMeter.load(), inputPeak);
    EXPECT_EQ (p.outputMeter.load(), outputPeak);

    // Silence lets the peaks fall: 0.3 s brings the input peak down by e.
    run (p, Channels<float> (2, std::vector<float> (14400, 0.0f)), 4800);
    // 14400 frames at 48 kHz is 0.3 s of silence.
    EXPECT_NEAR (p.inputMeter.load(), inputPeak * std::exp (-1.0f), 0.01f);

    // Preparing again, here at a different rate, must reset all three meters to zero.
    p.prepareToPlay (44100.0, 512);
    EXPECT_EQ (p.reductionMeter.load(), 0.0f);
    EXPECT_EQ (p.inputMeter.load(), 0.0f);
    EXPECT_EQ (p.outputMeter.load(), 0.0f);
}

//==============================================================================
TEST (ProcessorRealtime, ProcessingAllocatesNothing)
{
    {
        // A static volatile pointer keeps the compiler from removing the new/delete pair, which it
        // may otherwise elide.
        static int* volatile sink = nullptr;
        AllocationProbe probe;
        sink = new int (3);
        // Confirms that counting works in this build, through the replaced operators or the
        // sanitizer hook, before relying on a count of zero.
        EXPECT_EQ (probe.count(), 1) << "the counter must see allocations";
        delete sink;
    }

    using Set = juce::AudioChannelSet;
    for (const bool monoLayout : { false, true })
    {
        TovoProcessor p;
        if (monoLayout)
        {
            ASSERT_TRUE (p.setBusesLayout (layoutOf (Set::mono(), Set::mono())));
        }
        p.prepareToPlay (rate, 512);
        setExtremeSettings (p);

        // Three channels, one more than either layout's bus, so the silencing of extra channels is
        // also checked for allocations.
        const auto music = makeMusic<float> (3, 512);
        juce::AudioBuffer<float> buffer (3, 512);
        juce::AudioBuffer<double> wide (3, 512);
        juce::MidiBuffer midi;
        // Reserved before any probe. Each round adds one event outside the probe, so the first
        // callback inside it has a non-empty MIDI buffer to clear.
        midi.ensureSize (256);

        for (int round = 0; round < 8; ++round)
        {
            for (int c = 0; c < 3; ++c)
                for (int i = 0; i < 512; ++i)
                {
                    buffer.setSample (c, i, music[(size_t) c][(size_t) i]);
                    wide.setSample (c, i, music[(size_t) c][(size_t) i]);
                }
            midi.addEvent (juce::MidiMessage::noteOn (1, 64, 0.5f), 0);
            // Mix alternates between 30 and 100, so every probed round also covers a mix change.
            setReal (p, "mix", round % 2 == 0 ? 30.0f : 100.0f);

            // Armed after the parameter change, so anything setValueNotifyingHost allocates is not
            // counted against the callbacks.
            AllocationProbe probe;
            p.processBlock (buffer, midi);
            p.processBlock (wide, midi);
            p.processBlockBypassed (buffer, midi);
            p.processBlockBypassed (wide, midi);
            EXPECT_EQ (probe.count(), 0) << (monoLayout ? "mono" : "stereo") << ", round " << round;
        }
    }
}

// A host that stops calls reset or prepareToPlay; either way the needles
// must fall instead of staying where the last block left them.
TEST (ProcessorAudio, StoppingClearsTheMeters)
{
    // Each case stops the processor in one of the two ways a host can, after meters have been
    // driven above zero.
    struct Case { const char* what; std::function<void (TovoProcessor&)> stop; };
    const Case cases[] = {
        { "reset", [] (TovoProcessor& p) { p.reset(); } },
        { "prepareToPlay", [] (TovoProcessor& p) { p.prepareToPlay (rate, 256); } },
    };

    for (const auto& c : cases)
    {
        TovoProcessor p;
        p.prepareToPlay (rate, 256);
        setReal (p, "reduction", 100.0f);
        // 9600 frames of music at full reduction leave all three meters above zero, which the
        // ASSERTs confirm before the stop.
        run (p, makeMusic<float> (2, 9600), 256);
        ASSERT_GT (p.inputMeter.load(), 0.0f) << c.what;
        ASSERT_GT (p.outputMeter.load(), 0.0f) << c.what;
        ASSERT_GT (p.reductionMeter.load(), 0.0f) << c.what;

        c.stop (p);
        EXPECT_EQ (p.inputMeter.load(), 0.0f) << c.what;
        EXPECT_EQ (p.outputMeter.load(), 0.0f) << c.what;
        EXPECT_EQ (p.reductionMeter.load(), 0.0f) << c.what;
    }
}
