// The processor under concurrent use, as a host drives it: an audio thread
// processes blocks of 1 to 4096 frames at ever-changing sizes, both sample
// types and the host's bypass call, while the message thread moves every
// parameter, saves and restores states (good and bad ones), steps presets,
// changes the editor's size and opens and closes the editor. Meant to run
// under ThreadSanitizer (./run tsan); it checks on its own that the audio
// stays finite and that every restore is all or nothing.
//
// Usage: tovo_stress [seconds]   (default 20; needs a display for the editor)

#include "../e2e/BareDisplay.h"
#include "StressSupport.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
constexpr int maxBlockFrames = 4096;
constexpr double sampleRate = 48000.0;

int failures = 0;

void fail (const juce::String& what)
{
    ++failures;
    std::fprintf (stderr, "FAIL %s\n", what.toRawUTF8());
}

// Processes until told to stop; owns its buffers, allocates nothing per block.
class AudioThread
{
public:
    explicit AudioThread (TovoProcessor& p) : processor (p) {}

    void start() { loop.start ([this] { step(); }); }
    void stop() { loop.stop(); }

    std::atomic<long> blocks { 0 }, nonFinite { 0 };

private:
    template <typename Sample>
    void process (std::vector<Sample>& left, std::vector<Sample>& right, int frames, bool bypassed)
    {
        for (int i = 0; i < frames; ++i)
        {
            const auto x = static_cast<Sample> (0.8 * std::sin (phase) * (random.nextFloat() * 0.5f + 0.5f));
            phase += 0.0575;
            left[(size_t) i] = x;
            right[(size_t) i] = static_cast<Sample> (-0.7) * x;
        }
        Sample* channels[2] = { left.data(), right.data() };
        juce::AudioBuffer<Sample> buffer (channels, 2, frames);
        if (bypassed)
            processor.processBlockBypassed (buffer, midi);
        else
            processor.processBlock (buffer, midi);

        for (int i = 0; i < frames; ++i)
            if (! std::isfinite (static_cast<double> (left[(size_t) i])) || ! std::isfinite (static_cast<double> (right[(size_t) i])))
                nonFinite.fetch_add (1, std::memory_order_relaxed);
    }

    void step()
    {
        // Sizes wander over the whole range and jump now and then.
        blockFrames = random.nextInt (8) == 0 ? 1 + random.nextInt (maxBlockFrames)
                                              : juce::jlimit (1, maxBlockFrames, blockFrames + random.nextInt ({ -300, 301 }));
        const bool bypassed = random.nextInt (16) == 0;
        if (random.nextBool())
            process (floatLeft, floatRight, blockFrames, bypassed);
        else
            process (doubleLeft, doubleRight, blockFrames, bypassed);
        blocks.fetch_add (1, std::memory_order_relaxed);
    }

    TovoProcessor& processor;
    tovostress::LoopThread loop;
    juce::Random random { 3 };
    int blockFrames = 1;
    double phase = 0.0;
    juce::MidiBuffer midi;
    std::vector<float> floatLeft = std::vector<float> (maxBlockFrames), floatRight = std::vector<float> (maxBlockFrames);
    std::vector<double> doubleLeft = std::vector<double> (maxBlockFrames), doubleRight = std::vector<double> (maxBlockFrames);
};

