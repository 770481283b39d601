// The built bundle under concurrent use through JUCE's VST3 hosting: for
// each sample rate and block size, an audio thread calls the host's
// processing callback without pause while the message thread moves every
// parameter, saves and restores the state and opens and closes the editor.
// The output must stay finite and the reported latency must stay 112.
//
// Usage: tovo_host_stress --bundle <Tovo.vst3> [seconds per case, default 1]
//        (needs a display for the editor)

#include "../e2e/BareDisplay.h"
#include "HostSupport.h"
#include "StressSupport.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
// The latency the plug-in must report, in samples; stress checks it after loading, after each
// message-thread action and once the audio thread has stopped.
constexpr int latency = 112;

struct Case
{
    double sampleRate;
    int blockFrames;
};

// The ends of the range a host may run at, and the awkward block sizes.
constexpr Case cases[] = {
    { 8000.0, 1 },   { 8000.0, 3 },   { 8000.0, 4096 },
    { 384000.0, 1 }, { 384000.0, 3 }, { 384000.0, 4096 },
};

// Sends noise through the loaded instance on a LoopThread, with the stereo buffer allocated once
// at the case's block size, and counts the processed blocks and every non-finite output sample.
class HostAudio
{
public:
    HostAudio (juce::AudioPluginInstance& p, int frames) : instance (p), buffer (2, frames) {}

    void start() { loop.start ([this] { step(); }); }
    void stop() { loop.stop(); }

    // The audio thread adds to these with relaxed order; stress reads them only after stop() has
    // joined that thread, so the join makes the final counts visible.
    std::atomic<long> blocks { 0 }, nonFinite { 0 };

private:
    void step()
    {
        // nextFloat() lies in [0, 1), so each input sample lies in [-0.8, 0.8).
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (c, i, random.nextFloat() * 1.6f - 0.8f);
        // midi is never filled, so every block gets an empty MIDI buffer.
        instance.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (buffer.getSample (c, i)))
                    nonFinite.fetch_add (1, std::memory_order_relaxed);
        blocks.fetch_add (1, std::memory_order_relaxed);
    }

    juce::AudioPluginInstance& instance;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    juce::Random random { 17 };
    tovostress::LoopThread loop;
};

// One rate and block size; returns the number of failures.
int stress (const juce::File& bundle, const Case& c, double seconds)
{
    const auto name = juce::String (c.sampleRate / 1000.0) + " kHz, " + juce::String (c.blockFrames) + "-frame blocks";
    juce::String error;
    auto instance = tovohost::load (bundle, c.sampleRate, c.blockFrames, error);
    if (instance == nullptr)
    {
        std::fprintf (stderr, "FAIL %s: cannot load the bundle: %s\n", name.toRawUTF8(), error.toRawUTF8());
        return 1;
    }

    int failures = 0;
    // Each mismatch adds one failure, so a latency that stays wrong fails once for every
    // message-thread action.
    auto latencyChecked = [&] (const char* when)
    {
        if (instance->getLatencySamples() != latency)
        {
            std::fprintf (stderr, "FAIL %s: latency %d %s (want %d)\n", name.toRawUTF8(), instance->getLatencySamples(),
                          when, latency);
            ++failures;
        }
    };
    latencyChecked ("after loading");

    HostAudio audio (*instance, c.blockFrames);
    audio.start();

    juce::Random random (23);
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    int actions = 0;
    tovostress::EditorPacing editorPacing;
    tovostress::runMessageThread (seconds, [&] {
        // When the pacing allows (at most once a second, then one chance in eight), the editor is
        // opened or closed; otherwise a parameter sweep and a state round trip are equally likely.
        switch (editorPacing.due (random) ? 2 : random.nextInt (2))
        {
            case 0:
                for (auto* parameter : instance->getParameters())
                {
                    parameter->beginChangeGesture();
                    parameter->setValueNotifyingHost (random.nextFloat());
                    parameter->endChangeGesture();
                }
                break;
            case 1:
            {
                // A save and restore of the instance's own state while the audio thread keeps
                // processing.
                juce::MemoryBlock state;
                instance->getStateInformation (state);
                instance->setStateInformation (state.getData(), (int) state.getSize());
                break;
            }
            default:
                if (editor == nullptr)
                {
                    // If no editor comes back, editor stays null and the next paced toggle tries
                    // again.
                    editor.reset (instance->createEditorIfNeeded());
                    if (editor != nullptr)
                    {
                        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
                        editor->setVisible (true);
                    }
                }
                else
                {
                    editor.reset();
                }
                break;
        }
        ++actions;
        latencyChecked ("while running");
        // Returning true means only the time limit ends the loop.
        return true;
    });
    // The editor is closed while audio still runs, and the audio thread is joined before the final
    // latency check and before the counters are read.
    editor.reset();
    audio.stop();
    latencyChecked ("at the end");

    if (audio.nonFinite.load() != 0)
    {
        std::fprintf (stderr, "FAIL %s: %ld non-finite output samples\n", name.toRawUTF8(), audio.nonFinite.load());
        ++failures;
    }
    // A count of zero means the audio thread never completed a single block during the run.
    if (audio.blocks.load() == 0)
    {
        std::fprintf (stderr, "FAIL %s: no block was processed\n", name.toRawUTF8());
        ++failures;
    }
    std::printf ("%s: %ld blocks, %d message-thread actions\n", name.toRawUTF8(), audio.blocks.load(), actions);
    return failures;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3 || juce::String (argv[1]) != "--bundle")
    {
        std::fprintf (stderr, "usage: tovo_host_stress --bundle <Tovo.vst3> [seconds per case]\n");
        return 2;
    }
    // A relative bundle path is resolved against the current working directory.
    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[2]));
    // A non-numeric time parses as 0, so the message loop ends at once.
    const double seconds = argc > 3 ? std::atof (argv[3]) : 1.0;

    // The GUI runtime supplies the message manager and desktop that the editor and timers need,
    // and it lasts through every case.
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    int failures = 0;
    for (const auto& c : cases)
        failures += stress (bundle, c, seconds);
    // Exits with 1 if any case reported a failure.
    return failures == 0 ? 0 : 1;
}
