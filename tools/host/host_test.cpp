// The built Tovo.vst3 bundle, loaded through JUCE's VST3 hosting as a host
// would load it: identity, parameters, audio, bypass and state.
//
// Usage: tovo_host_tests --bundle <path to Tovo.vst3> [gtest options]

#include "HostSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <vector>

namespace
{
// Set once by main from the --bundle argument before any test runs; loadTovo and the description
// test read it.
juce::File bundlePath;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;
// The plug-in's reported delay in samples: the latency test checks it, and countUndelayed and the
// bypass test compare output sample i with input sample i - 112.
constexpr int latency = 112;

// JUCE's hash of the VST3 class identifier that the codes Vntl and Tovo give.
constexpr int expectedUniqueId = 0x1a37a10d;

using Channels = std::vector<std::vector<float>>;

// Records a non-fatal failure and returns null when the bundle cannot be loaded, so every caller
// must ASSERT_NE on the result before using it.
std::unique_ptr<juce::AudioPluginInstance> loadTovo()
{
    juce::String error;
    auto instance = tovohost::load (bundlePath, rate, blockSize, error);
    if (instance == nullptr)
        ADD_FAILURE() << "could not load " << bundlePath.getFullPathName() << ": " << error;
    return instance;
}

// Returns the first parameter whose name, cut to 100 characters, equals `name`; with no match it
// records a failure and returns null, and setByText then does nothing.
juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (100) == name)
            return parameter;
    ADD_FAILURE() << "no parameter named " << name;
    return nullptr;
}

// Sets a parameter through the host by its displayed value text.
void setByText (juce::AudioPluginInstance& instance, const juce::String& name, const juce::String& text)
{
    // The text goes through the parameter's own getValueForText, so "Limit", "On" or "12" become
    // the normalised value that the display would show for them.
    if (auto* parameter = parameterNamed (instance, name))
        parameter->setValueNotifyingHost (parameter->getValueForText (text));
}

// The generator has a fixed seed of 11, so two calls with the same frame count give identical
// samples, and two instances fed separately can be compared exactly.
Channels makeMusic (int frames)
{
    juce::Random random (11);
    Channels out (2, std::vector<float> ((size_t) frames));
    for (size_t c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
        {
            const double t = i / rate;
            // Channel 1's low tone sits 3 Hz above channel 0's (113 against 110 Hz), so the two
            // channels differ.
            const double tone = 0.5 * std::sin (6.283185307179586 * (110.0 + 3.0 * (double) c) * t)
                              + 0.2 * std::sin (6.283185307179586 * 1760.0 * t);
            // Swings between 0.2 and 1.0 twice a second, giving peaks of at most 1.0 * (0.5 + 0.2)
            // + 0.025 = 0.725.
            const double envelope = 0.6 + 0.4 * std::sin (6.283185307179586 * 2.0 * t);
            out[c][(size_t) i] = (float) (envelope * tone + 0.05 * (random.nextDouble() - 0.5));
        }
    return out;
}

// Expects two channels of equal length and returns two of the same length, cut into blockSize
// blocks with a shorter last one: 24000 frames give 46 blocks of 512 and one of 448.
Channels process (juce::AudioPluginInstance& instance, const Channels& input)
{
    const int frames = (int) input[0].size();
    Channels out (2, std::vector<float> ((size_t) frames));
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < frames; start += blockSize)
    {
        const int n = juce::jmin (blockSize, frames - start);
        // The last argument keeps the allocated storage when the block shrinks, so a short final
        // block reuses the buffer.
        buffer.setSize (2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input[(size_t) c].data() + start, n);
        instance.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + n, out[(size_t) c].begin() + start);
    }
    return out;
}

// RMS over the half-open range [from, to); an empty range divides by zero.
double rms (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) (to - from));
}

// Counts samples, over both channels from `from` to the end, that are not exactly the input
// `latency` frames earlier; `from` must be at least latency or the index wraps below zero.
int countUndelayed (const Channels& input, const Channels& output, int from)
{
    int mismatches = 0;
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = (size_t) from; i < output[c].size(); ++i)
            if (output[c][i] != input[c][i - latency])
                ++mismatches;
    return mismatches;
}
} // namespace

