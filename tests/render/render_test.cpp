// tovo-render as a user runs it, on small generated files: each output is
// checked against the plug-in's processor run over the same samples in
// memory (and its loudness against libebur128), and every kind of bad input
// against its message and exit status.

#include "Delivery.h"
#include "DeliveryMaterial.h"
#include "Dither.h"
#include "Formats.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <functional>
#include <map>
#include <set>

#include <sys/stat.h>

namespace
{
using tovorender::FileFormat;

// The program under test, at a path the build defines.
const juce::File program (TOVO_RENDER_PROGRAM);

struct Run
{
    // Stays -1 when the process could not be started.
    int exitCode = -1;
    juce::String output; // stdout and stderr together
};

// Runs tovo-render with `arguments`. With a limit, it runs through /bin/sh, whose ulimit -f caps
// the size of any file the program writes. exec then replaces the shell, so the exit status is the
// program's own.
Run run (juce::StringArray arguments, const juce::String& fileSizeLimitBlocks = {})
{
    arguments.insert (0, program.getFullPathName());
    if (fileSizeLimitBlocks.isNotEmpty())
    {
        // The first argument after -c's script becomes $0, so the program path lands in $0 and its
        // own arguments in "$@", each quoted whole.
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
    // Output is read before the wait so a talkative child cannot block on a full pipe. The wait is
    // then up to two minutes.
    result.output = child.readAllProcessOutput();
    child.waitForProcessToFinish (120000);
    result.exitCode = (int) child.getExitCode();
    return result;
}

// A shell script in `folder` with Debian's own tools (sox, ffmpeg, flac,
// zzuf, GNU parallel): material and readers this project did not write.
Run shell (const juce::File& folder, const juce::String& script)
{
    juce::ChildProcess child;
    Run result;
    // The folder is passed as $0, so the script needs no quoting of that path. A failed cd ends
    // the script before anything runs.
    if (! child.start (juce::StringArray { "/bin/sh", "-c", "cd \"$0\" && " + script, folder.getFullPathName() },
                       juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        ADD_FAILURE() << "cannot start " << script;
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
    // Fixed seed 5. The envelope is at most 0.7 and the tone at most 0.9, which gives 0.63, plus
    // 0.05 of noise, so every sample stays within about 0.68.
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
    // Deleted first, because JUCE's FileOutputStream writes after any bytes already in the file. A
    // failed ASSERT only leaves this function, and the caller goes on.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk()) << file.getFullPathName();
    auto audioFormat = tovorender::makeAudioFormat (format);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        audioFormat->createWriterFor (stream.get(), rate, (unsigned) buffer.getNumChannels(), bits, {}, 0));
    ASSERT_NE (writer, nullptr) << bits << "-bit " << tovorender::nameOf (format) << " at " << rate;
    // The writer owns the stream once it has been created, so the unique_ptr gives it up.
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
    // Registers the program's own set of formats, so each file is read the way tovo-render reads
    // it.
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
    // Mono or stereo buses to match the material, as a render of that file would use.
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
        // Each block refers to `work`'s own memory from `start`, so processing happens in place
        // with no copy back. The last block is shorter when the length is not a multiple of 512.
        juce::AudioBuffer<float> block (work.getArrayOfWritePointers(), channels, start, juce::jmin (512, work.getNumSamples() - start));
        processor.processBlock (block, midi);
    }

    juce::AudioBuffer<float> output (channels, frames);
    for (int c = 0; c < channels; ++c)
        output.copyFrom (c, 0, work, c, latency, frames);
    return output;
}

// Sets a parameter by its value text through the processor's own parsing, as --set does by the
// parameter's name.
void setByText (TovoProcessor& processor, const char* id, const juce::String& text)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->getValueForText (text));
}

// Two moments to stop a render of long.wav at, as shell conditions on the
// folder out that hold until then: as soon as its unfinished output exists,
// and with a loudness target once its delivery pass writes it (the spool is
// full then).
struct StopCase
{
    const char* options;
    const char* waitWhile;
};
// ls -A prints nothing while out is missing or empty. find -size +0 prints nothing until out holds
// a file with bytes in it.
const StopCase stopCases[] = { { "", "[ -z \"$(ls -A out 2>/dev/null)\" ]" },
                               { "--loudness podcast", "[ -z \"$(find out -type f -size +0 2>/dev/null)\" ]" } };

class RenderTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        // A random hex name per test, so test processes running at once never share a folder.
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
        // Symbolic links are not followed, so a link to a folder is not searched.
        for (const auto& f : out.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
            names.insert (f.getRelativePathFrom (out));
        return names;
    }

    // Renders long.wav into out, in the test's folder, in the background,
    // sends `signal` once the case's moment comes (20 s at most), waits for
    // the process and runs `after`: all that printed.
    juce::String stopRender (const StopCase& c, const char* signal, const char* after) const
    {
        // $0 is the program and $1 the folder. The poll sleeps 10 ms up to 2000 times, 20 s in
        // all, and `after` runs once the render has ended, with $? holding its status.
        const auto script = juce::String ("cd \"$1\" || exit 1; \"$0\" long.wav -o out -q ") + c.options + " & pid=$!; tries=0; "
                          + "while " + c.waitWhile + " && [ $tries -lt 2000 ]; do sleep 0.01; tries=$((tries+1)); done; "
                          + "kill -" + signal + " $pid; wait $pid; " + after;
        juce::ChildProcess child;
        if (! child.start (juce::StringArray { "/bin/sh", "-c", script, program.getFullPathName(), folder.getFullPathName() }))
            return "could not start /bin/sh";
        const auto output = child.readAllProcessOutput();
        child.waitForProcessToFinish (60000);
        return output;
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

    // Each case writes its own in1, in2, ... file, so no case reads an output or an input left by
    // another.
    int index = 0;
    for (const auto& c : cases)
    {
        ++index;
        const auto label = juce::String (tovorender::nameOf (c.format)) + " " + juce::String (c.rate) + " Hz "
                         + juce::String (c.channels) + " ch " + juce::String (c.bits) + " bits " + c.option;
        SCOPED_TRACE (label);
        const auto input = file ("in" + juce::String (index) + tovorender::extensionOf (c.format));
        // A quarter second of material at the case's rate, channel count and word length.
        writeAudio (input, c.format, makeMaterial (c.channels, (int) (0.25 * c.rate), c.rate), c.rate, c.bits);

        juce::StringArray args { input.getFullPathName(), "-o", out.getFullPathName(), "--set", "Peak Reduction=60", "-q" };
        // The option splits on blanks into the flag and its value. An empty option adds nothing
        // once empty strings are removed.
        args.addTokens (c.option, " ", "");
        args.removeEmptyStrings();
        const auto result = run (args);
        ASSERT_EQ (result.exitCode, 0) << result.output;

        // The output keeps the input's base name with the output format's extension.
        const auto written = readAudio (out.getChildFile (input.getFileNameWithoutExtension() + tovorender::extensionOf (c.outputFormat)));
        const auto source = readAudio (input);
        ASSERT_EQ (written.buffer.getNumChannels(), c.channels);
        ASSERT_EQ (written.buffer.getNumSamples(), source.buffer.getNumSamples());
        EXPECT_EQ (written.rate, c.rate);
        // For example, a 32-bit float WAV sent to FLAC comes out at 24 bits.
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
        // An impulse of 0.5 at frame 1234 of 4000, mono, in 32-bit float.
        const int frames = 4000, at = 1234;
        juce::AudioBuffer<float> impulse (1, frames);
        impulse.clear();
        impulse.setSample (0, at, 0.5f);
        const auto input = file ("impulse.wav");
        writeAudio (input, FileFormat::wav, impulse, c.rate, 32);

        juce::StringArray args { input.getFullPathName(), "-o", out.getFullPathName(), "--overwrite", "-q" };
        // An empty setting adds no --set, leaving the defaults.
        if (*c.setting != 0)
            args.addArray (juce::StringArray { "--set", c.setting });
        const auto result = run (args);
        ASSERT_EQ (result.exitCode, 0) << result.output;

        const auto written = readAudio (out.getChildFile ("impulse.wav"));
        ASSERT_EQ (written.buffer.getNumSamples(), frames);
        const float* y = written.buffer.getReadPointer (0);
        // The index of the sample with the largest magnitude. With processing on, it must still be
        // 1234, so the latency has been taken out.
        const auto loudest = std::max_element (y, y + frames, [] (float a, float b) { return std::abs (a) < std::abs (b); }) - y;
        EXPECT_EQ (loudest, at);
        if (c.exact)
        {
            EXPECT_NEAR (y[at], 0.5f, 1e-6f);
            // In the dry cases nothing comes before the impulse.
            EXPECT_LT (written.buffer.getMagnitude (0, 0, at), 1e-6f);
        }
    }
}

TEST_F (RenderTest, PresetThenSettingsAreAppliedAndReported)
{
    // The preset's bytes are the state of a processor set by hand.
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
    // The preset applies first, then each --set on top of it: Peak Reduction 55 replaces the
    // preset's 40.
    const auto result = run ({ input.getFullPathName(), "-o", out.getFullPathName(), "--preset", preset.getFullPathName(),
                               "--set", "Peak Reduction=55", "--set", "Mix=50%", "--json", json.getFullPathName(), "-q" });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    TovoProcessor reference;
    // The reference is given the same state and the same overrides, in the same order.
    ASSERT_TRUE (reference.restoreState (state.getData(), (int) state.getSize()));
    setByText (reference, "reduction", "55");
    setByText (reference, "mix", "50");
    const auto source = readAudio (input);
    const auto expected = processInMemory (reference, source.buffer, rate);
    const auto written = readAudio (out.getChildFile ("song.wav"));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            ASSERT_EQ (written.buffer.getSample (ch, i), expected.getSample (ch, i)) << "channel " << ch << " frame " << i;

    const auto report = juce::JSON::parse (json);
    ASSERT_TRUE (report.isObject()) << json.loadFileAsString();
    // Settings are reported as their display texts, with units.
    EXPECT_EQ (report["settings"]["Mode"].toString(), "Limit");
    EXPECT_EQ (report["settings"]["Input"].toString(), "6.00 dB");
    EXPECT_EQ (report["settings"]["Peak Reduction"].toString(), "55.00");
    EXPECT_EQ (report["settings"]["Mix"].toString(), "50.00 %");
    // No loudness target was given, so none is reported.
    EXPECT_TRUE (report["loudnessTarget"].isVoid()) << json.loadFileAsString();
    const auto& entry = report["files"][0];
    EXPECT_EQ (entry["output"].toString(), out.getChildFile ("song.wav").getFullPathName());
    EXPECT_GT ((double) entry["averageReductionDb"], 0.5);
    // The deepest reduction can never be less than the average.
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
    // One render with one worker and one with two, into separate folders.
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
        // The outputs must be byte-identical, so no result may depend on which worker took a file
        // or in what order.
        EXPECT_TRUE (a == b) << in.name << " differs between --jobs 1 and --jobs 2";
    }
}

