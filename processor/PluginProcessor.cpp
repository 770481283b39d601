/*
 * Hosts the engine behind JUCE's AudioProcessor. The parameter layout is built from a table, and
 * each raw parameter is tied to a field of the engine's parameter record. On every block the
 * processor reads all values, hands them to the engine and publishes the meters; float buffers are
 * widened to double in stack-sized pieces, while double buffers go straight through. Saving and
 * restoring go through state::encode and state::decode, which also carry the current preset name
 * and its reference values under presetLock. parameterIds, the layout's registration order and
 * getParameters() indices must all agree, because the constructor, the preset arrays and
 * restoreState all index by position.
 */
#include "PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace
{
namespace state = vantrel::tovo::state;

// The six real-valued parameters, in registration order, ahead of the mode
// choice and the two switches.
struct RealParameter
{
    // Looked up by string in parameterRanges and in the engineFields table, so it must match an
    // entry of parameterIds exactly.
    const char* id;
    const char* name;
    float start, end, step, defaultValue;
    const char* label;
};

// Bounds are in the parameter's own units and become both the host's range and the bounds a saved
// state is checked against.
const std::array<RealParameter, 6> realParameters { {
    { "input", "Input", -18.0f, 18.0f, 0.01f, 0.0f, "dB" },
    { "reduction", "Peak Reduction", 0.0f, 100.0f, 0.01f, 25.0f, "" },
    { "output", "Gain", -24.0f, 18.0f, 0.01f, 0.0f, "dB" },
    { "character", "Character", 0.0f, 100.0f, 0.01f, 30.0f, "" },
    { "mix", "Mix", 0.0f, 100.0f, 0.01f, 100.0f, "%" },
    { "sidechain", "Sidechain HPF", 20.0f, 180.0f, 0.1f, 60.0f, "Hz" },
} };

const char* const modeId = "limit";
const char* const modeChoices[] = { "Compress", "Limit" };

bool sameId (const char* a, const char* b) { return std::strcmp (a, b) == 0; }
} // namespace

// Where each parameter lands in the engine's record: a real value, or a
// switch that is on from the middle of its range up (the mode's index too).
struct TovoProcessor::EngineField
{
    const char* id;
    // Exactly one of real and flag is non-null in every row of engineFields; readParameters tests
    // real first.
    double vantrel::tovo::Parameters::* real;
    bool vantrel::tovo::Parameters::* flag;
};

namespace
{
using EngineParameters = vantrel::tovo::Parameters;

const TovoProcessor::EngineField engineFields[] = {
    { "input", &EngineParameters::inputDb, nullptr },
    { "reduction", &EngineParameters::peakReduction, nullptr },
    { "output", &EngineParameters::outputDb, nullptr },
    { "character", &EngineParameters::character, nullptr },
    { "mix", &EngineParameters::mix, nullptr },
    { "sidechain", &EngineParameters::sidechainHz, nullptr },
    { modeId, nullptr, &EngineParameters::limit },
    { "bypass", nullptr, &EngineParameters::bypass },
    { "autogain", nullptr, &EngineParameters::autoGain },
};

// Linear search over nine rows, run only in the constructor. An unknown ID asserts in debug builds
// and falls back to the input row, so the caller still gets a valid reference.
const TovoProcessor::EngineField& engineFieldOf (const char* id)
{
    for (const auto& field : engineFields)
        if (sameId (field.id, id))
            return field;
    jassertfalse; // every parameter feeds the engine
    return engineFields[0];
}
} // namespace

// Must follow makeLayout's order (six real rows, then limit, bypass, autogain), since
// presetValues[i] is paired with getParameters()[i].
const std::array<const char*, TovoProcessor::numParameters> TovoProcessor::parameterIds {
    "input", "reduction", "output", "character", "mix", "sidechain", "limit", "bypass", "autogain"
};

TovoProcessor::TovoProcessor (EditorMaker makeEditor)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, state::rootType, makeLayout()),
      editorMaker (makeEditor)
{
    for (size_t i = 0; i < rawParameters.size(); ++i)
    {
        // The atomic's address is resolved once here, so the audio thread never looks a parameter
        // up by name.
        rawParameters[i] = parameters.getRawParameterValue (parameterIds[i]);
        rawFields[i] = &engineFieldOf (parameterIds[i]);
    }

    // Records the defaults as the reference values, so the caption reads "Init" without a star.
    rememberPreset ("Init");
    setLatencySamples (vantrel::tovo::Engine::latency);
}