//==============================================================================
TEST (HostedTovo, DescribesItselfAsTheVendorsDynamicsEffect)
{
    juce::PluginDescription description;
    juce::String error;
    ASSERT_TRUE (tovohost::describe (bundlePath, description, error)) << error;

    EXPECT_EQ (description.name, "Tovo");
    EXPECT_EQ (description.manufacturerName, "Vantrel Audio");
    EXPECT_EQ (description.category, "Fx|Dynamics");
    EXPECT_EQ (description.version, "1.0.2");
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);
    // Saved host projects find the plug-in by this class identifier, which
    // follows from the manufacturer and plug-in codes: it must never change.
    EXPECT_EQ (description.uniqueId, expectedUniqueId) << std::hex << description.uniqueId;
}

TEST (HostedTovo, ReportsLatencyTailBusesAndNoMidi)
{
    auto instance = loadTovo();
    ASSERT_NE (instance, nullptr);

    EXPECT_EQ (instance->getName(), "Tovo");
    EXPECT_EQ (instance->getLatencySamples(), latency);
    // A two-second tail is expected.
    EXPECT_DOUBLE_EQ (instance->getTailLengthSeconds(), 2.0);
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_TRUE (instance->hasEditor());
    EXPECT_TRUE (instance->supportsDoublePrecisionProcessing());
    EXPECT_EQ (instance->getTotalNumInputChannels(), 2);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);

    // A running plug-in cannot be asked about layouts: stop it first.
    instance->releaseResources();
    using Set = juce::AudioChannelSet;
    // Builds a layout of one input bus and one output bus.
    auto layout = [] (const Set& in, const Set& out) {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    EXPECT_TRUE (instance->checkBusesLayoutSupported (layout (Set::mono(), Set::mono())));
    EXPECT_TRUE (instance->checkBusesLayoutSupported (layout (Set::stereo(), Set::stereo())));
    EXPECT_FALSE (instance->checkBusesLayoutSupported (layout (Set::stereo(), Set::mono())));
    EXPECT_FALSE (instance->checkBusesLayoutSupported (layout (Set::create5point1(), Set::create5point1())));
}

TEST (HostedTovo, ListsTheNineParametersInOrder)
{
    // Each row gives the expected text at normalised 0, at 1 and at the default value.
    struct Row { const char* name; const char* label; const char* atStart; const char* atEnd; const char* atDefault; };
    const Row rows[] = {
        { "Input", "dB", "-18.00", "18.00", "0.00" },
        { "Peak Reduction", "", "0.00", "100.00", "25.00" },
        { "Gain", "dB", "-24.00", "18.00", "0.00" },
        { "Character", "", "0.00", "100.00", "30.00" },
        { "Mix", "%", "0.00", "100.00", "100.00" },
        { "Sidechain HPF", "Hz", "20.0", "180.0", "60.0" },
        { "Mode", "", "Compress", "Limit", "Compress" },
        { "Bypass", "", "Off", "On", "Off" },
        { "Auto Gain", "", "Off", "On", "Off" },
    };

    auto instance = loadTovo();
    ASSERT_NE (instance, nullptr);
    const auto& all = instance->getParameters();
    ASSERT_EQ (all.size(), 9);

    for (int i = 0; i < 9; ++i)
    {
        const auto& row = rows[i];
        auto* parameter = all[i];
        EXPECT_EQ (parameter->getName (100), row.name) << i;
        EXPECT_EQ (parameter->getLabel(), row.label) << row.name;
        // 100 is the longest text the parameter may return.
        EXPECT_EQ (parameter->getText (0.0f, 100), row.atStart) << row.name;
        EXPECT_EQ (parameter->getText (1.0f, 100), row.atEnd) << row.name;
        EXPECT_EQ (parameter->getText (parameter->getDefaultValue(), 100), row.atDefault) << row.name;
        // A freshly loaded instance must hold every parameter at its default.
        EXPECT_EQ (parameter->getValue(), parameter->getDefaultValue()) << row.name;
    }

    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr) << "the host's bypass switch is the plug-in's Bypass parameter";
    EXPECT_EQ (bypass->getName (100), "Bypass");
    // The host's bypass must be the same object as the eighth parameter, "Bypass".
    EXPECT_EQ (bypass, all[7]);
}