juce::MemoryBlock stateOf (TovoProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// A state the plug-in wrote, with one value pushed past its range: must be refused.
juce::MemoryBlock brokenCopyOf (const juce::MemoryBlock& state)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    juce::MemoryBlock block;
    if (xml == nullptr)
        return block;
    for (auto* child : xml->getChildIterator())
        if (child->getStringAttribute ("id") == "sidechain")
            child->setAttribute ("value", 1000.0);
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

class Stress
{
public:
    Stress() : audio (processor) {}

    int run (double seconds)
    {
        processor.prepareToPlay (sampleRate, maxBlockFrames);
        writePresets();
        audio.start();

        tovostress::runMessageThread (seconds, [this] {
            step();
            return failures == 0;
        });

        closeEditor();
        audio.stop();

        if (audio.nonFinite.load() != 0)
            fail (juce::String (audio.nonFinite.load()) + " non-finite output samples");
        if (audio.blocks.load() == 0)
            fail ("the audio thread processed nothing");
        std::printf ("%ld blocks; %d parameter sweeps, %d restores, %d refused states, %d preset steps, "
                     "%d size changes, %d editor openings (%d in a window)\n",
                     audio.blocks.load(), counts[0], counts[1], counts[2], counts[3], counts[4], counts[5], counts[6]);
        return failures == 0 ? 0 : 1;
    }

private:
    void writePresets()
    {
        TovoEditor probe (processor);
        const auto folder = probe.presetFolder();
        folder.createDirectory();
        juce::Random values (5);
        for (const char* name : { "Alpha", "Beta", "Gamma" })
        {
            for (auto* parameter : processor.getParameters())
                parameter->setValueNotifyingHost (values.nextFloat());
            const auto state = stateOf (processor);
            folder.getChildFile (juce::String (name) + ".tovo").replaceWithData (state.getData(), state.getSize());
        }
    }

    void step()
    {
        switch (editorPacing.due (random) ? 5 : random.nextInt (5))
        {
            case 0: moveEveryParameter(); break;
            case 1: restoreAllOrNothing(); break;
            case 2: refuseBrokenState(); break;
            case 3:
                if (editor != nullptr)
                {
                    editor->presetStep (random.nextBool() ? 1 : -1);
                    ++counts[3];
                }
                break;
            case 4:
                if (editor != nullptr)
                {
                    editor->setScale (75 + 25 * random.nextInt (4));
                    ++counts[4];
                }
                break;
            default:
                if (editor == nullptr)
                    openEditor();
                else
                    closeEditor();
                break;
        }
    }

    void moveEveryParameter()
    {
        for (auto* parameter : processor.getParameters())
        {
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (random.nextFloat());
            parameter->endChangeGesture();
        }
        ++counts[0];
    }

    // A restore applies the whole state: saving straight after gives back the
    // very bytes restored.
    void restoreAllOrNothing()
    {
        moveEveryParameter();
        const auto saved = stateOf (processor);
        moveEveryParameter();
        processor.editorScale.store (75 + 25 * random.nextInt (4));
        if (! processor.restoreState (saved.getData(), (int) saved.getSize()))
            return fail ("the plug-in refused its own state");
        if (stateOf (processor) != saved)
            fail ("a restore was not applied whole:\n  restored " + saved.toString() + "\n  now      "
                  + stateOf (processor).toString());
        ++counts[1];
    }

    void refuseBrokenState()
    {
        const auto before = stateOf (processor);
        const auto broken = brokenCopyOf (before);
        if (processor.restoreState (broken.getData(), (int) broken.getSize()))
            return fail ("a state with an out-of-range value was accepted");
        if (stateOf (processor) != before)
            fail ("a refused state changed the plug-in");
        ++counts[2];
    }

    void openEditor()
    {
        editor.reset (dynamic_cast<TovoEditor*> (processor.createEditorIfNeeded()));
        if (editor == nullptr)
            return fail ("no editor");
        // Every other time in a window: painting, slow under the sanitizer,
        // would otherwise leave the open editor little time for the rest.
        if (random.nextBool())
        {
            editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
            editor->setVisible (true);
            ++counts[6];
        }
        ++counts[5];
    }

    void closeEditor()
    {
        if (editor != nullptr && editor->isOnDesktop())
            editor->removeFromDesktop();
        // As a host does: the processor forgets its editor before it goes.
        if (editor != nullptr)
            processor.editorBeingDeleted (editor.get());
        editor.reset();
    }

    TovoProcessor processor { &TovoEditor::create };
    AudioThread audio;
    std::unique_ptr<TovoEditor> editor;
    juce::Random random { 9 };
    tovostress::EditorPacing editorPacing;
    int counts[7] {};
};
} // namespace

int main (int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof (argv[1]) : 20.0;
    if (! (seconds > 0.0))
    {
        std::fprintf (stderr, "usage: tovo_stress [seconds]\n");
        return 2;
    }

    // Presets go to a folder of this run's own, not the user's.
    const auto home = juce::File::createTempFile ("tovo-stress");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    unsetenv ("XDG_CONFIG_HOME");

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceRuntime;
        result = Stress().run (seconds);
    }
    home.deleteRecursively();
    return result;
}