TovoProcessor::~TovoProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout TovoProcessor::makeLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // A skew of 1 keeps each range linear from start to end.
    for (const auto& row : realParameters)
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { row.id, 1 }, row.name, juce::NormalisableRange<float> (row.start, row.end, row.step, 1.0f),
            row.defaultValue, juce::AudioParameterFloatAttributes().withLabel (row.label)));

    // Index 0 is Compress; readParameters turns index 1 (Limit) into limit = true through its 0.5
    // threshold.
    layout.add (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID { modeId, 1 }, "Mode", juce::StringArray (modeChoices, (int) std::size (modeChoices)), 0));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "bypass", 1 }, "Bypass", false));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "autogain", 1 }, "Auto Gain", false));

    return layout;
}

state::ParameterRanges TovoProcessor::parameterRanges()
{
    state::ParameterRanges ranges {};
    for (size_t i = 0; i < ranges.size(); ++i)
    {
        const char* id = parameterIds[i];
        // A switch's range is 0 to 1; the mode's is its choice index.
        ranges[i] = { id, 0.0, sameId (id, modeId) ? (double) std::size (modeChoices) - 1.0 : 1.0 };
        for (const auto& row : realParameters)
            if (sameId (row.id, id))
                ranges[i] = { id, row.start, row.end };
    }
    return ranges;
}

//==============================================================================
vantrel::tovo::Parameters TovoProcessor::readParameters (bool forceBypass) const noexcept
{
    vantrel::tovo::Parameters p;
    for (size_t i = 0; i < rawParameters.size(); ++i)
    {
        const float value = rawParameters[i]->load (std::memory_order_relaxed);
        const auto& field = *rawFields[i];
        if (field.real != nullptr)
            p.*field.real = value;
        else
            p.*field.flag = value >= 0.5f;
    }
    // Host bypass is folded into the bypass field, so the engine ramps to dry exactly as for the
    // panel's switch.
    p.bypass = p.bypass || forceBypass;
    return p;
}

void TovoProcessor::prepareToPlay (double sampleRate, int)
{
    // The engine's prepare ends in reset, so playback starts at the current values with no ramp.
    engine.prepare (sampleRate, readParameters (false));
    clearMeters();
}

void TovoProcessor::reset()
{
    engine.reset();
    clearMeters(); // the host has stopped: the needles fall
}

void TovoProcessor::clearMeters() noexcept
{
    outputMeter.store (0.0f);
    inputMeter.store (0.0f);
    reductionMeter.store (0.0f);
}

template <typename Sample>
void TovoProcessor::render (juce::AudioBuffer<Sample>& buffer, bool forceBypass) noexcept
{
    juce::ScopedNoDenormals noDenormals;
    // Called every block; the ramps restart only when a target has actually changed.
    engine.setParameters (readParameters (forceBypass));

    // Capped by the input count, so channels the input bus does not feed are never processed.
    const int channels = juce::jmin (buffer.getNumChannels(), getTotalNumInputChannels());
    const int samples = buffer.getNumSamples();

    if (channels >= 1 && samples >= 1)
    {
        Sample* const* data = buffer.getArrayOfWritePointers();
        Sample* left = data != nullptr ? data[0] : nullptr;
        Sample* right = (data != nullptr && channels >= 2) ? data[1] : nullptr;

        if constexpr (std::is_same_v<Sample, double>)
        {
            if (left != nullptr)
                engine.processBlock (left, right != nullptr ? right : left, left, right, samples);
        }
        else if (left != nullptr)
        {
            // Widened to double once, in pieces that fit on the stack.
            constexpr int pieceFrames = 4 * vantrel::tovo::Engine::chunkFrames;
            double wideLeft[pieceFrames], wideRight[pieceFrames];
            // The last piece is shorter: with samples 1000 and pieceFrames 512, pieces of 512 and
            // 488.
            for (int start = 0; start < samples; start += pieceFrames)
            {
                const int n = juce::jmin (pieceFrames, samples - start);
                std::copy (left + start, left + start + n, wideLeft);
                if (right != nullptr)
                    std::copy (right + start, right + start + n, wideRight);

                // In place: the widened arrays are both input and output, and mono again passes
                // left as both inputs.
                engine.processBlock (wideLeft, right != nullptr ? wideRight : wideLeft, wideLeft,
                                     right != nullptr ? wideRight : nullptr, n);

                std::transform (wideLeft, wideLeft + n, left + start, [] (double x) { return static_cast<Sample> (x); });
                if (right != nullptr)
                    std::transform (wideRight, wideRight + n, right + start, [] (double x) { return static_cast<Sample> (x); });
            }
        }
    }

    // Clears whatever was not processed: with four buffer channels and a stereo input, channels 2
    // and 3 are zeroed.
    for (int ch = juce::jmin (channels, 2); ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, samples);

    // Meters are published once per block from the engine's latest values; the editor only loads
    // them.
    reductionMeter.store (static_cast<float> (engine.meterReductionDb()), std::memory_order_relaxed);
    inputMeter.store (static_cast<float> (engine.meterInputPeak()), std::memory_order_relaxed);
    outputMeter.store (static_cast<float> (engine.meterOutputPeak()), std::memory_order_relaxed);
}

void TovoProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    midi.clear();
    render (buffer, false);
}

void TovoProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    midi.clear();
    render (buffer, false);
}

void TovoProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    midi.clear();
    // Host bypass still runs the engine, with bypass forced on, so the switch fades instead of
    // cutting.
    render (buffer, true);
}

void TovoProcessor::processBlockBypassed (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    midi.clear();
    render (buffer, true);
}

bool TovoProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    // Only mono or stereo, and the output must match the input exactly.
    if (input != juce::AudioChannelSet::mono() && input != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainOutputChannelSet() == input;
}

juce::AudioProcessorParameter* TovoProcessor::getBypassParameter() const
{
    return parameters.getParameter ("bypass");
}

juce::AudioProcessorEditor* TovoProcessor::createEditor()
{
    // Without a maker no editor is built; hasEditor reports the same.
    return editorMaker != nullptr ? editorMaker (*this) : nullptr;
}

//==============================================================================
void TovoProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    state::Record record;
    record.tree = parameters.copyState();
    // The tree copy and the scale are taken before the lock; only name and values need to be read
    // as a pair.
    record.editorScale = editorScale.load();
    {
        const juce::ScopedLock lock (presetLock);
        record.presetName = presetName;
        for (size_t i = 0; i < presetValues.size(); ++i)
            record.presetValues[i] = presetValues[i];
    }
    state::encode (record, destData);
}

void TovoProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A rejected state leaves everything as it was; the host gets no message.
    restoreState (data, sizeInBytes);
}

bool TovoProcessor::restoreState (const void* data, int sizeInBytes)
{
    // decode checks every parameter against parameterRanges and returns nothing on failure, so a
    // rejected blob changes no state.
    const auto record = state::decode (data, sizeInBytes, parameterRanges());
    if (! record)
        return false;

    // Accepted: from here on nothing can fail.
    parameters.replaceState (record->tree);
    editorScale.exchange (record->editorScale);

    const auto& all = getParameters();
    const juce::ScopedLock lock (presetLock);
    presetName = record->presetName;
    for (int i = 0; i < numParameters && i < all.size(); ++i)
        presetValues[(size_t) i] = record->presetValues[(size_t) i].value_or (all[i]->getValue());
    return true;
}

void TovoProcessor::rememberPreset (const juce::String& name)
{
    const auto& all = getParameters();
    const juce::ScopedLock lock (presetLock);
    // The name is cut to state::maxPresetNameLength, the same cap decode applies when reading.
    presetName = name.substring (0, state::maxPresetNameLength);
    for (int i = 0; i < numParameters && i < all.size(); ++i)
        presetValues[(size_t) i] = all[i]->getValue();
}

juce::String TovoProcessor::presetCaption() const
{
    const auto& all = getParameters();
    const juce::ScopedLock lock (presetLock);

    for (int i = 0; i < numParameters && i < all.size(); ++i)
    {
        // Compared in normalised 0 to 1 units: a difference of 0.00002 marks the caption, while
        // 0.000005 does not.
        const float difference = std::abs (all[i]->getValue() - presetValues[(size_t) i]);
        if (static_cast<double> (difference) > 0.00001) // false for NaN
            return presetName + " *";
    }
    return presetName;
}

void TovoProcessor::resetToInit()
{
    for (auto* parameter : getParameters())
    {
        // One gesture per parameter, so each reset arrives at the host as a complete edit.
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->getDefaultValue());
        parameter->endChangeGesture();
    }
    // Called only after every parameter is at its default, so the defaults become the reference
    // values.
    rememberPreset ("Init");
}