//==============================================================================
TEST (HostedTovo, MixZeroGivesTheInputDelayedBitForBit)
{
    auto instance = loadTovo();
    ASSERT_NE (instance, nullptr);
    // process feeds float buffers, so the single-precision path is the one tested.
    ASSERT_FALSE (instance->isUsingDoublePrecision());

    setByText (*instance, "Input", "12");
    setByText (*instance, "Peak Reduction", "90");
    setByText (*instance, "Gain", "-6");
    setByText (*instance, "Character", "100");
    setByText (*instance, "Mode", "Limit");
    // Heavy settings elsewhere make any leak of processed signal into the dry path show up as
    // mismatches.
    setByText (*instance, "Mix", "0");

    // One second of music: 48000 frames per channel.
    const auto input = makeMusic ((int) rate);
    const auto output = process (*instance, input);
    // Counting starts at frame 2048, about 42.7 ms, past the ramp of 960 frames plus the 112-frame
    // delay.
    EXPECT_EQ (countUndelayed (input, output, 2048), 0) << "after the 20 ms mix ramp";
}

TEST (HostedTovo, LevelsAFullScaleSineAtDefaultSettings)
{
    auto instance = loadTovo();
    ASSERT_NE (instance, nullptr);

    // Four seconds of a full-scale 1 kHz sine; only the last second, after the gain reduction has
    // settled, is measured.
    const int frames = (int) (4 * rate);
    Channels sine (2, std::vector<float> ((size_t) frames));
    for (auto& channel : sine)
        for (int i = 0; i < frames; ++i)
            channel[(size_t) i] = (float) std::sin (6.283185307179586 * 1000.0 * i / rate);

    const auto output = process (*instance, sine);
    const size_t from = (size_t) (3 * rate), to = (size_t) frames;
    // Level change in dB of output against input over that second: an RMS ratio of 0.25 gives 20 *
    // log10(0.25) ≈ -12.04 dB.
    const double changeDb = 20.0 * std::log10 (rms (output[0], from, to) / rms (sine[0], from, to));
    RecordProperty ("levelChangeDb", juce::String (changeDb, 2).toStdString());
    std::cout << "0 dBFS 1 kHz sine at default settings: output level change " << changeDb << " dB\n";

    // Peak Reduction 25 in Compress settles at about 12 dB of gain reduction;
    // Character adds a little level back.
    EXPECT_LT (changeDb, -10.5);
    EXPECT_GT (changeDb, -14.0);
    // Both channels carry the same sine, so their output levels must agree to within 1e-6.
    EXPECT_NEAR (rms (output[1], from, to), rms (output[0], from, to), 1.0e-6);
}

TEST (HostedTovo, HostBypassGivesTheInputDelayedAndFadesBack)
{
    // Two instances see the same audio; only `switched` is bypassed for the
    // middle second. Its engine keeps running meanwhile, so after the fade
    // back it must match `steady` exactly, and during the fade lie between
    // the delayed input and the processed signal.
    auto steady = loadTovo();
    auto switched = loadTovo();
    ASSERT_NE (steady, nullptr);
    ASSERT_NE (switched, nullptr);
    auto* bypass = switched->getBypassParameter();
    ASSERT_NE (bypass, nullptr);

    for (auto* instance : { steady.get(), switched.get() })
    {
        setByText (*instance, "Input", "12");
        setByText (*instance, "Peak Reduction", "80");
        setByText (*instance, "Gain", "9");
    }

    // Frames in one second, 48000; the material spans three.
    const int second = (int) rate;
    const auto input = makeMusic (3 * second);
    // Copies frames [from, to) of both channels, so each second is processed as its own block run.
    const auto slice = [&input] (int from, int to) {
        Channels part (2);
        for (size_t c = 0; c < 2; ++c)
            part[c].assign (input[c].begin() + from, input[c].begin() + to);
        return part;
    };
    // The input delayed by the latency at a frame index counted from the start of all three
    // seconds, silent before frame 112.
    const auto delayed = [&input] (size_t c, int frame) { return frame >= latency ? input[c][(size_t) (frame - latency)] : 0.0f; };

    // First second: both process alike.
    EXPECT_EQ (process (*steady, slice (0, second)), process (*switched, slice (0, second)));

    // Second second: the host's bypass switch on.
    bypass->setValueNotifyingHost (1.0f);
    // `steady` must also process this second so that its state keeps in step with the running
    // engine of `switched`.
    process (*steady, slice (second, 2 * second));
    const auto bypassed = process (*switched, slice (second, 2 * second));
    int mismatches = 0;
    for (size_t c = 0; c < 2; ++c)
        for (int i = 2048; i < second; ++i)
            mismatches += bypassed[c][(size_t) i] != delayed (c, second + i) ? 1 : 0;
    EXPECT_EQ (mismatches, 0) << "bypassed: the input delayed by the latency, after the 20 ms ramp";
    EXPECT_EQ (bypass->getValue(), 1.0f);

    // Third second: bypass off again, a 20 ms fade back to the processed signal.
    bypass->setValueNotifyingHost (0.0f);
    const auto processed = process (*steady, slice (2 * second, 3 * second));
    const auto back = process (*switched, slice (2 * second, 3 * second));
    int outside = 0, unequal = 0, differing = 0;
    for (size_t c = 0; c < 2; ++c)
        for (int i = 0; i < second; ++i)
        {
            // `dry` is what bypass would give at this frame and `wet` what processing gives, taken
            // from `steady`.
            const float dry = delayed (c, 2 * second + i), wet = processed[c][(size_t) i], out = back[c][(size_t) i];
            // Relative tolerance for rounding: with dry 0.5 and wet -0.3, slack is 1e-5 * 1.8 =
            // 1.8e-5.
            const float slack = 1.0e-5f * (1.0f + std::abs (dry) + std::abs (wet));
            if (out < std::min (dry, wet) - slack || out > std::max (dry, wet) + slack)
                ++outside;
            // From frame 1024, about 21.3 ms, the 20 ms fade (960 frames) is over and output must
            // equal `steady` bit for bit.
            if (i >= 1024 && out != wet)
                ++unequal;
            if (std::abs (wet - dry) > 0.01f)
                ++differing;
        }
    EXPECT_EQ (outside, 0) << "the fade stays between bypassed and processed signal";
    EXPECT_EQ (unequal, 0) << "after the fade the output is the processed signal";
    // More than half of the 96000 channel samples must differ by over 0.01, otherwise the fade
    // checks above would prove nothing.
    EXPECT_GT (differing, second) << "processing audibly changes this material";
}

