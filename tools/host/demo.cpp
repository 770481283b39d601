// tovo-demo: runs a WAV file through the Tovo VST3 bundle with JUCE's VST3
// hosting, as a host would, and writes the result next to the input.
//
//   tovo-demo [--bundle <Tovo.vst3>] [--set <parameter>=<text>]... [input.wav] [output.wav]
//
// Without an input file it first writes a few seconds of generated material
// to tovo-demo-input.wav in the current folder. The bundle defaults to the
// one installed for the user (~/.vst3/Tovo.vst3). Parameters are named as the
// host shows them and set by their value text, e.g. --set "Peak Reduction=40".

#include "HostSupport.h"

#include <cmath>
#include <iostream>
#include <vector>

namespace
{
// Any existing file is deleted first, because a JUCE FileOutputStream opened on an existing file
// writes at its end.
bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned int) buffer.getNumChannels(), 24, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

struct Levels
{
    float peak = 0.0f;
    double rms = 0.0;
};

// peak is the largest magnitude over all channels. rms is taken over every sample of every channel
// together, and an empty buffer gives 0.
Levels levelsOf (const juce::AudioBuffer<float>& buffer)
{
    Levels levels;
    double sum = 0.0;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        levels.peak = std::max (levels.peak, buffer.getMagnitude (c, 0, buffer.getNumSamples()));
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            sum += (double) buffer.getSample (c, i) * buffer.getSample (c, i);
    }
    const auto count = (double) buffer.getNumChannels() * buffer.getNumSamples();
    levels.rms = count > 0 ? std::sqrt (sum / count) : 0.0;
    return levels;
}

juce::String dbfs (double amplitude)
{
    // Example: 0.5 gives "-6.0 dBFS". Zero or less cannot take a logarithm and reads "-inf dBFS".
    return amplitude > 0.0 ? juce::String (20.0 * std::log10 (amplitude), 1) + " dBFS" : juce::String ("-inf dBFS");
}

// The level difference between output and time-aligned input over 50 ms
// windows where the input is above -40 dBFS: the gain the plug-in applied.
struct GainStats
{
    double averageDb = 0.0, deepestDb = 0.0;
    int windows = 0;
};

GainStats gainStats (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, double rate)
{
    GainStats stats;
    // 2400 samples at 48 kHz. A trailing part shorter than one window is skipped.
    const int window = (int) (0.05 * rate);
    double total = 0.0;
    for (int start = 0; start + window <= in.getNumSamples(); start += window)
    {
        double inSum = 0.0, outSum = 0.0;
        for (int c = 0; c < in.getNumChannels(); ++c)
            for (int i = start; i < start + window; ++i)
            {
                inSum += (double) in.getSample (c, i) * in.getSample (c, i);
                outSum += (double) out.getSample (c, i) * out.getSample (c, i);
            }
        // Both sums are divided by the input's channel count, because output has the same channel
        // count as input.
        const double inRms = std::sqrt (inSum / window / in.getNumChannels());
        const double outRms = std::sqrt (outSum / window / in.getNumChannels());
        // An RMS of 0.01 is -40 dBFS, so quieter input windows are skipped. A silent output window
        // would make the logarithm infinite.
        if (inRms < 0.01 || outRms <= 0.0)
            continue;
        // Example: input RMS 0.5 and output RMS 0.25 give -6.0 dB. deepestDb keeps the most
        // negative window.
        const double db = 20.0 * std::log10 (outRms / inRms);
        total += db;
        stats.deepestDb = stats.windows == 0 ? db : std::min (stats.deepestDb, db);
        ++stats.windows;
    }
    stats.averageDb = stats.windows > 0 ? total / stats.windows : 0.0;
    return stats;
}

// Prints the message to stderr and returns exit status 1 for main to return.
int fail (const juce::String& message)
{
    std::cerr << "tovo-demo: " << message << "\n";
    return 1;
}
} // namespace

