// tovo-render as a user runs it, on small generated files: each output is
// checked against the plug-in's processor run over the same samples in
// memory, and every kind of bad input against its message and exit status.

#include "Formats.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

namespace
{
using tovorender::FileFormat;

const juce::File program (TOVO_RENDER_PROGRAM);

struct Run
{
    int exitCode = -1;
    juce::String output; // stdout and stderr together
};

Run run (juce::StringArray arguments, const juce::String& fileSizeLimitBlocks = {})
{
    arguments.insert (0, program.getFullPathName());
    if (fileSizeLimitBlocks.isNotEmpty())
    {
        juce::StringArray limited { "/bin/sh", "-c", "ulimit -f " + fileSizeLimitBlocks + "; exec \"$0\" \"$@\"" };
        limited.addArray (arguments);
        arguments = limited;
    }

    juce::ChildProcess child;
    Run result;
    if (! child.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        ADD_FAILURE() << "cannot start " << arguments.joinIntoString (" ");
        return result;
    }
    result.output = child.readAllProcessOutput();
    child.waitForProcessToFinish (120000);
    result.exitCode = (int) child.getExitCode();
    return result;
}

// Music-like material: partials under a moving envelope plus noise, each
// channel different, peaks near -3 dBFS.
juce::AudioBuffer<float> makeMaterial (int channels, int frames, double rate)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    juce::Random random (5);
    constexpr double twoPi = 6.283185307179586;
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
        {
            const double t = i / rate;
            const double envelope = 0.2 + 0.5 * std::abs (std::sin (twoPi * 3.0 * t + c));
            const double tone = 0.6 * std::sin (twoPi * 110.0 * t) + 0.3 * std::sin (twoPi * 1320.0 * t + c);
            buffer.setSample (c, i, (float) (envelope * tone + 0.05 * (random.nextDouble() * 2.0 - 1.0)));
        }
    return buffer;
}

void writeAudio (const juce::File& file, FileFormat format, const juce::AudioBuffer<float>& buffer, double rate, int bits)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk()) << file.getFullPathName();
    auto audioFormat = tovorender::makeAudioFormat (format);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        audioFormat->createWriterFor (stream.get(), rate, (unsigned) buffer.getNumChannels(), bits, {}, 0));
    ASSERT_NE (writer, nullptr) << bits << "-bit " << tovorender::nameOf (format) << " at " << rate;
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
}

struct Audio
{
    juce::AudioBuffer<float> buffer;
    double rate = 0.0;
    int bits = 0;
    bool isFloat = false;
};

Audio readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    tovorender::registerAudioFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    Audio audio;
    if (reader == nullptr)
    {
        ADD_FAILURE() << "cannot read " << file.getFullPathName();
        return audio;
    }
    audio.buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio.buffer, 0, audio.buffer.getNumSamples(), 0, true, true);
    audio.rate = reader->sampleRate;
    audio.bits = (int) reader->bitsPerSample;
    audio.isFloat = reader->usesFloatingPointData;
    return audio;
}

// The plain twin of the render: the processor over the whole buffer in 512-frame
// blocks, the latency's worth of silence appended and as much dropped in front.
juce::AudioBuffer<float> processInMemory (TovoProcessor& processor, const juce::AudioBuffer<float>& input, double rate)
{
    const int channels = input.getNumChannels(), frames = input.getNumSamples();
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    EXPECT_TRUE (processor.setBusesLayout (layout));
    processor.prepareToPlay (rate, 512);

    const int latency = processor.getLatencySamples();
    juce::AudioBuffer<float> work (channels, frames + latency);
    work.clear();
    for (int c = 0; c < channels; ++c)
        work.copyFrom (c, 0, input, c, 0, frames);

    juce::MidiBuffer midi;
    for (int start = 0; start < work.getNumSamples(); start += 512)
    {
        juce::AudioBuffer<float> block (work.getArrayOfWritePointers(), channels, start, juce::jmin (512, work.getNumSamples() - start));
        processor.processBlock (block, midi);
    }

    juce::AudioBuffer<float> output (channels, frames);
    for (int c = 0; c < channels; ++c)
        output.copyFrom (c, 0, work, c, latency, frames);
    return output;
}

void setByText (TovoProcessor& processor, const char* id, const juce::String& text)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->getValueForText (text));
}

class RenderTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("tovo-render-test-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        ASSERT_TRUE (folder.createDirectory());
        out = folder.getChildFile ("out");
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    // Every file below `out`, as names relative to it.
    std::set<juce::String> outputNames() const
    {
        std::set<juce::String> names;
        for (const auto& f : out.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
            names.insert (f.getRelativePathFrom (out));
        return names;
    }

    juce::File folder, out;
};
} // namespace

//==============================================================================
TEST_F (RenderTest, FormatsRatesAndWordLengthsMatchTheProcessorInMemory)
{
    const struct
    {
        FileFormat format;
        double rate;
        int channels, bits;
        const char* option; // with its value after a blank, or empty
        FileFormat outputFormat;
        int outputBits;
    } cases[] = {
        { FileFormat::wav, 48000.0, 2, 32, "", FileFormat::wav, 32 },
        { FileFormat::wav, 192000.0, 1, 32, "", FileFormat::wav, 32 },
        { FileFormat::wav, 44100.0, 1, 16, "", FileFormat::wav, 16 },
        { FileFormat::wav, 22050.0, 2, 8, "", FileFormat::wav, 8 },
        { FileFormat::aiff, 96000.0, 2, 24, "", FileFormat::aiff, 24 },
        { FileFormat::aiff, 32000.0, 1, 16, "", FileFormat::aiff, 16 },
        { FileFormat::flac, 8000.0, 1, 16, "", FileFormat::flac, 16 },
        { FileFormat::flac, 384000.0, 2, 24, "", FileFormat::flac, 24 },
        { FileFormat::wav, 48000.0, 2, 32, "--format flac", FileFormat::flac, 24 },
        { FileFormat::flac, 88200.0, 2, 24, "--bits 16", FileFormat::flac, 16 },
        { FileFormat::aiff, 44100.0, 1, 24, "--format wav", FileFormat::wav, 24 },
    };

    int index = 0;
    for (const auto& c : cases)
    {
        ++index;
        const auto label = juce::String (tovorender::nameOf (c.format)) + " " + juce::String (c.rate) + " Hz "
                         + juce::String (c.channels) + " ch " + juce::String (c.bits) + " bits " + c.option;
        SCOPED_TRACE (label);
        const auto input = file ("in" + juce::String (index) + tovorender::extensionOf (c.format));
        writeAudio (input, c.format, makeMaterial (c.channels, (int) (0.25 * c.rate), c.rate), c.rate, c.bits);

        juce::StringArray args { input.getFullPathName(), "-o", out.getFullPathName(), "--set", "Peak Reduction=60", "-q" };
        args.addTokens (c.option, " ", "");
        args.removeEmptyStrings();
        const auto result = run (args);
        ASSERT_EQ (result.exitCode, 0) << result.output;

        const auto written = readAudio (out.getChildFile (input.getFileNameWithoutExtension() + tovorender::extensionOf (c.outputFormat)));
        const auto source = readAudio (input);
        ASSERT_EQ (written.buffer.getNumChannels(), c.channels);
        ASSERT_EQ (written.buffer.getNumSamples(), source.buffer.getNumSamples());
        EXPECT_EQ (written.rate, c.rate);
        EXPECT_EQ (written.bits, c.outputBits);

        TovoProcessor reference;
        setByText (reference, "reduction", "60");
        const auto expected = processInMemory (reference, source.buffer, c.rate);

        // Float output is the processor's own samples; integer output is
        // those within the dither (1 step) and the rounding (half a step).
        const double tolerance = c.outputBits == 32 ? 0.0 : 1.5 * std::ldexp (1.0, -(c.outputBits - 1)) + 1e-9;
        double worst = 0.0;
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < expected.getNumSamples(); ++i)
                worst = std::max (worst, (double) std::abs (written.buffer.getSample (ch, i) - juce::jlimit (-1.0f, 1.0f, expected.getSample (ch, i))));
        EXPECT_LE (worst, tolerance);
        EXPECT_GT (expected.getMagnitude (0, expected.getNumSamples()), 0.01f) << "the material came out silent";
    }
}

