#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "Engine.h"
#include "StateCodec.h"

#include <array>
#include <atomic>

// The object the host talks to: buses, parameters, the processing callbacks,
// meters, the saved state and the current-preset record. All audio goes
// through the engine, one stereo frame per call.
class TovoProcessor : public juce::AudioProcessor
{
public:
    static constexpr int numParameters = vantrel::tovo::state::numParameters;

    // Registration order: the host's parameter order and the preset record's index order.
    static const std::array<const char*, numParameters> parameterIds;

    // The front panel is made by whoever builds the processor with it: the
    // plug-in's entry point and the editor's tests. Without a maker the
    // processor runs without one, as tovo-render and the processor's own
    // tests use it, and links no user-interface code.
    using EditorMaker = juce::AudioProcessorEditor* (*) (TovoProcessor&);

    explicit TovoProcessor (EditorMaker makeEditor = nullptr);
    ~TovoProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout makeLayout();

    // The parameters' ranges in their own units, as a saved state is checked against them.
    static vantrel::tovo::state::ParameterRanges parameterRanges();

    //==============================================================================
    const juce::String getName() const override { return "Tovo"; }

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void reset() override;

    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;

    bool supportsDoublePrecisionProcessing() const override { return true; }
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;

    double getTailLengthSeconds() const override { return 2.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return editorMaker != nullptr; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Init"; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==============================================================================
    // Validates a state blob and applies it only if every check passes.
    bool restoreState (const void* data, int sizeInBytes);

    // Makes `name` (cut to 80 characters) the current preset and the present
    // parameter values its reference values.
    void rememberPreset (const juce::String& name);

    // The preset name, with " *" once a parameter has left its reference value.
    juce::String presetCaption() const;

    // Every parameter to its default, one host gesture each, then "Init".
    void resetToInit();

    // The raw parameter values as the engine's record, read once each, lock-free.
    vantrel::tovo::Parameters readParameters (bool forceBypass) const noexcept;

    // The engine field a parameter feeds; a table by ID beside the layout.
    struct EngineField;

    //==============================================================================
    // Shared with the editor: it loads these atomically and writes only editorScale.
    std::atomic<std::int32_t> editorScale { 75 };
    juce::AudioProcessorValueTreeState parameters;
    std::atomic<float> reductionMeter { 0.0f };
    std::atomic<float> inputMeter { 0.0f };
    std::atomic<float> outputMeter { 0.0f };

private:
    void clearMeters() noexcept;

    template <typename Sample>
    void render (juce::AudioBuffer<Sample>& buffer, bool forceBypass) noexcept;

    const EditorMaker editorMaker;
    std::array<std::atomic<float>*, numParameters> rawParameters {};
    std::array<const EngineField*, numParameters> rawFields {}; // what each raw value feeds, in the same order
    vantrel::tovo::Engine engine;

    // Guards presetName and presetValues together; never taken on the audio thread.
    juce::CriticalSection presetLock;
    juce::String presetName { "Init" };
    std::array<float, numParameters> presetValues {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TovoProcessor)
};