int main (int argc, char** argv)
{
    // Makes this thread the JUCE message thread, which the hosting calls in HostSupport require.
    juce::ScopedJuceInitialiser_GUI juceRuntime;

    juce::File bundle = tovohost::userBundle();
    juce::StringArray settings, files;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg = juce::String::fromUTF8 (argv[i]);
        // --bundle and --set take the following argument. Given last with no value, they fall
        // through to the usage branch and exit with 2.
        if ((arg == "--bundle" || arg == "--set") && i + 1 < argc)
        {
            const auto value = juce::String::fromUTF8 (argv[++i]);
            if (arg == "--bundle")
                bundle = juce::File::getCurrentWorkingDirectory().getChildFile (value);
            else
                settings.add (value);
        }
        else if (arg == "--help" || arg == "-h" || arg.startsWith ("--"))
        {
            std::cout << "usage: tovo-demo [--bundle <Tovo.vst3>] [--set <parameter>=<text>]... [input.wav] [output.wav]\n";
            // Exit status 0 for -h or any option starting with "--h", and 2 for any other option
            // the tool does not recognise.
            return arg.startsWith ("--h") || arg == "-h" ? 0 : 2;
        }
        else
            files.add (arg);
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // Relative paths resolve against the current folder. By default the output sits beside the
    // input as "<name>-tovo.wav", e.g. song.wav gives song-tovo.wav.
    juce::File inputFile = files.size() > 0 ? cwd.getChildFile (files[0]) : cwd.getChildFile ("tovo-demo-input.wav");
    const juce::File outputFile = files.size() > 1
        ? cwd.getChildFile (files[1])
        : inputFile.getSiblingFile (inputFile.getFileNameWithoutExtension() + "-tovo.wav");

    // With no file arguments, 6 s of generated material at 48 kHz is first written to the default
    // input path, then read back like any other input.
    if (files.isEmpty())
    {
        const double rate = 48000.0;
        if (! writeWav (inputFile, tovohost::makeMaterial (rate, 6.0), rate))
            return fail ("cannot write " + inputFile.getFullPathName());
        std::cout << "Generated 6 s of test material: " << inputFile.getFullPathName() << "\n";
    }

    // Read the input.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (inputFile));
    if (reader == nullptr)
        return fail ("cannot read " + inputFile.getFullPathName() + " as audio");
    const double rate = reader->sampleRate;
    const int frames = (int) reader->lengthInSamples;
    const int fileChannels = (int) reader->numChannels;
    // At most two channels are processed; a file with more channels contributes only its first
    // two.
    const int channels = juce::jmin (fileChannels, 2);
    juce::AudioBuffer<float> input (channels, frames);
    // The left channel is always read, and the right only when the buffer has two channels.
    reader->read (&input, 0, frames, 0, true, channels > 1);

    // Load the plug-in the way a host does.
    juce::String error;
    juce::PluginDescription description;
    if (! tovohost::describe (bundle, description, error))
        return fail (error);
    constexpr int blockSize = 512;
    auto plugin = tovohost::load (bundle, rate, blockSize, error);
    if (plugin == nullptr)
        return fail ("cannot load " + bundle.getFullPathName() + ": " + error);

    // load prepared the plug-in with its default layout, so it is released before a mono layout is
    // requested, then prepared again.
    if (channels == 1)
    {
        plugin->releaseResources();
        const auto mono = juce::AudioChannelSet::mono();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (mono);
        layout.outputBuses.add (mono);
        if (! plugin->setBusesLayout (layout))
            return fail ("the plug-in refused a mono layout");
        plugin->prepareToPlay (rate, blockSize);
    }

    for (const auto& setting : settings)
    {
        // The text before the first '=' is the parameter name and the rest is the value text, e.g.
        // "Peak Reduction=40" gives "Peak Reduction" and "40". Names match without case, and if
        // several parameters match, the last one is used.
        const auto name = setting.upToFirstOccurrenceOf ("=", false, false).trim();
        const auto text = setting.fromFirstOccurrenceOf ("=", false, false).trim();
        juce::AudioProcessorParameter* target = nullptr;
        for (auto* parameter : plugin->getParameters())
            if (parameter->getName (100).equalsIgnoreCase (name))
                target = parameter;
        if (target == nullptr)
            return fail ("no parameter named \"" + name + "\"");
        // The plug-in turns the value text into its normalised 0..1 value.
        target->setValueNotifyingHost (target->getValueForText (text));
    }

    std::cout << "Plug-in: " << description.name << " " << description.version << " by "
              << description.manufacturerName << " (" << description.category << "), "
              << bundle.getFullPathName() << "\n";
    const int latency = plugin->getLatencySamples();
    std::cout << "Input:   " << inputFile.getFullPathName() << " (" << fileChannels << " ch, " << rate << " Hz, "
              << juce::String (frames / rate, 2) << " s)\n";

    // Process with latency compensation: feed the latency's worth of silence
    // after the file and drop as much from the start, like a host does.
    const int total = frames + latency;
    // Zero-filled, so the extra latency's worth of samples after the input is silence.
    juce::AudioBuffer<float> work (channels, total);
    work.clear();
    for (int c = 0; c < channels; ++c)
        work.copyFrom (c, 0, input, c, 0, frames);

    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start < total; start += blockSize)
    {
        // The last block may be short. For example, 288000 frames with no latency give 562 full
        // blocks and a final block of 256.
        const int n = juce::jmin (blockSize, total - start);
        // Resizing with avoidReallocating keeps the buffer's memory when the final block is
        // shorter.
        block.setSize (channels, n, false, false, true);
        for (int c = 0; c < channels; ++c)
            block.copyFrom (c, 0, work, c, start, n);
        // The plug-in processes the block in place, and the result is copied back over the same
        // span of work.
        plugin->processBlock (block, midi);
        for (int c = 0; c < channels; ++c)
            work.copyFrom (c, start, block, c, 0, n);
    }

    juce::AudioBuffer<float> output (channels, frames);
    // Dropping the first latency samples lines the output up with the input, sample for sample.
    for (int c = 0; c < channels; ++c)
        output.copyFrom (c, 0, work, c, latency, frames);

    std::cout << "Settings:";
    for (auto* parameter : plugin->getParameters())
    {
        auto label = parameter->getLabel();
        std::cout << "\n  " << parameter->getName (100) << ": " << parameter->getCurrentValueAsText()
                  << (label.isNotEmpty() ? " " + label : juce::String());
    }
    std::cout << "\n";

    const auto in = levelsOf (input), out = levelsOf (output);
    const auto gain = gainStats (input, output, rate);
    std::cout << "Latency: " << latency << " samples, compensated\n"
              << "Levels in:  peak " << dbfs (in.peak) << ", RMS " << dbfs (in.rms) << "\n"
              << "Levels out: peak " << dbfs (out.peak) << ", RMS " << dbfs (out.rms) << "\n"
              << "Gain reduction (output against input, 50 ms windows above -40 dBFS): average "
              << juce::String (-gain.averageDb, 1) << " dB, deepest " << juce::String (-gain.deepestDb, 1) << " dB\n";

    if (! writeWav (outputFile, output, rate))
        return fail ("cannot write " + outputFile.getFullPathName());
    std::cout << "Output:  " << outputFile.getFullPathName() << "\n";
    return 0;
}