TEST_F (RenderTest, AnImpulseComesOutAtTheIndexItWentIn)
{
    const struct
    {
        const char* setting; // empty: the defaults
        double rate;
        bool exact;          // a dry path: the impulse itself
    } cases[] = { { "Mix=0", 44100.0, true }, { "Bypass=On", 96000.0, true }, { "", 48000.0, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.setting);
        const int frames = 4000, at = 1234;
        juce::AudioBuffer<float> impulse (1, frames);
        impulse.clear();
        impulse.setSample (0, at, 0.5f);
        const auto input = file ("impulse.wav");
        writeAudio (input, FileFormat::wav, impulse, c.rate, 32);

        juce::StringArray args { input.getFullPathName(), "-o", out.getFullPathName(), "--overwrite", "-q" };
        if (*c.setting != 0)
            args.addArray (juce::StringArray { "--set", c.setting });
        const auto result = run (args);
        ASSERT_EQ (result.exitCode, 0) << result.output;

        const auto written = readAudio (out.getChildFile ("impulse.wav"));
        ASSERT_EQ (written.buffer.getNumSamples(), frames);
        const float* y = written.buffer.getReadPointer (0);
        const auto loudest = std::max_element (y, y + frames, [] (float a, float b) { return std::abs (a) < std::abs (b); }) - y;
        EXPECT_EQ (loudest, at);
        if (c.exact)
        {
            EXPECT_NEAR (y[at], 0.5f, 1e-6f);
            EXPECT_LT (written.buffer.getMagnitude (0, 0, at), 1e-6f);
        }
    }
}

TEST_F (RenderTest, PresetThenSettingsAreAppliedAndReported)
{
    TovoProcessor saved;
    setByText (saved, "input", "6");
    setByText (saved, "character", "80");
    setByText (saved, "limit", "Limit");
    setByText (saved, "reduction", "40");
    juce::MemoryBlock state;
    saved.getStateInformation (state);
    const auto preset = file ("Loud.tovo");
    ASSERT_TRUE (preset.replaceWithData (state.getData(), state.getSize()));

    const double rate = 48000.0;
    const auto input = file ("song.wav");
    writeAudio (input, FileFormat::wav, makeMaterial (2, 24000, rate), rate, 32);
    const auto json = file ("report.json");
    const auto result = run ({ input.getFullPathName(), "-o", out.getFullPathName(), "--preset", preset.getFullPathName(),
                               "--set", "Peak Reduction=55", "--json", json.getFullPathName(), "-q" });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    TovoProcessor reference;
    ASSERT_TRUE (reference.restoreState (state.getData(), (int) state.getSize()));
    setByText (reference, "reduction", "55");
    const auto source = readAudio (input);
    const auto expected = processInMemory (reference, source.buffer, rate);
    const auto written = readAudio (out.getChildFile ("song.wav"));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            ASSERT_EQ (written.buffer.getSample (ch, i), expected.getSample (ch, i)) << "channel " << ch << " frame " << i;

    const auto report = juce::JSON::parse (json);
    ASSERT_TRUE (report.isObject()) << json.loadFileAsString();
    EXPECT_EQ (report["settings"]["Mode"].toString(), "Limit");
    EXPECT_EQ (report["settings"]["Input"].toString(), "6.00 dB");
    EXPECT_EQ (report["settings"]["Peak Reduction"].toString(), "55.00");
    const auto& entry = report["files"][0];
    EXPECT_EQ (entry["output"].toString(), out.getChildFile ("song.wav").getFullPathName());
    EXPECT_GT ((double) entry["averageReductionDb"], 0.5);
    EXPECT_GE ((double) entry["deepestReductionDb"], (double) entry["averageReductionDb"]);
    EXPECT_LT ((double) entry["loudnessInLufs"], 0.0);
}