TEST_F (RenderTest, BadInputIsNamedAndTheOtherFilesStillRender)
{
    const double rate = 48000.0;
    const auto good = file ("good.wav");
    // good.wav comes first in every run, so each case shows whether a failure elsewhere stops it.
    writeAudio (good, FileFormat::wav, makeMaterial (2, 4800, rate), rate, 24);

    const struct
    {
        const char* name;
        std::function<juce::StringArray (RenderTest&)> prepare; // inputs and extra options
        // 1 where one file failed and the others rendered. 2 where the run refused before
        // rendering anything.
        int exitCode;
        const char* message;
        const char* limitBlocks; // file size limit for the run, or empty
        bool goodRendered;
    } cases[] = {
        { "missing file", [] (RenderTest& t) { return juce::StringArray { t.file ("gone.wav").getFullPathName() }; },
          1, "gone.wav: No such file or directory", "", true },
        { "corrupt file", [] (RenderTest& t)
          {
              // A RIFF/WAVE start with nothing after it that describes audio.
              t.file ("noise.wav").replaceWithText ("RIFF1234WAVEjunk and more junk, no audio");
              return juce::StringArray { t.file ("noise.wav").getFullPathName() };
          },
          1, "noise.wav: not an audio file tovo-render can read", "", true },
        { "unsupported format", [] (RenderTest& t)
          {
              t.file ("notes.txt").replaceWithText ("words");
              return juce::StringArray { t.file ("notes.txt").getFullPathName() };
          },
          1, "notes.txt: unsupported format", "", true },
        { "zero length", [] (RenderTest& t)
          {
              // A WAV with a valid header and no frames.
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
              // 96000 stereo 24-bit frames are 576000 bytes, beyond 200 blocks of 512 (102400
              // bytes). good.wav's 4800 frames, 28800 bytes, still fit.
              writeAudio (t.file ("long.wav"), FileFormat::wav, makeMaterial (2, 96000, 48000.0), 48000.0, 24);
              return juce::StringArray { t.file ("long.wav").getFullPathName() };
          },
          1, "long.wav: cannot write", "200", true },
        { "full disk while keeping the processed signal for delivery", [] (RenderTest& t)
          {
              // With a loudness target, the message must name the processed signal kept beside the
              // output.
              writeAudio (t.file ("long.wav"), FileFormat::wav, makeMaterial (2, 96000, 48000.0), 48000.0, 16);
              return juce::StringArray { t.file ("long.wav").getFullPathName(), "--loudness", "podcast" };
          },
          1, "long.wav: cannot write the processed signal beside ", "200", true },
        { "preset to save exists", [] (RenderTest& t)
          {
              t.file ("p.tovo").replaceWithText ("kept");
              return juce::StringArray { "--save-preset", t.file ("p.tovo").getFullPathName() };
          },
          2, "p.tovo exists (--overwrite replaces it)", "", false },
        { "output exists", [] (RenderTest& t)
          {
              t.out.createDirectory();
              // A file under kept.wav's output name already exists, and the input kept.wav is a
              // copy of good.wav.
              t.out.getChildFile ("kept.wav").replaceWithText ("precious");
              t.file ("good.wav").copyFileTo (t.file ("kept.wav"));
              return juce::StringArray { t.file ("kept.wav").getFullPathName() };
          },
          1, "kept.wav exists (--overwrite replaces it)", "", true },
        { "symlink loop", [] (RenderTest& t)
          {
              // A link that points at itself, so following it never ends.
              t.file ("loop.wav").createSymbolicLink (t.file ("loop.wav"), true);
              return juce::StringArray { t.file ("loop.wav").getFullPathName() };
          },
          1, "loop.wav: Too many levels of symbolic links", "", true },
        { "report in a missing folder", [] (RenderTest& t)
          {
              return juce::StringArray { "--json", t.file ("missing").getChildFile ("r.json").getFullPathName() };
          },
          2, "/missing: No such file or directory", "", false },
        { "report where no file can be made", [] (RenderTest&) { return juce::StringArray { "--json", "/proc/version", "--overwrite" }; },
          2, "--json /proc/version: cannot create files in /proc", "", false },
        { "output is the input", [] (RenderTest& t)
          {
              // The test's own folder, where good.wav itself lies.
              return juce::StringArray { "-o", t.folder.getFullPathName() };
          },
          1, "good.wav: the output would replace the input", "", false },
        { "output folder unwritable", [] (RenderTest& t)
          {
              t.file ("plain").replaceWithText ("a file, not a folder");
              // A path below a plain file, which cannot be made as a folder.
              return juce::StringArray { "-o", t.file ("plain").getChildFile ("sub").getFullPathName() };
          },
          1, "cannot create the output folder", "", false },
        { "rejected preset", [] (RenderTest& t)
          {
              // Well-formed XML, but of a kind the preset loader rejects.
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
        // Each case starts with no out folder.
        out.deleteRecursively();
        juce::StringArray args { good.getFullPathName(), "-o", out.getFullPathName() };
        args.addArray (c.prepare (*this));
        const auto result = run (args, c.limitBlocks);

        EXPECT_EQ (result.exitCode, c.exitCode) << result.output;
        EXPECT_TRUE (result.output.contains (c.message)) << "expected \"" << c.message << "\" in:\n" << result.output;
        EXPECT_EQ (outputNames().count ("good.wav"), c.goodRendered ? 1u : 0u) << result.output;
        // Only good.wav, or the kept.wav that was already there, may be under out.
        for (const auto& name : outputNames())
            EXPECT_TRUE (name == "good.wav" || name == "kept.wav") << "left behind: " << name;
        // No temporary may be left anywhere in the test's folder.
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
    // Thirty seconds of stereo at 48 kHz, long enough for the render to be caught in the middle.
    writeAudio (file ("long.wav"), FileFormat::wav, makeMaterial (2, 48000 * 30, 48000.0), 48000.0, 24);

    // Ctrl-C at each moment.
    for (const auto& c : stopCases)
    {
        SCOPED_TRACE (c.options);
        out.deleteRecursively();
        const auto output = stopRender (c, "INT", "echo \"exit $?\"");

        EXPECT_TRUE (output.contains ("long.wav: interrupted")) << output;
        // 130 is 128 plus SIGINT's 2, as the status wait reports.
        EXPECT_TRUE (output.contains ("exit 130")) << output;
        // Not even a temporary is left under out.
        EXPECT_EQ (out.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no).size(), 0) << output;
    }
}

TEST_F (RenderTest, TwoInputsThatWouldWriteOneFileAreRefusedButPicturesNeverCostARender)
{
    writeAudio (file ("take.wav"), FileFormat::wav, makeMaterial (1, 2400, 48000.0), 48000.0, 16);
    writeAudio (file ("take.flac"), FileFormat::flac, makeMaterial (1, 2400, 48000.0), 48000.0, 16);
    // take.flac first, take.wav second. Both share the base name take.
    const juce::StringArray both { file ("take.flac").getFullPathName(), file ("take.wav").getFullPathName(), "-o", out.getFullPathName(), "-q" };

    // One audio name for two inputs: the second is refused, the first rendered.
    {
        auto args = both;
        // With --format wav both would write out/take.wav. The first listed, take.flac, renders
        // and the second fails.
        args.addArray ({ "--format", "wav" });
        const auto result = run (args);
        EXPECT_EQ (result.exitCode, 1);
        EXPECT_TRUE (result.output.contains ("/out/take.wav is also written for")) << result.output;
        EXPECT_EQ (outputNames(), (std::set<juce::String> { "take.wav" }));
    }
    // One picture name for two inputs: both rendered, each picture named after its output.
    {
        out.deleteRecursively();
        auto args = both;
        args.add ("--plot");
        const auto result = run (args);
        EXPECT_EQ (result.exitCode, 0) << result.output;
        // take.png would be one name for two outputs, so each picture takes its output's full
        // name.
        EXPECT_EQ (outputNames(), (std::set<juce::String> { "take.wav", "take.flac", "take.wav.png", "take.flac.png" }));
    }
    // An output that is another input of the same run.
    {
        out.deleteRecursively();
        out.createDirectory();
        // A copy of take.wav at out/take.wav, also given as the second input. Rendering the first
        // input would write over it.
        file ("take.wav").copyFileTo (out.getChildFile ("take.wav"));
        const auto result = run ({ file ("take.wav").getFullPathName(), out.getChildFile ("take.wav").getFullPathName(),
                                   "-o", out.getFullPathName(), "--overwrite", "-q" });
        EXPECT_EQ (result.exitCode, 1);
        EXPECT_TRUE (result.output.contains ("/out/take.wav would replace another input")) << result.output;
    }
}

TEST_F (RenderTest, APictureThatCannotBeWrittenIsAWarningOnARenderedFile)
{
    writeAudio (file ("talk.wav"), FileFormat::wav, makeMaterial (1, 4800, 48000.0), 48000.0, 16);
    // A folder sits where talk.png would go, so the picture cannot be written.
    out.getChildFile ("talk.png").createDirectory();
    const auto json = file ("report.json");
    const auto result = run ({ file ("talk.wav").getFullPathName(), "-o", out.getFullPathName(), "--plot", "--json", json.getFullPathName() });
    EXPECT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (result.output.contains ("1 of 1 files rendered (1 with warnings)")) << result.output;
    EXPECT_TRUE (result.output.contains ("warning: no picture: ")) << result.output;
    EXPECT_EQ (readAudio (out.getChildFile ("talk.wav")).buffer.getNumSamples(), 4800);
    const auto entry = juce::JSON::parse (json)["files"][0];
    EXPECT_EQ (entry["status"].toString(), "rendered");
    EXPECT_TRUE (entry["warnings"][0].toString().startsWith ("no picture: ")) << json.loadFileAsString();
}

TEST_F (RenderTest, OverwriteReplacesAnExistingOutput)
{
    const auto input = file ("again.wav");
    writeAudio (input, FileFormat::wav, makeMaterial (1, 4800, 48000.0), 48000.0, 16);
    out.createDirectory();
    out.getChildFile ("again.wav").replaceWithText ("old");
    ::chmod (out.getChildFile ("again.wav").getFullPathName().toRawUTF8(), 0640);
    const auto result = run ({ input.getFullPathName(), "-o", out.getFullPathName(), "--overwrite", "-q" });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_EQ (readAudio (out.getChildFile ("again.wav")).buffer.getNumSamples(), 4800);
    struct stat info {};
    ::stat (out.getChildFile ("again.wav").getFullPathName().toRawUTF8(), &info);
    EXPECT_EQ (info.st_mode & 0777, 0640u) << "the replaced file's permissions are lost";
}

TEST_F (RenderTest, FoldersAreExpandedAndSubfoldersKeptWithRecursion)
{
    const auto in = file ("in");
    in.getChildFile ("sub").createDirectory();
    writeAudio (in.getChildFile ("top.wav"), FileFormat::wav, makeMaterial (1, 2400, 48000.0), 48000.0, 16);
    writeAudio (in.getChildFile ("sub/deep.flac"), FileFormat::flac, makeMaterial (1, 2400, 48000.0), 48000.0, 16);
    in.getChildFile ("readme.txt").replaceWithText ("not audio");

    // Without -r only top.wav renders. The subfolder is not entered, and readme.txt is skipped as
    // not audio.
    ASSERT_EQ (run ({ in.getFullPathName(), "-o", out.getFullPathName(), "-q" }).exitCode, 0);
    EXPECT_EQ (outputNames(), (std::set<juce::String> { "top.wav" }));

    // Two workers create the nested output folders at once: neither may fail
    // on a folder the other has just made. Repeated, as the race is narrow.
    for (int attempt = 0; attempt < 10; ++attempt)
    {
        out.deleteRecursively();
        const auto result = run ({ in.getFullPathName(), "-r", "--jobs", "2", "-o", out.getFullPathName(), "-q" });
        ASSERT_EQ (result.exitCode, 0) << result.output;
        // The subfolder layout is kept under out.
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
    EXPECT_TRUE (loud.output.contains ("Peak in    out")) << loud.output;
    EXPECT_TRUE (loud.output.contains ("Settings: Input=0.00 dB, Peak Reduction=25.00, ")) << loud.output;
    EXPECT_TRUE (loud.output.contains (" Mix=100.00 %, ")) << loud.output;
    EXPECT_TRUE (loud.output.contains ("LUFS  LRA LU    dBTP   M max   S max")) << loud.output;
    EXPECT_FALSE (loud.output.contains ("Delivery")) << loud.output;
    // Output here goes to a pipe, so there must be no carriage-return progress updates.
    EXPECT_FALSE (loud.output.contains ("\r")) << "terminal codes in plain output";

    const auto quiet = run ({ input.getFullPathName(), "-o", out.getFullPathName(), "--overwrite", "--quiet" });
    ASSERT_EQ (quiet.exitCode, 0) << quiet.output;
    // --quiet prints nothing at all, not even the summary.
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
    // Every third pixel in each direction, about 160000 samples. More than 50 distinct colours
    // shows that something was drawn.
    for (int y = 0; y < image.getHeight(); y += 3)
        for (int x = 0; x < image.getWidth(); x += 3)
            colours.insert (image.getPixelAt (x, y).getARGB());
    EXPECT_GT (colours.size(), 50u) << "the picture is nearly blank";
}

//==============================================================================
namespace
{
// Empty when the file cannot be read.
juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

juce::int64 framesOf (const juce::File& folder, const juce::String& name)
{
    // soxi -s prints the count of samples per channel, that is frames. The name is single-quoted
    // for the shell.
    return shell (folder, "soxi -s '" + name + "'").output.trim().getLargeIntValue();
}

} // namespace

TEST_F (RenderTest, HostileInputsRenderWhatIsThereOrFailWithTheReason)
{
    // Three seconds of stereo noise from sox, then each case made from it.
    ASSERT_EQ (shell (folder, "mkdir in && sox -R -n -r 48000 -b 16 -c 2 tone.wav synth 3 pinknoise vol 0.4 "
                              "&& sox tone.wav tone.aiff && sox tone.wav -b 24 tone.flac").exitCode, 0);
    // Keeps the first `fraction` of the file's bytes, taken as a whole percentage in shell
    // arithmetic.
    const auto cut = [] (const char* from, const char* to, double fraction)
    {
        return juce::String ("n=$(stat -c %s ") + from + "); head -c $((n * " + juce::String ((int) (fraction * 100)) + " / 100)) "
             + from + " > 'in/" + to + "'";
    };
    // Writes printf's reading of $2 into in/$1 at byte offset $3, overwriting in place without
    // truncating. Each use first sets those three with set --.
    const juce::String patch32 = "printf \"$2\" | dd of=\"in/$1\" bs=1 seek=$3 conv=notrunc status=none";

    enum Outcome { whole, warned, failed };
    const struct
    {
        const char* name;
        juce::String make;     // a shell command that writes in/NAME
        Outcome outcome;
        const char* message;   // in the warning or the error
        bool framesAsFfmpeg;   // the output as long as ffmpeg reads the input
    } cases[] = {
        { "cut-30.wav", cut ("tone.wav", "cut-30.wav", 0.3), warned, "the header promises 144000 samples, the file holds", true },
        { "cut-71.wav", cut ("tone.wav", "cut-71.wav", 0.71), warned, "the header promises 144000 samples, the file holds", true },
        { "cut-50.aiff", cut ("tone.aiff", "cut-50.aiff", 0.5), warned, "the header promises 144000 samples, the file holds", true },
        { "cut-50.flac", cut ("tone.flac", "cut-50.flac", 0.5), warned, "the header promises 144000 samples, the file holds", false },
        { "streamed.wav", "ffmpeg -v quiet -i tone.wav -f wav - > in/streamed.wav", warned,
          "the header gives no length (written as a stream): 144000 samples read", true },
        { "unfinished.wav", "cp tone.wav in/unfinished.wav && set -- unfinished.wav '\\0\\0\\0\\0' 4 && " + patch32
                            + " && set -- unfinished.wav '\\0\\0\\0\\0' 40 && " + patch32,
          warned, "the header says 0 samples (its writer never finished it): 144000 samples read", true },
        { "huge-size.wav", "cp tone.wav in/huge-size.wav && set -- huge-size.wav '\\360\\377\\377\\377' 40 && " + patch32,
          warned, "the header promises 1073741820 samples, the file holds 144000", true },
        { "thirteen-bits.wav", "cp tone.wav in/thirteen-bits.wav && set -- thirteen-bits.wav '\\015\\0' 34 && " + patch32,
          whole, "", true },
        { "zzuf.flac", "zzuf -s 5 -r 0.0005 < tone.flac > in/zzuf.flac", failed, "not an audio file tovo-render can read", false },
        { "flipped.flac", "zzuf -s 3 -r 0.0001 -b 20000- < tone.flac > in/flipped.flac", failed,
          "a frame's checksum does not match (damaged audio data)", false },
        { "pipe.wav", "mkfifo in/pipe.wav", failed, "not a regular file (a FIFO)", false },
        { "folder.wav", "mkdir in/folder.wav && cp tone.wav in/folder.wav/inside.wav", whole, "", true },
        { "caf\xc3\xa9.wav", "cp tone.wav \"in/$(printf 'caf\\351.wav')\"", whole, "", true },
    };
    // Three seconds at 48 kHz is 144000 frames, the count each warning quotes. The patches write
    // at offsets 4, 34 and 40 of tone.wav's header.
    for (const auto& c : cases)
        ASSERT_EQ (shell (folder, c.make).exitCode, 0) << c.name;
    // The md5 of every input, sorted, so a change to any byte of any input shows.
    const auto checksums = [this] { return shell (folder, "find in -type f -exec md5sum {} + | sort").output; };
    const auto before = checksums();

    // One run over the folder, with the recursion that also takes folder.wav.
    const auto json = file ("report.json");
    // -r also reaches folder.wav/inside.wav.
    const auto result = run ({ "-r", file ("in").getFullPathName(), "-o", out.getFullPathName(), "--json", json.getFullPathName() });
    // Exit 1, as some inputs fail while the others render.
    EXPECT_EQ (result.exitCode, 1) << result.output;
    EXPECT_EQ (checksums(), before) << "an input was changed";
    const auto report = juce::JSON::parse (json);
    ASSERT_TRUE (report.isObject()) << json.loadFileAsString();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The accented name is made on disk through a printf octal escape. The report names it
        // with \xe9, and the folder.wav case by the file inside it.
        const juce::String name = juce::String::fromUTF8 (c.name) == "caf\xc3\xa9.wav" ? "caf\\xe9.wav"
                                : juce::String (c.name) == "folder.wav" ? "folder.wav/inside.wav" : juce::String (c.name);
        juce::var entry;
        // Finds the report entry whose input ends in in/<name>. A later match replaces an earlier
        // one.
        for (int i = 0; i < report["files"].size(); ++i)
            if (report["files"][i]["input"].toString().endsWith ("in/" + name))
                entry = report["files"][i];
        ASSERT_TRUE (entry.isObject()) << "not in the report: " << name << "\n" << json.loadFileAsString();
        EXPECT_EQ (entry["status"].toString(), c.outcome == failed ? "failed" : "rendered") << result.output;
        if (c.outcome == failed)
        {
            EXPECT_TRUE (entry["error"].toString().contains (c.message)) << entry["error"].toString();
            // The console line is the name, a colon and the same error text as the report's.
            EXPECT_TRUE (result.output.contains (name + ": " + entry["error"].toString())) << result.output;
            continue;
        }
        const auto warnings = entry["warnings"];
        EXPECT_EQ (warnings.size(), c.outcome == warned ? 1 : 0) << json.loadFileAsString();
        if (c.outcome == warned)
        {
            EXPECT_TRUE (warnings[0].toString().contains (c.message)) << warnings[0].toString();
            EXPECT_TRUE (result.output.contains ("warning: " + file ("in").getFileName() + "/" + name)
                         || result.output.contains (name)) << result.output;
        }
        // A shell expression giving the output's name with the raw byte in it.
        const auto outputName = name == "caf\\xe9.wav" ? juce::String ("$(printf 'out/caf\\351.wav')") : "out/" + name;
        const auto frames = shell (folder, "soxi -s \"" + outputName + "\"").output.trim().getLargeIntValue();
        if (c.framesAsFfmpeg)
        {
            const auto inputName = name == "caf\\xe9.wav" ? juce::String ("$(printf 'in/caf\\351.wav')") : "in/" + name;
            // ffmpeg decodes what it can and downmixes to mono 16-bit. Half the byte count is the
            // frame count.
            const auto expected = shell (folder, "ffmpeg -v quiet -i \"" + inputName + "\" -f s16le -ac 1 - | wc -c").output.trim().getLargeIntValue() / 2;
            EXPECT_EQ (frames, expected) << "the output is not as long as what the input holds";
        }
        else
        {
            // The count the warning names.
            EXPECT_EQ (juce::String (frames), warnings[0].toString().fromLastOccurrenceOf ("holds ", false, false).upToFirstOccurrenceOf (" ", false, false));
            EXPECT_LT (frames, 144000);
        }
        // Never silence presented as audio: the last tenth holds sound.
        const auto level = shell (folder, "sox \"" + outputName + "\" -n trim " + juce::String (frames * 9 / 10) + "s stat 2>&1 | grep 'RMS     amplitude'").output;
        EXPECT_GT (level.fromLastOccurrenceOf (":", false, false).trim().getDoubleValue(), 0.01) << level;
    }
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*.part"))
        ADD_FAILURE() << "temporary file left: " << f.getFullPathName();
}

TEST_F (RenderTest, AFullDiskAtAnyPointOfTheWriteLeavesNoFile)
{
    // Eight seconds of mono noise, 384000 frames, in three formats.
    ASSERT_EQ (shell (folder, "sox -R -n -r 48000 -b 16 -c 1 speech.wav synth 8 pinknoise vol 0.3 && sox speech.wav speech.aiff "
                              "&& sox speech.wav speech.flac").exitCode, 0);
    for (const char* name : { "speech.wav", "speech.aiff", "speech.flac" })
    {
        // The whole output's size, then limits in its header, its middle and its last block.
        out.deleteRecursively();
        ASSERT_EQ (run ({ file (name).getFullPathName(), "-o", out.getFullPathName(), "-q" }).exitCode, 0);
        // The full output's size in 512-byte blocks. The limits then fall at one block, half the
        // file, and one block short of the whole.
        const auto blocks = (int) (out.getChildFile (name).getSize() / 512);
        for (int limit : { 1, blocks / 2, blocks - 1 })
        {
            SCOPED_TRACE (juce::String (name) + ", limit " + juce::String (limit) + " blocks of " + juce::String (blocks));
            out.deleteRecursively();
            const auto result = run ({ file (name).getFullPathName(), "-o", out.getFullPathName(), "-q" }, juce::String (limit));
            EXPECT_EQ (result.exitCode, 1) << result.output;
            EXPECT_TRUE (result.output.contains (juce::String (name) + ": cannot write ")) << result.output;
            // "File too large" is the system's message when the size limit stops a write.
            EXPECT_TRUE (result.output.contains ("File too large")) << result.output;
            EXPECT_TRUE (outputNames().empty()) << "left behind: " << *outputNames().begin();
        }
    }
}

TEST_F (RenderTest, AKilledRunsTemporaryIsRemovedByTheNextRun)
{
    writeAudio (file ("long.wav"), FileFormat::wav, makeMaterial (2, 48000 * 30, 48000.0), 48000.0, 24);
    // With a loudness target, killed in its delivery pass: the output's
    // temporary is all it leaves, never the spool.
    for (const auto& c : stopCases)
    {
        SCOPED_TRACE (c.options);
        out.deleteRecursively();
        // SIGKILL cannot be caught, so the run gets no chance to clean up. ls -A out shows what it
        // left.
        const auto left = stopRender (c, "KILL", "ls -A out");
        ASSERT_TRUE (left.contains (".long.wav.tovo-") && left.contains (".part")) << "nothing was left to clean up: " << left;
        // A single ".tovo-" means one leftover file: the spool has no name to leave behind.
        EXPECT_EQ (left.indexOf (".tovo-"), left.lastIndexOf (".tovo-")) << "more than one file left: " << left;

        auto args = juce::StringArray { file ("long.wav").getFullPathName(), "-o", out.getFullPathName(), "-q" };
        args.addTokens (c.options, " ", "");
        args.removeEmptyStrings();
        const auto result = run (args);
        EXPECT_EQ (result.exitCode, 0) << result.output;
        EXPECT_EQ (outputNames(), (std::set<juce::String> { "long.wav" }));
        // No hidden file is left in out, so the next run removed the stale temporary.
        EXPECT_EQ (out.findChildFiles (juce::File::findFiles, false, ".*").size(), 0) << "the stale temporary is still there";
    }
}

TEST_F (RenderTest, AStopTakesNoNewFileAndSaysWhatWasNotStarted)
{
    const auto in = file ("in");
    in.createDirectory();
    // Four 20-second stereo files, so with one worker the stop arrives while the first is
    // rendering.
    for (const char* name : { "a.wav", "b.wav", "c.wav", "d.wav" })
        writeAudio (in.getChildFile (name), FileFormat::wav, makeMaterial (2, 48000 * 20, 48000.0), 48000.0, 24);
    // The input is given relative to the folder, which is why messages say in/a.wav.
    const auto script = "\"$0\" in -o out --jobs 1 & pid=$!; tries=0; "
                        "while [ -z \"$(ls -A out 2>/dev/null)\" ] && [ $tries -lt 2000 ]; do sleep 0.01; tries=$((tries+1)); done; "
                        "kill -TERM $pid; wait $pid; echo \"exit $?\"";
    juce::ChildProcess child;
    ASSERT_TRUE (child.start (juce::StringArray { "/bin/sh", "-c", "cd \"$1\" || exit 1; " + juce::String (script), program.getFullPathName(), folder.getFullPathName() },
                              juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    const auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);
    EXPECT_TRUE (output.contains ("in/a.wav: interrupted")) << output;
    EXPECT_TRUE (output.contains ("interrupted: 3 files not started")) << output;
    EXPECT_FALSE (output.contains ("b.wav: interrupted")) << output;
    // The same 130 status as after Ctrl-C.
    EXPECT_TRUE (output.contains ("exit 130")) << output;
    EXPECT_TRUE (outputNames().empty()) << *outputNames().begin();
}

TEST_F (RenderTest, ARerunWithSkipExistingRendersOnlyWhatIsMissing)
{
    const auto in = file ("in");
    in.createDirectory();
    writeAudio (in.getChildFile ("a.wav"), FileFormat::wav, makeMaterial (1, 4800, 48000.0), 48000.0, 16);
    // The first run renders a.wav only. b.wav is added afterwards.
    ASSERT_EQ (run ({ in.getFullPathName(), "-o", out.getFullPathName(), "-q" }).exitCode, 0);
    const auto firstBytes = bytesOf (out.getChildFile ("a.wav"));
    writeAudio (in.getChildFile ("b.wav"), FileFormat::wav, makeMaterial (1, 4800, 48000.0), 48000.0, 16);

    const auto json = file ("again.json");
    const auto result = run ({ in.getFullPathName(), "-o", out.getFullPathName(), "--skip-existing", "--json", json.getFullPathName() });
    EXPECT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (result.output.contains ("skipped: " + in.getChildFile ("a.wav").getFullPathName() + ": "
                                         + out.getChildFile ("a.wav").getFullPathName() + " exists")) << result.output;
    EXPECT_TRUE (result.output.contains ("1 of 2 files rendered, 1 skipped")) << result.output;
    EXPECT_FALSE (result.output.contains ("failed")) << result.output;
    // The skipped file's bytes are exactly those of the first run.
    EXPECT_TRUE (bytesOf (out.getChildFile ("a.wav")) == firstBytes) << "a skipped file was written";
    EXPECT_EQ (outputNames(), (std::set<juce::String> { "a.wav", "b.wav" }));
    const auto files = juce::JSON::parse (json)["files"];
    EXPECT_EQ (files[0]["status"].toString(), "skipped");
    EXPECT_EQ (files[1]["status"].toString(), "rendered");

    // Without it the finished file is a failure, as before.
    const auto plain = run ({ in.getFullPathName(), "-o", out.getFullPathName(), "-q" });
    // Without --skip-existing, an existing output is a failure and the exit status is 1.
    EXPECT_EQ (plain.exitCode, 1);
    EXPECT_TRUE (plain.output.contains ("a.wav exists (--overwrite replaces it)")) << plain.output;
}

TEST_F (RenderTest, RunsAtOnceNeverReplaceEachOthersFile)
{
    writeAudio (file ("take.wav"), FileFormat::wav, makeMaterial (2, 48000 * 3, 48000.0), 48000.0, 24);
    // Four identical runs at once. The escaped \$ keeps $? for the shell that GNU parallel starts
    // for each run.
    const auto result = shell (folder, "parallel --will-cite -j 4 \"'" + program.getFullPathName() + "' take.wav -o out -q; echo status \\$?\" ::: 1 2 3 4");
    // Exactly one "status 0": its first and last positions coincide.
    EXPECT_EQ (result.output.indexOf ("status 0"), result.output.lastIndexOf ("status 0")) << "more than one run wrote the file:\n" << result.output;
    EXPECT_TRUE (result.output.contains ("status 0")) << result.output;
    int refused = 0;
    // Counts the refusals by searching again just after each hit.
    for (int at = result.output.indexOf ("take.wav exists (--overwrite replaces it)"); at >= 0;
         at = result.output.indexOf (at + 1, "take.wav exists (--overwrite replaces it)"))
        ++refused;
    EXPECT_EQ (refused, 3) << result.output;
    EXPECT_EQ (outputNames(), (std::set<juce::String> { "take.wav" }));
    EXPECT_EQ (readAudio (out.getChildFile ("take.wav")).buffer.getNumSamples(), 48000 * 3);
}

TEST_F (RenderTest, ReportedFiguresAreThoseOfTheWrittenFile)
{
    // A loud tone pushed 12 dB into 16 bits: the output clips, and the
    // report says what the file holds, as sox and libebur128 read it.
    ASSERT_EQ (shell (folder, "sox -R -n -r 48000 -b 24 -c 2 loud.wav synth 4 sine 220 vol 0.9").exitCode, 0);
    const auto json = file ("r.json");
    // Input raised 12 dB, about ×4, with no reduction, into 16 bits. The 0.9 sine then clips.
    const auto result = run ({ file ("loud.wav").getFullPathName(), "-o", out.getFullPathName(), "--bits", "16", "--set", "Input=12",
                               "--set", "Mix=100", "--set", "Peak Reduction=0", "--json", json.getFullPathName(), "-q" });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    const auto entry = juce::JSON::parse (json)["files"][0];

    // Takes a value from sox's stat output and turns the linear amplitude into dB as 20 log10.
    const auto statOf = [this] (const juce::String& name, const char* line)
    {
        const auto text = shell (folder, "sox '" + name + "' -n stat 2>&1 | grep '" + line + "'").output;
        return 20.0 * std::log10 (text.fromLastOccurrenceOf (":", false, false).trim().getDoubleValue());
    };
    EXPECT_NEAR ((double) entry["peakOutDbfs"], statOf ("out/loud.wav", "Maximum amplitude"), 0.01);
    // Clipped integer output cannot go past full scale.
    EXPECT_LE ((double) entry["peakOutDbfs"], 0.0);
    EXPECT_NEAR ((double) entry["rmsOutDbfs"], statOf ("out/loud.wav", "RMS     amplitude"), 0.01);
    EXPECT_NEAR ((double) entry["peakInDbfs"], statOf ("loud.wav", "Maximum amplitude"), 0.01);
    EXPECT_NEAR ((double) entry["rmsInDbfs"], statOf ("loud.wav", "RMS     amplitude"), 0.01);
    EXPECT_GT ((int) entry["clippedSamples"], 0);
    const auto lufsOf = [this] (const juce::String& name)
    {
        // The integrated value follows "I:" on the line after ffmpeg's "Integrated loudness"
        // heading.
        const auto text = shell (folder, "ffmpeg -nostats -i '" + name + "' -af ebur128 -f null - 2>&1 | grep -A1 'Integrated loudness' | tail -1").output;
        return text.fromFirstOccurrenceOf ("I:", false, false).trim().getDoubleValue();
    };
    EXPECT_NEAR ((double) entry["loudnessOutLufs"], lufsOf ("out/loud.wav"), 0.1);
    EXPECT_NEAR ((double) entry["loudnessInLufs"], lufsOf ("loud.wav"), 0.1);
}

TEST_F (RenderTest, BypassIsReportedAsNoReduction)
{
    writeAudio (file ("a.wav"), FileFormat::wav, makeMaterial (2, 48000, 48000.0), 48000.0, 32);
    const auto json = file ("r.json");
    // Peak Reduction 90 would reduce a great deal, so the zero figures below must come from the
    // bypass.
    const auto result = run ({ file ("a.wav").getFullPathName(), "-o", out.getFullPathName(), "--set", "Bypass=On", "--set", "Peak Reduction=90",
                               "--json", json.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (result.output.contains ("note: bypassed")) << result.output;
    const auto entry = juce::JSON::parse (json)["files"][0];
    EXPECT_TRUE ((bool) entry["bypassed"]);
    EXPECT_EQ ((double) entry["averageReductionDb"], 0.0);
    EXPECT_EQ ((double) entry["deepestReductionDb"], 0.0);
}

TEST_F (RenderTest, MetadataIsCarriedAsFarAsTheFormatHoldsIt)
{
    // A broadcast WAV written by ffmpeg (bext, LIST/INFO), an iXML chunk
    // added after its audio, and a FLAC tagged by metaflac.
    ASSERT_EQ (shell (folder, "ffmpeg -v quiet -f lavfi -i sine=f=440:d=2 -ar 48000 -c:a pcm_s24le -write_bext 1 "
                              "-metadata description='Scene 4 take 2' -metadata originator='Field Recorder' "
                              "-metadata time_reference=172800000 -metadata title=Interview -metadata artist=Vantrel bwf.wav "
                              "&& sox bwf.wav tagged.flac && metaflac --remove-all-tags --set-tag=TITLE=Song --set-tag=ARTIST=Band tagged.flac").exitCode, 0);
    {
        juce::MemoryBlock bytes;
        file ("bwf.wav").loadFileAsData (bytes);
        const juce::String ixml ("<BWFXML><PROJECT>Tovo</PROJECT></BWFXML>");
        // An iXML chunk: id, size as a four-byte little-endian integer, then the 40 bytes of text.
        // An even size needs no pad byte.
        juce::MemoryOutputStream chunk;
        chunk.write ("iXML", 4);
        chunk.writeInt ((int) ixml.length());
        chunk.write (ixml.toRawUTF8(), (size_t) ixml.length());
        bytes.append (chunk.getData(), chunk.getDataSize());
        // The RIFF size at offset 4 counts everything after its own 8 bytes. copyFrom writes the
        // value's bytes in the machine's byte order.
        const auto riffSize = (juce::uint32) bytes.getSize() - 8;
        bytes.copyFrom (&riffSize, 4, 4);
        file ("bwf.wav").replaceWithData (bytes.getData(), bytes.getSize());
    }
    const auto tags = [this] (const juce::String& name)
    {
        // ffprobe prints the format's tags as TAG:key=value lines.
        return shell (folder, "ffprobe -v error -show_entries format_tags -of default=noprint_wrappers=1 '" + name + "'").output;
    };
    ASSERT_EQ (run ({ file ("bwf.wav").getFullPathName(), file ("tagged.flac").getFullPathName(), "-o", out.getFullPathName(), "-q" }).exitCode, 0);
    const auto wav = tags ("out/bwf.wav");
    // ffmpeg reads the bext description back as comment and the originator as encoded_by.
    for (const char* tag : { "TAG:comment=Scene 4 take 2", "TAG:encoded_by=Field Recorder", "TAG:time_reference=172800000",
                             "TAG:title=Interview", "TAG:artist=Vantrel" })
        EXPECT_TRUE (wav.contains (tag)) << "missing " << tag << " in\n" << wav;
    const auto written = bytesOf (out.getChildFile ("bwf.wav"));
    EXPECT_NE (std::string (static_cast<const char*> (written.getData()), written.getSize()).find ("iXML(\0\0\0<BWFXML><PROJECT>Tovo</PROJECT></BWFXML>"),
               std::string::npos) << "the iXML chunk is lost";
    // Compared in upper case, so the case of the field names does not matter.
    const auto flac = shell (folder, "metaflac --export-tags-to=- out/tagged.flac").output.toUpperCase();
    EXPECT_TRUE (flac.contains ("TITLE=SONG") && flac.contains ("ARTIST=BAND")) << flac;

    // Into other formats: the tags travel, what the format cannot hold is named.
    out.deleteRecursively();
    const auto changed = run ({ file ("bwf.wav").getFullPathName(), "-o", out.getFullPathName(), "--format", "flac" });
    EXPECT_EQ (changed.exitCode, 0) << changed.output;
    EXPECT_TRUE (changed.output.contains ("the input's bext (broadcast) and iXML metadata is not carried: flac files cannot hold it")) << changed.output;
    const auto asFlac = shell (folder, "metaflac --export-tags-to=- out/bwf.flac").output;
    EXPECT_TRUE (asFlac.contains ("title=Interview") && asFlac.contains ("artist=Vantrel")) << asFlac;
    ASSERT_EQ (run ({ file ("tagged.flac").getFullPathName(), "-o", out.getFullPathName(), "--format", "aiff", "-q" }).exitCode, 0);
    const auto aiff = tags ("out/tagged.aiff");
    // In AIFF the artist reads back as author.
    EXPECT_TRUE (aiff.contains ("TAG:title=Song") && aiff.contains ("TAG:author=Band")) << aiff;
}

TEST_F (RenderTest, DitherIsSeededByTheOutputsName)
{
    writeAudio (file ("a.wav"), FileFormat::wav, makeMaterial (1, 4800, 48000.0), 48000.0, 32);
    // b.wav is a copy of a.wav: the same samples under a different name.
    file ("a.wav").copyFileTo (file ("b.wav"));
    for (const char* target : { "one", "two" })
        ASSERT_EQ (run ({ file ("a.wav").getFullPathName(), file ("b.wav").getFullPathName(), "-o", folder.getChildFile (target).getFullPathName(),
                          "--bits", "16", "-q" }).exitCode, 0);
    const auto bytes = [this] (const char* name) { return bytesOf (folder.getChildFile (name)); };
    EXPECT_FALSE (bytes ("one/a.wav") == bytes ("one/b.wav")) << "two stems carry the same dither";
    // The dither depends on the output's name and nothing else, so the same name rendered in
    // another run gives the same bytes.
    EXPECT_TRUE (bytes ("one/a.wav") == bytes ("two/a.wav")) << "the same name rendered twice differs";
}

TEST_F (RenderTest, AnOutputFolderInsideAnInputFolderIsNeverAnInput)
{
    const auto nest = file ("nest");
    nest.getChildFile ("sub").createDirectory();
    writeAudio (nest.getChildFile ("a.wav"), FileFormat::wav, makeMaterial (1, 2400, 48000.0), 48000.0, 16);
    writeAudio (nest.getChildFile ("sub/b.wav"), FileFormat::wav, makeMaterial (1, 2400, 48000.0), 48000.0, 16);
    for (int pass = 0; pass < 2; ++pass)
    {
        // The output folder, levelled, lies inside the input folder with -r on. The second pass
        // must skip both files and note the folder, never take its outputs as new inputs.
        const auto result = run ({ "-r", nest.getFullPathName(), "-o", nest.getChildFile ("levelled").getFullPathName(), "--skip-existing" });
        EXPECT_EQ (result.exitCode, 0) << result.output;
        EXPECT_TRUE (result.output.contains (pass == 0 ? "2 of 2 files rendered" : "0 of 2 files rendered, 2 skipped")) << result.output;
        if (pass == 1)
        {
            EXPECT_TRUE (result.output.contains ("note: " + nest.getFullPathName() + ": not rendered: the output folder")) << result.output;
        }
    }
    // No levelled folder was made inside levelled.
    EXPECT_FALSE (nest.getChildFile ("levelled/levelled").exists());
}

TEST_F (RenderTest, TheReportGoesToStandardOutputWithADash)
{
    writeAudio (file ("a.wav"), FileFormat::wav, makeMaterial (1, 2400, 48000.0), 48000.0, 16);
    juce::ChildProcess child;
    ASSERT_TRUE (child.start (juce::StringArray { program.getFullPathName(), file ("a.wav").getFullPathName(), "-o", out.getFullPathName(), "--json", "-" },
                              juce::ChildProcess::wantStdOut));
    const auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);
    EXPECT_EQ (child.getExitCode(), 0u);
    EXPECT_EQ (juce::JSON::parse (output)["files"][0]["status"].toString(), "rendered") << output;
    // "-" is never taken as a file name.
    EXPECT_FALSE (file ("-").exists());
}

TEST_F (RenderTest, OtherReadersTakeEveryOutputWithoutAComplaint)
{
    writeAudio (file ("a.wav"), FileFormat::wav, makeMaterial (2, 4800, 48000.0), 48000.0, 24);
    const struct
    {
        const char* format;
        const char* bits;
        const char* soxEncoding;
    } cases[] = { { "wav", "32", "32-bit Floating Point PCM" }, { "wav", "8", "8-bit Unsigned Integer PCM" },
                  { "aiff", "32", "32-bit Floating Point PCM" }, { "aiff", "8", "8-bit Signed Integer PCM" },
                  { "flac", "8", "8-bit FLAC" }, { "flac", "24", "24-bit FLAC" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.format) + " " + c.bits);
        out.deleteRecursively();
        ASSERT_EQ (run ({ file ("a.wav").getFullPathName(), "-o", out.getFullPathName(), "--format", c.format, "--bits", c.bits, "-q" }).exitCode, 0);
        const auto name = "out/a." + juce::String (c.format);
        // With -V2, sox prints any warning with WARN. soxi names the encoding.
        const auto check = shell (folder, "sox -V2 '" + name + "' -n 2>&1; soxi '" + name + "'");
        EXPECT_FALSE (check.output.contains ("WARN")) << check.output;
        EXPECT_TRUE (check.output.contains (c.soxEncoding)) << check.output;
        // 4800 frames in every case, as the input held.
        EXPECT_EQ (framesOf (folder, name), 4800);
    }
}

//==============================================================================
namespace
{
using testsignals::Reference;

// Copies each channel of a test signal into a JUCE buffer.
juce::AudioBuffer<float> bufferOf (const testsignals::Audio& audio)
{
    juce::AudioBuffer<float> buffer (audio.channelCount(), (int) audio.frames());
    for (int c = 0; c < audio.channelCount(); ++c)
        buffer.copyFrom (c, 0, audio.channels[(size_t) c].data(), (int) audio.frames());
    return buffer;
}

// The reverse: a JUCE buffer's channels as a test signal at `rate`.
testsignals::Audio audioOf (const juce::AudioBuffer<float>& buffer, double rate)
{
    testsignals::Audio audio { rate, {} };
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        audio.channels.emplace_back (buffer.getReadPointer (c), buffer.getReadPointer (c) + buffer.getNumSamples());
    return audio;
}

// The report's analyser over a file as JUCE's reader reads it.
tovorender::deliver::LoudnessSummary analysed (const Audio& audio)
{
    tovorender::deliver::LoudnessAnalyser analyser (audio.buffer.getNumChannels(), audio.rate, { true, 10 });
    analyser.add (audio.buffer.getArrayOfReadPointers(), audio.buffer.getNumSamples());
    return analyser.summary();
}

// The figures a report gives for one side of a file against libebur128's
// reading of that file: integrated, momentary and short-term within the
// JSON's rounding, the range within 0.1 LU, the true peak within 0.2 dB.
void expectFiguresOf (const juce::var& entry, const char* side, const Reference& file, const juce::String& name)
{
    // With side "Out", key ("loudness", "Lufs") gives "loudnessOutLufs".
    const auto key = [side] (const char* before, const char* after) { return juce::String (before) + side + after; };
    // 0.011 allows for the JSON's two-decimal rounding.
    EXPECT_NEAR ((double) entry[key ("loudness", "Lufs").toRawUTF8()], file.integrated, 0.011) << name << " " << side;
    EXPECT_NEAR ((double) entry[key ("momentaryMax", "Lufs").toRawUTF8()], file.momentaryMax, 0.011) << name << " " << side;
    EXPECT_NEAR ((double) entry[key ("shortTermMax", "Lufs").toRawUTF8()], file.shortTermMax, 0.011) << name << " " << side;
    EXPECT_NEAR ((double) entry[key ("loudnessRange", "Lu").toRawUTF8()], file.range, 0.1) << name << " " << side;
    EXPECT_NEAR ((double) entry[key ("truePeak", "Dbtp").toRawUTF8()], file.truePeakDbtp, 0.2) << name << " " << side;
}

// Where the output lines up best with `reference`, within +-8 frames.
int bestLag (const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& reference)
{
    int best = 0;
    double bestSum = -1.0;
    for (int lag = -8; lag <= 8; ++lag)
    {
        double sum = 0.0;
        // Sums output[i] × reference[i - lag] over channel 0. Starting at 8 and stopping 8 before
        // the end keeps i - lag inside the buffer for every lag. The largest sum wins, and a tie
        // keeps the earlier lag.
        for (int i = 8; i < output.getNumSamples() - 8; ++i)
            sum += (double) output.getSample (0, i) * reference.getSample (0, i - lag);
        if (sum > bestSum)
            bestSum = sum, best = lag;
    }
    return best;
}
} // namespace

TEST_F (RenderTest, DeliveryMeetsTheTargetUnderTheCeilingAsLibebur128ReadsTheFile)
{
    // Speech- and music-like material, mono and stereo, at three rates: one
    // that needs 20 dB and more, one that must come down, into integer and
    // float files. Each output read back by JUCE's reader and measured by
    // the report's analyser and by libebur128.
    const struct
    {
        const char* name;
        std::function<testsignals::Audio()> make;
        juce::StringArray options;
        double lufs, dbtp;
        FileFormat format;
        int bits;
        double gainAtLeast, gainAtMost;
    } cases[] = {
        { "quiet speech-like, 20 dB up", [] { return testsignals::speechLike (44100.0, 1, 20.0, -26.0, 31); }, { "--loudness", "ebu" },
          -23.0, -1.0, FileFormat::wav, 24, 20.0, 30.0 },
        { "speech-like to a podcast", [] { return testsignals::speechLike (48000.0, 2, 20.0, -10.0, 32); }, { "--loudness", "podcast" },
          -16.0, -1.0, FileFormat::flac, 16, -20.0, 20.0 },
        { "loud music-like, down", [] { return testsignals::musicLike (96000.0, 2, 12.0, 2.0, 33); }, { "--loudness", "ebu" },
          -23.0, -1.0, FileFormat::wav, 32, -20.0, -3.0 },
        { "quiet music-like, up", [] { return testsignals::musicLike (48000.0, 1, 12.0, -30.0, 34); }, { "--loudness", "atsc" },
          -24.0, -2.0, FileFormat::aiff, 24, 0.0, 30.0 },
        { "speech-like to a number under a lower ceiling", [] { return testsignals::speechLike (96000.0, 2, 15.0, -24.0, 35); },
          { "--loudness", "-18", "--true-peak", "-3" }, -18.0, -3.0, FileFormat::wav, 24, 0.0, 30.0 },
    };
    // The largest disagreement between the two true-peak meters, printed after all cases.
    double widest = 0.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto material = c.make();
        // The input is named "in" plus the case's extension. --overwrite lets each case reuse out.
        const auto input = file (juce::String ("in") + tovorender::extensionOf (c.format));
        writeAudio (input, c.format, bufferOf (material), material.rate, c.bits);
        const auto json = file ("r.json");
        auto args = juce::StringArray { input.getFullPathName(), "-o", out.getFullPathName(), "--overwrite", "-q", "--json",
                                        json.getFullPathName() };
        args.addArray (c.options);
        const auto result = run (args);
        ASSERT_EQ (result.exitCode, 0) << result.output;
        const auto entry = juce::JSON::parse (json)["files"][0];
        EXPECT_EQ (entry["warnings"].size(), 0) << json.loadFileAsString();

        const auto written = readAudio (out.getChildFile (input.getFileName()));
        const auto source = readAudio (input);
        // Delivery keeps the input's length.
        ASSERT_EQ (written.buffer.getNumSamples(), source.buffer.getNumSamples()) << "as long as the input";
        EXPECT_EQ (written.bits, c.bits);
        const auto mine = analysed (written);
        const auto theirs = testsignals::reference (audioOf (written.buffer, written.rate));
        // Both meters must put the output within 0.1 LU of the target. The true peak must be at or
        // under the ceiling by ours, and within 0.1 dB over it by libebur128.
        EXPECT_NEAR (mine.integratedLufs, c.lufs, 0.1);
        EXPECT_NEAR (theirs.integrated, c.lufs, 0.1);
        EXPECT_LE (mine.truePeakDbtp, c.dbtp);
        EXPECT_LE (theirs.truePeakDbtp, c.dbtp + 0.1);
        widest = std::max (widest, std::abs (mine.truePeakDbtp - theirs.truePeakDbtp));

        // The report describes the files.
        expectFiguresOf (entry, "Out", theirs, c.name);
        expectFiguresOf (entry, "In", testsignals::reference (audioOf (source.buffer, source.rate)), c.name);
        const auto delivery = entry["delivery"];
        EXPECT_GE ((double) delivery["gainDb"], c.gainAtLeast) << json.loadFileAsString();
        EXPECT_LE ((double) delivery["gainDb"], c.gainAtMost) << json.loadFileAsString();
        EXPECT_GE ((int) delivery["passes"], 1);

        // Aligned with the processed signal: the limiter's delay is taken out.
        TovoProcessor reference;
        // Lag 0 against the processed signal, so the limiter's delay has been taken out.
        EXPECT_EQ (bestLag (written.buffer, processInMemory (reference, source.buffer, source.rate)), 0);

        // One row of figures per case, for reading in the test log.
        std::printf ("%-48s in %6.2f LUFS | gain %+6.2f dB, limiting %5.2f dB on %5.2f %%, %d passes | out %6.2f / %6.2f LUFS, "
                     "%6.2f / %6.2f dBTP (ours / libebur128)\n",
                     c.name, (double) entry["loudnessInLufs"], (double) delivery["gainDb"], (double) delivery["deepestLimitingDb"],
                     (double) delivery["limitedPercent"], (int) delivery["passes"], mine.integratedLufs, theirs.integrated,
                     mine.truePeakDbtp, theirs.truePeakDbtp);
    }
    std::printf ("The two true-peak meters differ by up to %.3f dB on the delivered files\n", widest);
}

TEST_F (RenderTest, DeliveredIntegerFilesAreTheKeptPassDitheredOnce)
{
    // Several passes, then 16 bits: the words are the float delivery's
    // samples through one quantiser seeded from the name, as if only the
    // kept pass had run; and the word length changes nothing before that.
    const auto material = testsignals::speechLike (48000.0, 2, 8.0, -10.0, 61);
    writeAudio (file ("talk.wav"), FileFormat::wav, bufferOf (material), 48000.0, 24);
    const auto json = file ("r.json");
    // The same render twice, once to float and once to 16 bits. The report left in r.json is the
    // 16-bit one's.
    for (const auto& [target, bits] : { std::pair<const char*, const char*> { "float", "32" }, { "words", "16" } })
        ASSERT_EQ (run ({ file ("talk.wav").getFullPathName(), "-o", file (target).getFullPathName(), "--bits", bits, "--loudness", "podcast",
                          "-q", "--json", json.getFullPathName(), "--overwrite" }).exitCode, 0);
    // More than one pass, so any dither applied in an earlier pass would show.
    ASSERT_GT ((int) juce::JSON::parse (json)["files"][0]["delivery"]["passes"], 1) << json.loadFileAsString();

    const auto delivered = readAudio (file ("float/talk.wav")).buffer;
    const auto words = readAudio (file ("words/talk.wav")).buffer;
    ASSERT_EQ (delivered.getNumSamples(), words.getNumSamples());
    // One quantiser per channel (index 0 and 1), both seeded from the output's name.
    std::vector<tovorender::Quantiser> quantisers { { 16, 0, tovorender::ditherSeed ("talk.wav") }, { 16, 1, tovorender::ditherSeed ("talk.wav") } };
    std::int64_t differing = 0;
    for (int i = 0; i < delivered.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            differing += (float) quantisers[(size_t) ch].next (delivered.getSample (ch, i)) / 2147483648.0f != words.getSample (ch, i) ? 1 : 0;
    EXPECT_EQ (differing, 0);
}

TEST_F (RenderTest, WhereTheCeilingIsNeverReachedTheOutputIsTheProcessedSignalTimesOneGainBitForBit)
{
    const struct
    {
        const char* name;
        testsignals::Audio material;
        const char* target;
    } cases[] = {
        { "speech-like, up", testsignals::speechLike (48000.0, 2, 8.0, -40.0, 41), "-30" },
        { "music-like, down", testsignals::musicLike (44100.0, 1, 8.0, -3.0, 42), "-33" },
    };
    // Targets of -30 and -33 LUFS leave the peaks well under the ceiling, so the limiter should
    // never act.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto input = file ("quiet.wav");
        writeAudio (input, FileFormat::wav, bufferOf (c.material), c.material.rate, 32);
        const auto json = file ("r.json");
        const auto result = run ({ input.getFullPathName(), "-o", out.getFullPathName(), "--overwrite", "-q", "--loudness", c.target,
                                   "--json", json.getFullPathName() });
        ASSERT_EQ (result.exitCode, 0) << result.output;
        const auto delivery = juce::JSON::parse (json)["files"][0]["delivery"];
        // Zero limiting: the ceiling was never reached.
        EXPECT_EQ ((double) delivery["deepestLimitingDb"], 0.0) << json.loadFileAsString();
        EXPECT_EQ ((double) delivery["limitedPercent"], 0.0);

        TovoProcessor reference;
        const auto expected = processInMemory (reference, readAudio (input).buffer, c.material.rate);
        const auto written = readAudio (out.getChildFile ("quiet.wav")).buffer;
        ASSERT_EQ (written.getNumSamples(), expected.getNumSamples());

        // The one float gain that gives every sample: from the loudest, then
        // its neighbours, as the product may round either way.
        int loudest = 0;
        for (int i = 0; i < expected.getNumSamples(); ++i)
            if (std::abs (expected.getSample (0, i)) > std::abs (expected.getSample (0, loudest)))
                loudest = i;
        // Starts from the ratio at the loudest sample, where rounding matters least. It steps 8
        // floats down, then tries 16 consecutive floats upward and keeps the one that matches the
        // most samples.
        float gain = written.getSample (0, loudest) / expected.getSample (0, loudest);
        for (int step = 0; step < 8; ++step)
            gain = std::nextafter (gain, 0.0f);
        std::int64_t best = -1;
        float bestGain = gain;
        for (int step = 0; step < 16; ++step, gain = std::nextafter (gain, 100.0f))
        {
            std::int64_t same = 0;
            for (int ch = 0; ch < expected.getNumChannels(); ++ch)
                for (int i = 0; i < expected.getNumSamples(); ++i)
                    same += written.getSample (ch, i) == expected.getSample (ch, i) * gain ? 1 : 0;
            if (same > best)
                best = same, bestGain = gain;
        }
        EXPECT_EQ (best, (std::int64_t) expected.getNumChannels() * expected.getNumSamples()) << "samples other than input x gain";
        // Within 0.006 dB of the report's gain, allowing for its rounding.
        EXPECT_NEAR (20.0 * std::log10 ((double) bestGain), (double) delivery["gainDb"], 0.006);
        // Over 3 dB, so a gain of 1 could not pass.
        EXPECT_GT (std::abs ((double) delivery["gainDb"]), 3.0) << "a gain that shows";
    }
}

TEST_F (RenderTest, ShortSilentAndQuietFilesGetNoGainAWarningAndTheCeiling)
{
    const struct
    {
        const char* name;
        testsignals::Audio material;
    } cases[] = {
        { "silence", testsignals::fill (48000.0, 2, 3.0, [] (double) { return 0.0; }) },
        { "a 200 ms burst over the ceiling", testsignals::fill (48000.0, 2, 0.2, [] (double t) { return 1.2 * std::sin (testsignals::twoPi * 3000.0 * t); }) },
        { "five frames", testsignals::fill (44100.0, 1, 5.0 / 44100.0, [] (double) { return 0.99; }) },
        { "under the absolute gate", testsignals::fill (96000.0, 1, 5.0, [] (double t) { return 2e-4 * std::sin (testsignals::twoPi * 1000.0 * t); }) },
    };
    // Silence, 0.2 s, five frames, and a tone at 2e-4 (about -74 dBFS): none gives an integrated
    // loudness. The 1.2 burst must still come out under the ceiling.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto input = file ("short.wav");
        writeAudio (input, FileFormat::wav, bufferOf (c.material), c.material.rate, 32);
        const auto json = file ("r.json");
        const auto result = run ({ input.getFullPathName(), "-o", out.getFullPathName(), "--overwrite", "--loudness", "podcast",
                                   "--json", json.getFullPathName() });
        EXPECT_EQ (result.exitCode, 0) << result.output;
        EXPECT_TRUE (result.output.contains ("1 of 1 files rendered (1 with warnings)")) << result.output;
        EXPECT_TRUE (result.output.contains ("warning: no integrated loudness to bring to -16.0 LUFS")) << result.output;
        const auto entry = juce::JSON::parse (json)["files"][0];
        EXPECT_EQ (entry["status"].toString(), "rendered");
        EXPECT_TRUE (entry["warnings"][0].toString().startsWith ("no integrated loudness")) << json.loadFileAsString();
        // No gain and a single pass, yet the ceiling still applies.
        EXPECT_EQ ((double) entry["delivery"]["gainDb"], 0.0);
        EXPECT_EQ ((int) entry["delivery"]["passes"], 1);
        const auto written = readAudio (out.getChildFile ("short.wav"));
        EXPECT_EQ (written.buffer.getNumSamples(), (int) c.material.frames());
        EXPECT_LE (analysed (written).truePeakDbtp, -1.0);
    }
}

//==============================================================================
TEST_F (RenderTest, ThreeShardsWithGnuParallelWriteWhatOneRunWritesAndARerunFinishesAShard)
{
    // Seven files in three formats, one in a subfolder, delivered to a
    // target with dither: every byte must match.
    const auto in = file ("in");
    in.getChildFile ("sub").createDirectory();
    const char* names[] = { "a.wav", "b.flac", "c.aiff", "d.wav", "e.wav", "sub/f.flac", "sub/g.wav" };
    // Seeds 50 to 56. 1 + seed % 2 alternates between mono and stereo files.
    int seed = 50;
    for (const auto* name : names)
    {
        const juce::File target = in.getChildFile (name);
        const auto format = *tovorender::formatFromExtension (target.getFileExtension().toStdString());
        writeAudio (target, format, bufferOf (testsignals::speechLike (44100.0, 1 + seed % 2, 1.5, -20.0, (unsigned) seed)), 44100.0, 24);
        ++seed;
    }
    const juce::String options = " -r --bits 16 --loudness podcast -q";
    const auto prog = "'" + program.getFullPathName() + "'";
    ASSERT_EQ (shell (folder, prog + " in -o one" + options).exitCode, 0);
    // GNU parallel runs shards 1/3, 2/3 and 3/3 at once into one folder.
    const auto sharded = shell (folder, "parallel --will-cite -j 3 \"" + prog + " in -o three" + options + " --shard {}/3\" ::: 1 2 3");
    ASSERT_EQ (sharded.exitCode, 0) << sharded.output;
    const auto listing = [this] (const char* where) { return shell (folder, juce::String ("cd ") + where + " && find . -type f | sort").output; };
    EXPECT_EQ (listing ("three"), listing ("one"));
    // diff -r succeeds, and echo prints "same", only when both trees match byte for byte.
    EXPECT_EQ (shell (folder, "diff -r one three && echo same").output.trim(), "same");

    // What each shard writes, as --dry-run lists it: disjoint, all together
    // the whole list.
    std::map<juce::String, int> shardOf;
    for (int shard = 1; shard <= 3; ++shard)
    {
        const auto listed = shell (folder, prog + " in -o three -r --dry-run --shard " + juce::String (shard) + "/3");
        EXPECT_EQ (listed.exitCode, 0) << listed.output;
        for (const auto& line : juce::StringArray::fromLines (listed.output))
            if (line.contains (" -> "))
                shardOf[line.fromFirstOccurrenceOf (" -> three/", false, false)] += shard * 10 + 1;
        EXPECT_TRUE (listed.output.contains ("note: shard " + juce::String (shard) + " of 3: ")) << listed.output;
    }
    // All seven names are listed.
    ASSERT_EQ (shardOf.size(), std::size (names));
    for (const auto& [name, marks] : shardOf)
        EXPECT_EQ (marks % 10, 1) << name << " is in more than one shard";

    // A file of shard 2 and one of shard 3 lost: shard 2 run again finishes
    // its own and no other.
    juce::String ofTwo, ofThree;
    for (const auto& [name, marks] : shardOf)
    {
        if (marks / 10 == 2 && ofTwo.isEmpty())
            ofTwo = name;
        if (marks / 10 == 3 && ofThree.isEmpty())
            ofThree = name;
    }
    ASSERT_TRUE (ofTwo.isNotEmpty() && ofThree.isNotEmpty());
    folder.getChildFile ("three/" + ofTwo).deleteFile();
    folder.getChildFile ("three/" + ofThree).deleteFile();
    // No -q, so the summary prints. Only shard 2's lost file is rendered again.
    const auto rerun = shell (folder, prog + " in -o three -r --bits 16 --loudness podcast --skip-existing --shard 2/3");
    EXPECT_EQ (rerun.exitCode, 0) << rerun.output;
    EXPECT_TRUE (rerun.output.contains ("1 of ")) << rerun.output;
    EXPECT_TRUE (folder.getChildFile ("three/" + ofTwo).existsAsFile());
    EXPECT_FALSE (folder.getChildFile ("three/" + ofThree).exists()) << "shard 2 wrote another shard's file";
    // The re-rendered file matches the single run's bytes.
    EXPECT_TRUE (bytesOf (folder.getChildFile ("three/" + ofTwo)) == bytesOf (folder.getChildFile ("one/" + ofTwo)));
}

TEST_F (RenderTest, InputPathsFromStandardInputByLineOrNulSeparated)
{
    const auto material = makeMaterial (1, 2400, 48000.0);
    for (const char* name : { "a.wav", "b c.wav" })
        writeAudio (file (name), FileFormat::wav, material, 48000.0, 16);
    ASSERT_EQ (shell (folder, "mkdir in && cp a.wav \"$(printf 'in/new\\nline.wav')\" && cp a.wav in/plain.wav").exitCode, 0);
    const auto prog = "'" + program.getFullPathName() + "'";

    // "-" reads paths from stdin, one per line. The blank line is skipped, and plain.wav comes
    // from the command line.
    const auto byLine = shell (folder, "printf 'a.wav\\n\\nb c.wav\\n' | " + prog + " - in/plain.wav -o lines -q; echo \"exit $?\"");
    EXPECT_TRUE (byLine.output.contains ("exit 0")) << byLine.output;
    EXPECT_EQ (shell (folder, "ls lines").output, "a.wav\nb c.wav\nplain.wav\n");

    // A name with a line break in it comes through whole.
    const auto byNul = shell (folder, "find in -name '*.wav' -print0 | " + prog + " -0 - -o nul -q; echo \"exit $?\"; ls nul | od -c | head -3");
    EXPECT_TRUE (byNul.output.contains ("exit 0")) << byNul.output;
    EXPECT_TRUE (byNul.output.contains ("n   e   w  \\n   l   i   n   e   .   w   a   v")) << byNul.output;
    EXPECT_EQ (shell (folder, "ls nul | wc -l").output.trim(), "3") << "the name was split";

    // With no paths the exit status is 2, and no output folder is made.
    const auto empty = shell (folder, prog + " - -o none < /dev/null; echo \"exit $?\"");
    EXPECT_TRUE (empty.output.contains ("no input paths on standard input")) << empty.output;
    EXPECT_TRUE (empty.output.contains ("exit 2")) << empty.output;
    EXPECT_FALSE (file ("none").exists());
}

TEST_F (RenderTest, ADryRunListsEachInputAndItsOutputAndWritesNothing)
{
    const auto in = file ("in");
    in.getChildFile ("sub").createDirectory();
    const auto material = makeMaterial (2, 4800, 48000.0);
    writeAudio (in.getChildFile ("a.wav"), FileFormat::wav, material, 48000.0, 24);
    writeAudio (in.getChildFile ("sub/b.flac"), FileFormat::flac, material, 48000.0, 24);
    file ("done").createDirectory();
    writeAudio (file ("done/a_lev.wav"), FileFormat::wav, material, 48000.0, 24);
    // Every path with its size and modification time, so any write shows.
    const auto snapshot = [this] { return shell (folder, "find . -printf '%p %s %T@\\n' | sort").output; };
    const auto before = snapshot();
    const auto prog = "'" + program.getFullPathName() + "'";

    // Outputs are listed with their pictures. A missing input gets its error, and the exit status
    // is 1.
    const auto planned = shell (folder, prog + " in -r gone.wav -o new/deep --suffix _lev --plot --loudness podcast --dry-run; echo \"exit $?\"");
    EXPECT_EQ (planned.output, "in/a.wav -> new/deep/a_lev.wav, new/deep/a_lev.png\n"
                               "in/sub/b.flac -> new/deep/sub/b_lev.flac, new/deep/sub/b_lev.png\n"
                               "gone.wav: No such file or directory\n"
                               "exit 1\n");
    const auto skipping = shell (folder, prog + " in/a.wav -o done --suffix _lev --skip-existing --dry-run; echo \"exit $?\"");
    // An output that exists is marked skipped, and the exit status is 0.
    EXPECT_EQ (skipping.output, "in/a.wav -> done/a_lev.wav (exists: skipped)\nexit 0\n");
    EXPECT_EQ (snapshot(), before) << "a dry run wrote something";
}

TEST_F (RenderTest, ASavedPresetLoadsInTheProcessorAndGivesTheSameOutput)
{
    const double rate = 48000.0;
    const auto input = file ("take.wav");
    writeAudio (input, FileFormat::wav, makeMaterial (2, 24000, rate), rate, 32);
    const auto preset = file ("Saved.tovo");
    const auto result = run ({ input.getFullPathName(), "-o", out.getFullPathName(), "-q", "--set", "Peak Reduction=70", "--set", "Mode=Limit",
                               "--set", "Mix=50%", "--set", "Input=3", "--save-preset", preset.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    juce::MemoryBlock state;
    ASSERT_TRUE (preset.loadFileAsData (state));
    TovoProcessor loaded;
    ASSERT_TRUE (loaded.restoreState (state.getData(), (int) state.getSize()));
    // Mix=50% is stored as 50.00.
    EXPECT_EQ (loaded.parameters.getParameter ("mix")->getCurrentValueAsText(), "50.00");
    const auto expected = processInMemory (loaded, readAudio (input).buffer, rate);
    const auto written = readAudio (out.getChildFile ("take.wav"));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            ASSERT_EQ (written.buffer.getSample (ch, i), expected.getSample (ch, i)) << "channel " << ch << " frame " << i;

    // The preset through --preset: the same bytes.
    ASSERT_EQ (run ({ input.getFullPathName(), "-o", file ("again").getFullPathName(), "-q", "--preset", preset.getFullPathName() }).exitCode, 0);
    // Loading the preset through --preset gives the same output bytes.
    EXPECT_TRUE (bytesOf (file ("again/take.wav")) == bytesOf (out.getChildFile ("take.wav")));

    // A preset alone; one that exists is kept unless --overwrite.
    const auto kept = run ({ "--set", "Mix=25%", "--save-preset", preset.getFullPathName() });
    // Exit 2, and the existing preset is kept unchanged.
    EXPECT_EQ (kept.exitCode, 2);
    EXPECT_TRUE (kept.output.contains ("Saved.tovo exists (--overwrite replaces it)")) << kept.output;
    EXPECT_TRUE (bytesOf (preset) == state);
    const auto alone = run ({ "--set", "Mix=25%", "--save-preset", preset.getFullPathName(), "--overwrite" });
    EXPECT_EQ (alone.exitCode, 0) << alone.output;
    const auto alsoSaved = bytesOf (preset);
    TovoProcessor fresh;
    ASSERT_TRUE (fresh.restoreState (alsoSaved.getData(), (int) alsoSaved.getSize()));
    EXPECT_EQ (fresh.parameters.getParameter ("mix")->getCurrentValueAsText(), "25.00");
    // Not set by any option, so it keeps its default of 25.
    EXPECT_EQ (fresh.parameters.getParameter ("reduction")->getCurrentValueAsText(), "25.00") << "a default";
}

TEST_F (RenderTest, FolderInputsGoUnderTheirNamesAndOneNameTwiceIsRefused)
{
    const auto material = makeMaterial (1, 2400, 48000.0);
    for (const char* name : { "day1/take.wav", "day2/room/take.wav", "old/day1/x.wav" })
    {
        file (name).getParentDirectory().createDirectory();
        writeAudio (file (name), FileFormat::wav, material, 48000.0, 16);
    }
    // Two folders with -r: each goes under its own name, and room is kept inside day2.
    const auto both = run ({ file ("day1").getFullPathName(), file ("day2").getFullPathName(), "-r", "-o", out.getFullPathName(), "--suffix", "_lev", "-q" });
    EXPECT_EQ (both.exitCode, 0) << both.output;
    EXPECT_EQ (outputNames(), (std::set<juce::String> { "day1/take_lev.wav", "day2/room/take_lev.wav" }));

    out.deleteRecursively();
    // day1 and old/day1 share a name, so the run refuses before rendering and never creates out.
    const auto clash = run ({ file ("day1").getFullPathName(), file ("old/day1").getFullPathName(), "-o", out.getFullPathName() });
    EXPECT_EQ (clash.exitCode, 2);
    EXPECT_TRUE (clash.output.contains ("two folder inputs share the name day1")) << clash.output;
    EXPECT_TRUE (clash.output.contains ("Nothing was rendered.")) << clash.output;
    EXPECT_FALSE (out.exists());
}

TEST_F (RenderTest, VersionNamesTheEnginesInstructionSetAndLibsndfile)
{
    const auto result = run ({ "--version" });
    EXPECT_EQ (result.exitCode, 0);
    const auto lines = juce::StringArray::fromLines (result.output.trim());
    ASSERT_EQ (lines.size(), 3) << result.output;
    EXPECT_TRUE (lines[0].startsWith ("tovo-render ") && lines[0].containsAnyOf ("0123456789")) << result.output;
    // Exactly one of four instruction-set engines is named.
    EXPECT_TRUE (juce::StringArray ({ "engine: plain instruction set", "engine: sse2 instruction set", "engine: avx2 instruction set",
                                      "engine: avx512 instruction set" }).contains (lines[1])) << result.output;
    // The libsndfile version string as linked into this test.
    EXPECT_EQ (lines[2], sf_version_string()) << result.output;
}

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    // JUCE's runtime must be up before any processor or reader is made.
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    return RUN_ALL_TESTS();
}
