// tovo-render against the built bundle: the same material and settings
// through JUCE's VST3 hosting, as a host plays it, give the same samples.
//
// Usage: tovo_render_host_test --bundle <Tovo.vst3> --render <tovo-render> [gtest options]

#include "HostSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Set from the command line in main before any test runs. Both must name existing paths or no test
// runs.
juce::File bundle, program;

// The rate and block size the instance is loaded with, and the rate the material is made at.
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// Deterministic stereo material (seed 3): a tone under an envelope between 0.15 and 0.75, plus a
// little noise. The channels differ in phase and pitch.
juce::AudioBuffer<float> makeMaterial (int frames)
{
    juce::AudioBuffer<float> buffer (2, frames);
    juce::Random random (3);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
        {
            const double t = i / rate;
            const double envelope = 0.15 + 0.6 * std::abs (std::sin (6.283185307179586 * 1.7 * t + c));
            buffer.setSample (c, i, (float) (envelope * std::sin (6.283185307179586 * (150.0 + 40.0 * c) * t)
                                             + 0.03 * (random.nextDouble() * 2.0 - 1.0)));
        }
    return buffer;
}

// Plays `input` through the instance in host-sized blocks, then the
// latency's worth of silence, and drops as much from the front.
juce::AudioBuffer<float> playThrough (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input)
{
    const int frames = input.getNumSamples(), latency = instance.getLatencySamples();
    // The input followed by `latency` frames of silence, so the delayed tail of the input comes
    // out too.
    juce::AudioBuffer<float> work (2, frames + latency);
    work.clear();
    for (int c = 0; c < 2; ++c)
        work.copyFrom (c, 0, input, c, 0, frames);

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    // As a host would, each block goes through its own buffer and is copied back, rather than
    // being processed in place in `work`.
    for (int start = 0; start < work.getNumSamples(); start += blockSize)
    {
        const int n = juce::jmin (blockSize, work.getNumSamples() - start);
        // The last block is shorter when frames + latency is not a multiple of 512. Shrinking it
        // this way keeps its memory and does not reallocate.
        block.setSize (2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, work, c, start, n);
        instance.processBlock (block, midi);
        for (int c = 0; c < 2; ++c)
            work.copyFrom (c, start, block, c, 0, n);
    }

    juce::AudioBuffer<float> output (2, frames);
    for (int c = 0; c < 2; ++c)
        output.copyFrom (c, 0, work, c, latency, frames);
    return output;
}
} // namespace

TEST (RenderAgainstHost, SameSamplesAsTheBundleInAHost)
{
    // The name of a temporary file is reused as a folder, and removed recursively at the end.
    const auto folder = juce::File::createTempFile ("tovo-render-host");
    ASSERT_TRUE (folder.createDirectory());
    const juce::ScopeGuard cleanUp { [&] { folder.deleteRecursively(); } };

    // Settings typed into the host by their value texts; the host hands them
    // over with the next block, and a new prepare starts from rest with them.
    const std::pair<const char*, const char*> settings[] = { { "Peak Reduction", "65" }, { "Character", "70" },
                                                             { "Input", "3" }, { "Mode", "Limit" } };
    juce::String error;
    auto playing = tovohost::load (bundle, rate, blockSize, error);
    ASSERT_NE (playing, nullptr) << error;
    // Each setting is applied to the hosted instance through its own text parsing, and also passed
    // to tovo-render as --set Name=text, so both sides parse the same texts.
    juce::StringArray arguments;
    for (const auto& [name, text] : settings)
    {
        for (auto* parameter : playing->getParameters())
            if (parameter->getName (100) == name)
                parameter->setValueNotifyingHost (parameter->getValueForText (text));
        arguments.addArray (juce::StringArray { "--set", juce::String (name) + "=" + text });
    }
    juce::AudioBuffer<float> silence (2, blockSize);
    silence.clear();
    juce::MidiBuffer midi;
    playing->processBlock (silence, midi);
    playing->releaseResources();
    playing->prepareToPlay (rate, blockSize);

    const auto material = makeMaterial ((int) rate);
    const auto input = folder.getChildFile ("take.wav");
    {
        auto stream = std::make_unique<juce::FileOutputStream> (input);
        // 32-bit float WAV, so the render reads the material exactly as the host is given it.
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream.get(), rate, 2, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        // The writer now owns the stream, so the unique_ptr lets go of it to avoid a second
        // delete.
        stream.release();
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (material, 0, material.getNumSamples()));
    }

    juce::ChildProcess child;
    const auto out = folder.getChildFile ("out");
    juce::StringArray command { program.getFullPathName(), input.getFullPathName(), "-o", out.getFullPathName(), "-q" };
    command.addArray (arguments);
    ASSERT_TRUE (child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    // Reading all output before waiting keeps the child from blocking on a full pipe.
    const auto log = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);
    ASSERT_EQ (child.getExitCode(), 0u) << log;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (out.getChildFile ("take.wav")));
    ASSERT_NE (reader, nullptr);
    // The render must be as long as the input, with its latency removed.
    ASSERT_EQ ((int) reader->lengthInSamples, material.getNumSamples());
    juce::AudioBuffer<float> rendered (2, material.getNumSamples());
    reader->read (&rendered, 0, rendered.getNumSamples(), 0, true, true);

    const auto hosted = playThrough (*playing, material);
    // A real signal level, so a pair of silent outputs cannot pass the comparison.
    EXPECT_GT (hosted.getRMSLevel (0, 0, hosted.getNumSamples()), 0.01f);
    // Exact equality: the render must give the hosted instance's samples bit for bit.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < hosted.getNumSamples(); ++i)
            ASSERT_EQ (rendered.getSample (c, i), hosted.getSample (c, i)) << "channel " << c << ", frame " << i;
}

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    // Runs after InitGoogleTest has removed its own flags. Each option takes the argument after
    // it, hence i + 1 < argc.
    for (int i = 1; i + 1 < argc; ++i)
    {
        if (juce::String (argv[i]) == "--bundle")
            bundle = juce::File (juce::String::fromUTF8 (argv[i + 1]));
        if (juce::String (argv[i]) == "--render")
            program = juce::File (juce::String::fromUTF8 (argv[i + 1]));
    }
    // Without both paths no test can run, so this prints usage and exits with 2.
    if (! bundle.exists() || ! program.existsAsFile())
    {
        std::cerr << "usage: tovo_render_host_test --bundle <Tovo.vst3> --render <tovo-render>\n";
        return 2;
    }
    // JUCE's runtime, message manager included, must be up before any plug-in is loaded.
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    return RUN_ALL_TESTS();
}
