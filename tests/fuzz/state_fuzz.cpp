// restoreState against arbitrary bytes. Besides crashes, leaks and hangs
// (the sanitizers' and libFuzzer's part), every input is checked for the
// all-or-nothing rule: a rejected state changes nothing, an accepted one
// leaves a consistent plug-in whose saved state restores to itself.

#include "PluginProcessor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
struct Snapshot
{
    explicit Snapshot (TovoProcessor& p) : scale (p.editorScale.load()), caption (p.presetCaption())
    {
        for (auto* parameter : p.getParameters())
            values.add (parameter->getValue());
        p.getStateInformation (state);
    }

    bool operator== (const Snapshot& other) const
    {
        return values == other.values && scale == other.scale && caption == other.caption && state == other.state;
    }

    juce::Array<float> values;
    int scale;
    juce::String caption;
    juce::MemoryBlock state;
};

[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "tovo_fuzz_state: %s\n", what);
    std::abort();
}

struct Fixture
{
    Fixture()
    {
        // A state of its own, so that a partial restore would show.
        for (auto* parameter : processor.getParameters())
            parameter->setValueNotifyingHost (0.37f);
        processor.rememberPreset ("Fuzz");
        processor.getParameters()[3]->setValueNotifyingHost (0.8f);
        processor.editorScale.store (125);
        processor.prepareToPlay (48000.0, 64);
        processor.getStateInformation (distinct);
    }

    juce::ScopedJuceInitialiser_GUI juceRuntime;
    TovoProcessor processor;
    juce::MemoryBlock distinct;
    juce::AudioBuffer<float> audio { 2, 32 };
    juce::MidiBuffer midi;
};

Fixture& fixture()
{
    // Never destroyed: the fuzzer exits without unwinding.
    static auto* instance = new Fixture();
    return *instance;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fixture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& f = fixture();
    auto& p = f.processor;

    if (! p.restoreState (f.distinct.getData(), (int) f.distinct.getSize()))
        fail ("the fixture's own state was rejected");
    const Snapshot before (p);

    const int length = (int) std::min<std::size_t> (size, 0x7fffffff);
    if (! p.restoreState (data, length))
    {
        if (! (Snapshot (p) == before))
            fail ("a rejected state changed the plug-in");
        return 0;
    }

    // Accepted: the plug-in must be in a state it can stand behind.
    const int scale = p.editorScale.load();
    if (scale != 75 && scale != 100 && scale != 125 && scale != 150)
        fail ("editor scale outside the four sizes");
    for (auto* parameter : p.getParameters())
    {
        const float value = parameter->getValue();
        if (! std::isfinite (value) || value < 0.0f || value > 1.0f)
            fail ("a parameter outside its range");
    }
    if (p.presetCaption().length() > 82)
        fail ("preset name longer than 80 characters");

    const Snapshot accepted (p);
    if (! p.restoreState (accepted.state.getData(), (int) accepted.state.getSize()))
        fail ("the plug-in's own saved state was rejected");
    if (! (Snapshot (p) == accepted))
        fail ("saving and restoring changed the plug-in");

    // And it can process audio with what it took.
    f.audio.clear();
    f.audio.setSample (0, 0, 1.0f);
    p.processBlock (f.audio, f.midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < f.audio.getNumSamples(); ++i)
            if (! std::isfinite (f.audio.getSample (c, i)))
                fail ("non-finite output after a restore");
    return 0;
}