TEST_F (RenderTest, TwoJobsWriteTheSameBytesAsOne)
{
    const struct
    {
        const char* name;
        FileFormat format;
        int channels, bits;
    } inputs[] = { { "a.wav", FileFormat::wav, 2, 16 }, { "b.flac", FileFormat::flac, 1, 24 },
                   { "c.aiff", FileFormat::aiff, 2, 24 }, { "d.wav", FileFormat::wav, 1, 32 } };
    const auto material = file ("material");
    material.createDirectory();
    for (const auto& in : inputs)
        writeAudio (material.getChildFile (in.name), in.format, makeMaterial (in.channels, 20000, 44100.0), 44100.0, in.bits);

    const auto one = folder.getChildFile ("one"), two = folder.getChildFile ("two");
    for (const auto& [target, jobs] : { std::pair<juce::File, const char*> { one, "1" }, { two, "2" } })
    {
        const auto result = run ({ material.getFullPathName(), "-o", target.getFullPathName(), "--jobs", jobs, "-q" });
        ASSERT_EQ (result.exitCode, 0) << result.output;
    }

    for (const auto& in : inputs)
    {
        juce::MemoryBlock a, b;
        ASSERT_TRUE (one.getChildFile (in.name).loadFileAsData (a)) << in.name;
        ASSERT_TRUE (two.getChildFile (in.name).loadFileAsData (b)) << in.name;
        EXPECT_TRUE (a == b) << in.name << " differs between --jobs 1 and --jobs 2";
    }
}