TEST (HostedTovo, StateSavedByTheHostRestoresIntoASecondInstance)
{
    auto first = loadTovo();
    auto second = loadTovo();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    setByText (*first, "Input", "-4.25");
    setByText (*first, "Peak Reduction", "47.5");
    setByText (*first, "Gain", "3");
    setByText (*first, "Character", "71");
    setByText (*first, "Mix", "65");
    setByText (*first, "Sidechain HPF", "133.3");
    setByText (*first, "Mode", "Limit");
    setByText (*first, "Auto Gain", "On");
    // Eight blocks of 512 frames, so that parameter changes made from the host reach the
    // processing side before the state is saved.
    process (*first, makeMusic (4096)); // lets the processor side see the changes

    juce::MemoryBlock saved;
    first->getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 0u);
    // The state goes over as raw bytes, as a host would load it from a saved project.
    second->setStateInformation (saved.getData(), (int) saved.getSize());

    const auto& a = first->getParameters();
    const auto& b = second->getParameters();
    ASSERT_EQ (a.size(), b.size());
    for (int i = 0; i < a.size(); ++i)
    {
        EXPECT_EQ (b[i]->getValue(), a[i]->getValue()) << a[i]->getName (100);
        EXPECT_EQ (b[i]->getCurrentValueAsText(), a[i]->getCurrentValueAsText()) << a[i]->getName (100);
    }
    EXPECT_EQ (a[0]->getCurrentValueAsText(), "-4.25");
    EXPECT_EQ (a[6]->getCurrentValueAsText(), "Limit");

    juce::MemoryBlock again;
    second->getStateInformation (again);
    // The restored instance must save byte-for-byte the same state, not just equal parameter
    // values.
    EXPECT_TRUE (again == saved) << "the second instance saves the same state";

    // And, from cleared histories, both sound the same.
    first->reset();
    // Both instances start from cleared histories, so any difference in the output below comes
    // from restored state alone.
    second->reset();
    const auto music = makeMusic (24000);
    EXPECT_EQ (process (*first, music), process (*second, music));
}

//==============================================================================
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    // InitGoogleTest has already taken its own flags out of argv; `i + 1 < argc` makes sure a
    // value follows --bundle, and the last --bundle given wins.
    for (int i = 1; i + 1 < argc; ++i)
        if (juce::String (argv[i]) == "--bundle")
            bundlePath = juce::File (juce::String::fromUTF8 (argv[i + 1]));

    // A default-constructed File has an empty path, so this means --bundle was missing or had no
    // value.
    if (bundlePath == juce::File())
    {
        std::cerr << "usage: tovo_host_tests --bundle <path to Tovo.vst3>\n";
        return 2;
    }

    // The JUCE runtime is set up only after the arguments are accepted and lives until every test
    // has run.
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    return RUN_ALL_TESTS();
}