TEST_F (RenderTest, BadInputIsNamedAndTheOtherFilesStillRender)
{
    const double rate = 48000.0;
    const auto good = file ("good.wav");
    writeAudio (good, FileFormat::wav, makeMaterial (2, 4800, rate), rate, 24);

    const struct
    {
        const char* name;
        std::function<juce::StringArray (RenderTest&)> prepare; // inputs and extra options
        int exitCode;
        const char* message;
        const char* limitBlocks; // file size limit for the run, or empty
        bool goodRendered;
    } cases[] = {
        { "missing file", [] (RenderTest& t) { return juce::StringArray { t.file ("gone.wav").getFullPathName() }; },
          1, "gone.wav: no such file", "", true },
        { "corrupt file", [] (RenderTest& t)
          {
              t.file ("noise.wav").replaceWithText ("RIFF1234WAVEjunk and more junk, no audio");
              return juce::StringArray { t.file ("noise.wav").getFullPathName() };
          },
          1, "noise.wav: not a valid WAV file", "", true },
        { "unsupported format", [] (RenderTest& t)
          {
              t.file ("notes.txt").replaceWithText ("words");
              return juce::StringArray { t.file ("notes.txt").getFullPathName() };
          },
          1, "notes.txt: unsupported format", "", true },
        { "zero length", [] (RenderTest& t)
          {
              writeAudio (t.file ("empty.wav"), FileFormat::wav, juce::AudioBuffer<float> (2, 0), 48000.0, 16);
              return juce::StringArray { t.file ("empty.wav").getFullPathName() };
          },
          1, "empty.wav: no audio in the file (zero length)", "", true },
        { "three channels", [] (RenderTest& t)
          {
              writeAudio (t.file ("three.wav"), FileFormat::wav, makeMaterial (3, 480, 48000.0), 48000.0, 16);
              return juce::StringArray { t.file ("three.wav").getFullPathName() };
          },
          1, "three.wav: 3 channels: tovo-render takes mono or stereo files", "", true },
        { "rate out of range", [] (RenderTest& t)
          {
              writeAudio (t.file ("slow.wav"), FileFormat::wav, makeMaterial (1, 480, 4000.0), 4000.0, 16);
              return juce::StringArray { t.file ("slow.wav").getFullPathName() };
          },
          1, "slow.wav: sample rate 4000 Hz is outside 8 to 384 kHz", "", true },
        { "full disk", [] (RenderTest& t)
          {
              writeAudio (t.file ("long.wav"), FileFormat::wav, makeMaterial (2, 96000, 48000.0), 48000.0, 24);
              return juce::StringArray { t.file ("long.wav").getFullPathName() };
          },
          1, "long.wav: cannot write", "200", true },
        { "output exists", [] (RenderTest& t)
          {
              t.out.createDirectory();
              t.out.getChildFile ("kept.wav").replaceWithText ("precious");
              t.file ("good.wav").copyFileTo (t.file ("kept.wav"));
              return juce::StringArray { t.file ("kept.wav").getFullPathName() };
          },
          1, "kept.wav exists (--overwrite replaces it)", "", true },
        { "output is the input", [] (RenderTest& t)
          {
              return juce::StringArray { "-o", t.folder.getFullPathName() };
          },
          1, "good.wav: the output would replace the input", "", false },
        { "output folder unwritable", [] (RenderTest& t)
          {
              t.file ("plain").replaceWithText ("a file, not a folder");
              return juce::StringArray { "-o", t.file ("plain").getChildFile ("sub").getFullPathName() };
          },
          1, "cannot create the output folder", "", false },
        { "rejected preset", [] (RenderTest& t)
          {
              t.file ("bad.tovo").replaceWithText ("<PivelState schema=\"1\"/>");
              return juce::StringArray { "--preset", t.file ("bad.tovo").getFullPathName() };
          },
          2, "bad.tovo: not a valid Tovo preset", "", false },
        { "preset that is a device, not a file", [] (RenderTest&) { return juce::StringArray { "--preset", "/dev/zero" }; },
          2, "/dev/zero: not a regular file", "", false },
        { "unknown parameter", [] (RenderTest&) { return juce::StringArray { "--set", "Attack=10" }; },
          2, "unknown parameter \"Attack\"", "", false },
        { "value text that does not parse", [] (RenderTest&) { return juce::StringArray { "--set", "Peak Reduction=lots" }; },
          2, "\"lots\" is not a number", "", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        out.deleteRecursively();
        juce::StringArray args { good.getFullPathName(), "-o", out.getFullPathName() };
        args.addArray (c.prepare (*this));
        const auto result = run (args, c.limitBlocks);

        EXPECT_EQ (result.exitCode, c.exitCode) << result.output;
        EXPECT_TRUE (result.output.contains (c.message)) << "expected \"" << c.message << "\" in:\n" << result.output;
        EXPECT_EQ (outputNames().count ("good.wav"), c.goodRendered ? 1u : 0u) << result.output;
        for (const auto& name : outputNames())
            EXPECT_TRUE (name == "good.wav" || name == "kept.wav") << "left behind: " << name;
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*.part"))
            ADD_FAILURE() << "partial file left: " << f.getFullPathName();
        if (out.getChildFile ("kept.wav").exists())
        {
            EXPECT_EQ (out.getChildFile ("kept.wav").loadFileAsString(), "precious") << "an existing output was replaced";
        }
    }
}

TEST_F (RenderTest, InterruptedRunLeavesNoFileBehind)
{
    const auto input = file ("long.wav");
    writeAudio (input, FileFormat::wav, makeMaterial (2, 48000 * 30, 48000.0), 48000.0, 24);

    // Ctrl-C as soon as the unfinished output exists.
    const auto script = "\"$0\" \"$1\" -o \"$2\" -q & pid=$!; tries=0; "
                        "while [ -z \"$(ls -A \"$2\" 2>/dev/null)\" ] && [ $tries -lt 2000 ]; do sleep 0.01; tries=$((tries+1)); done; "
                        "kill -INT $pid; wait $pid; echo \"exit $?\"";
    juce::ChildProcess child;
    ASSERT_TRUE (child.start (juce::StringArray { "/bin/sh", "-c", script, program.getFullPathName(), input.getFullPathName(), out.getFullPathName() },
                              juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    const auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);

    EXPECT_TRUE (output.contains ("long.wav: interrupted")) << output;
    EXPECT_TRUE (output.contains ("exit 130")) << output;
    EXPECT_EQ (out.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no).size(), 0) << output;
}

TEST_F (RenderTest, TwoInputsThatWouldWriteOneFileAreRefused)
{
    writeAudio (file ("take.wav"), FileFormat::wav, makeMaterial (1, 2400, 48000.0), 48000.0, 16);
    writeAudio (file ("take.flac"), FileFormat::flac, makeMaterial (1, 2400, 48000.0), 48000.0, 16);

    const struct
    {
        juce::StringArray options;
        const char* message;
    } cases[] = {
        { { "--format", "wav" }, "/out/take.wav is also written for" },
        { { "--plot" }, "/out/take.png is also written for" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        out.deleteRecursively();
        juce::StringArray args { file ("take.flac").getFullPathName(), file ("take.wav").getFullPathName(), "-o", out.getFullPathName(), "-q" };
        args.addArray (c.options);
        const auto result = run (args);
        EXPECT_EQ (result.exitCode, 1);
        EXPECT_TRUE (result.output.contains (c.message)) << result.output;
        EXPECT_TRUE (out.getChildFile ("take.flac").exists() || out.getChildFile ("take.wav").exists()) << "the first input was not rendered";
    }

    // An output that is another input of the same run.
    {
        out.deleteRecursively();
        out.createDirectory();
        file ("take.wav").copyFileTo (out.getChildFile ("take.wav"));
        const auto result = run ({ file ("take.wav").getFullPathName(), out.getChildFile ("take.wav").getFullPathName(),
                                   "-o", out.getFullPathName(), "--overwrite", "-q" });
        EXPECT_EQ (result.exitCode, 1);
        EXPECT_TRUE (result.output.contains ("/out/take.wav would replace another input")) << result.output;
    }
}

TEST_F (RenderTest, OverwriteReplacesAnExistingOutput)
{
    const auto input = file ("again.wav");
    writeAudio (input, FileFormat::wav, makeMaterial (1, 4800, 48000.0), 48000.0, 16);
    out.createDirectory();
    out.getChildFile ("again.wav").replaceWithText ("old");
    const auto result = run ({ input.getFullPathName(), "-o", out.getFullPathName(), "--overwrite", "-q" });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_EQ (readAudio (out.getChildFile ("again.wav")).buffer.getNumSamples(), 4800);
}

TEST_F (RenderTest, FoldersAreExpandedAndSubfoldersKeptWithRecursion)
{
    const auto in = file ("in");
    in.getChildFile ("sub").createDirectory();
    writeAudio (in.getChildFile ("top.wav"), FileFormat::wav, makeMaterial (1, 2400, 48000.0), 48000.0, 16);
    writeAudio (in.getChildFile ("sub/deep.flac"), FileFormat::flac, makeMaterial (1, 2400, 48000.0), 48000.0, 16);
    in.getChildFile ("readme.txt").replaceWithText ("not audio");

    ASSERT_EQ (run ({ in.getFullPathName(), "-o", out.getFullPathName(), "-q" }).exitCode, 0);
    EXPECT_EQ (outputNames(), (std::set<juce::String> { "top.wav" }));

    // Two workers create the nested output folders at once: neither may fail
    // on a folder the other has just made. Repeated, as the race is narrow.
    for (int attempt = 0; attempt < 10; ++attempt)
    {
        out.deleteRecursively();
        const auto result = run ({ in.getFullPathName(), "-r", "--jobs", "2", "-o", out.getFullPathName(), "-q" });
        ASSERT_EQ (result.exitCode, 0) << result.output;
        EXPECT_EQ (outputNames(), (std::set<juce::String> { "top.wav", "sub/deep.flac" }));
    }
}

TEST_F (RenderTest, ProgressAndReportOnlyWhenNotQuiet)
{
    const auto input = file ("talk.wav");
    writeAudio (input, FileFormat::wav, makeMaterial (1, 4800, 48000.0), 48000.0, 16);

    const auto loud = run ({ input.getFullPathName(), "-o", out.getFullPathName() });
    ASSERT_EQ (loud.exitCode, 0) << loud.output;
    EXPECT_TRUE (loud.output.contains ("talk.wav -> ")) << loud.output;
    EXPECT_TRUE (loud.output.contains ("x realtime")) << loud.output;
    EXPECT_TRUE (loud.output.contains ("Peak dBFS in > out")) << loud.output;
    EXPECT_FALSE (loud.output.contains ("\r")) << "terminal codes in plain output";

    const auto quiet = run ({ input.getFullPathName(), "-o", out.getFullPathName(), "--overwrite", "--quiet" });
    ASSERT_EQ (quiet.exitCode, 0) << quiet.output;
    EXPECT_EQ (quiet.output, "");
}

TEST_F (RenderTest, PlotIsAFullSizePictureOfTheRender)
{
    const auto input = file ("voice.aiff");
    writeAudio (input, FileFormat::aiff, makeMaterial (2, 48000, 48000.0), 48000.0, 24);
    const auto result = run ({ input.getFullPathName(), "-o", out.getFullPathName(), "--plot", "--set", "Peak Reduction=70", "-q" });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    const auto image = juce::ImageFileFormat::loadFrom (out.getChildFile ("voice.png"));
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1600);
    EXPECT_EQ (image.getHeight(), 900);

    std::set<juce::uint32> colours;
    for (int y = 0; y < image.getHeight(); y += 3)
        for (int x = 0; x < image.getWidth(); x += 3)
            colours.insert (image.getPixelAt (x, y).getARGB());
    EXPECT_GT (colours.size(), 50u) << "the picture is nearly blank";
}

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    return RUN_ALL_TESTS();
}
