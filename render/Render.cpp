#include "Render.h"

#include "Formats.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace tovorender
{

namespace
{
// One block is 10 ms: the resolution of the picture's gain-reduction trace.
int blockFramesFor (double sampleRate)
{
    return juce::jmax (64, (int) std::lround (sampleRate / 100.0));
}

// Reads and writes go to the system in pieces of this size.
constexpr int streamBufferBytes = 1 << 18;

std::string str (const juce::String& text)
{
    return text.toStdString();
}

juce::String withUnit (const juce::AudioProcessorParameter& parameter, const juce::String& text)
{
    const auto label = parameter.getLabel();
    return label.isEmpty() ? text : text + " " + label;
}

// A file stream that remembers its first failure. The writers own their
// stream and write the header from their destructor, where a failure would
// otherwise go unseen.
class CheckedStream final : public juce::OutputStream
{
public:
    CheckedStream (std::unique_ptr<juce::FileOutputStream> stream, juce::String& firstError)
        : inner (std::move (stream)), error (firstError)
    {
    }

    ~CheckedStream() override { flush(); }

    void flush() override
    {
        inner->flush();
        check (true);
    }

    bool setPosition (juce::int64 position) override
    {
        return check (inner->setPosition (position));
    }

    juce::int64 getPosition() override { return inner->getPosition(); }

    bool write (const void* data, size_t numBytes) override
    {
        return check (inner->write (data, numBytes));
    }

private:
    bool check (bool ok)
    {
        const auto status = inner->getStatus();
        if (error.isEmpty() && (! ok || status.failed()))
            error = status.failed() ? status.getErrorMessage() : juce::String ("short write: the disk is full or the file size limit was reached");
        return ok;
    }

    std::unique_ptr<juce::FileOutputStream> inner;
    juce::String& error;
};

juce::File temporarySibling (const juce::File& file)
{
    thread_local juce::Random random; // the shared system generator is not safe across workers
    return file.getSiblingFile ("." + file.getFileName() + "." + juce::String::toHexString (random.nextInt64()) + ".part");
}

std::string moveIntoPlace (const juce::File& temporary, const juce::File& target)
{
    // rename() replaces the target in one step: no moment without a whole file.
    if (std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        const std::string reason = std::strerror (errno);
        temporary.deleteFile();
        return "cannot rename the finished file to " + str (target.getFullPathName()) + ": " + reason;
    }
    return {};
}

bool sameFile (const juce::File& a, const juce::File& b)
{
    std::error_code ignored;
    return std::filesystem::equivalent (a.getFullPathName().toStdString(), b.getFullPathName().toStdString(), ignored);
}

std::mutex plotMutex; // JUCE's glyph cache is shared between the workers
} // namespace

//==============================================================================
std::vector<ParameterInfo> describeParameters (juce::AudioProcessor& processor)
{
    std::vector<ParameterInfo> result;
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;

        ParameterInfo info;
        info.name = str (parameter->getName (100));
        info.label = str (parameter->getLabel());
        const auto& range = ranged->getNormalisableRange();
        info.start = range.start;
        info.end = range.end;
        info.defaultValue = ranged->convertFrom0to1 (ranged->getDefaultValue());

        const auto textOf = [&] (float normalised) { return str (withUnit (*parameter, parameter->getText (normalised, 100))); };
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
            for (const auto& c : choice->choices)
                info.choices.push_back (str (c));
        else if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
            info.choices = { textOf (0.0f), textOf (1.0f) };

        info.startText = textOf (0.0f);
        info.endText = textOf (1.0f);
        info.defaultText = textOf (ranged->getDefaultValue());
        result.push_back (std::move (info));
    }
    return result;
}

void applySetting (juce::AudioProcessor& processor, const Setting& setting)
{
    int index = 0;
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (index++ == setting.parameterIndex)
                ranged->setValueNotifyingHost (ranged->convertTo0to1 ((float) setting.value));
}

std::vector<std::pair<std::string, std::string>> settingTexts (juce::AudioProcessor& processor)
{
    std::vector<std::pair<std::string, std::string>> result;
    for (auto* parameter : processor.getParameters())
        result.emplace_back (str (parameter->getName (100)), str (withUnit (*parameter, parameter->getCurrentValueAsText())));
    return result;
}

AudioLength audioLengthOf (const juce::File& file)
{
    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return {};
    return { (std::int64_t) reader->lengthInSamples, reader->sampleRate };
}

std::string writeFileSafely (const juce::File& file, const void* data, size_t size)
{
    const auto temporary = temporarySibling (file);
    juce::String error;
    {
        CheckedStream stream (std::make_unique<juce::FileOutputStream> (temporary), error);
        if (error.isEmpty())
            stream.write (data, size);
    }
    if (error.isNotEmpty())
    {
        temporary.deleteFile();
        return "cannot write " + str (file.getFullPathName()) + ": " + str (error);
    }
    return moveIntoPlace (temporary, file);
}

//==============================================================================
FileReport renderFile (juce::AudioProcessor& processor, const Job& job, std::atomic<std::int64_t>& framesDone,
                       const vantrel::context::LookAndFeel* plotStyle, const std::atomic<float>* reductionMeter)
{
    const auto started = juce::Time::getMillisecondCounterHiRes();
    FileReport report;
    report.input = job.inputName;
    report.output = str (job.output.getFullPathName());

    const auto fail = [&report] (const std::string& reason)
    {
        report.error = reason;
        return report;
    };

    // The input.
    if (! job.input.existsAsFile())
        return fail (job.input.exists() ? "not a file" : "no such file");
    const auto inputFormat = formatFromExtension (str (job.input.getFileExtension()));
    if (! inputFormat)
        return fail ("unsupported format (tovo-render reads WAV, AIFF and FLAC)");
    {
        juce::FileInputStream probe (job.input);
        if (probe.failedToOpen())
            return fail ("cannot read: " + str (probe.getStatus().getErrorMessage()));
    }

    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    // The readers ask for one block at a time: a large buffer turns that into
    // few system calls.
    auto fileInput = job.input.createInputStream();
    std::unique_ptr<juce::AudioFormatReader> reader;
    if (fileInput != nullptr)
        reader.reset (formats.createReaderFor (std::make_unique<juce::BufferedInputStream> (fileInput.release(), streamBufferBytes, true)));
    if (reader == nullptr)
        return fail ("not a valid " + juce::String (nameOf (*inputFormat)).toUpperCase().toStdString()
                     + " file (corrupt, or an encoding tovo-render cannot read)");

    const int channels = (int) reader->numChannels;
    const auto frames = (std::int64_t) reader->lengthInSamples;
    const double rate = reader->sampleRate;
    if (channels > maxChannels)
        return fail (std::to_string (channels) + " channels: tovo-render takes mono or stereo files");
    if (channels < 1 || frames <= 0)
        return fail ("no audio in the file (zero length)");
    if (! (rate >= minSampleRateHz && rate <= maxSampleRateHz))
        return fail ("sample rate " + std::to_string ((long) rate) + " Hz is outside 8 to 384 kHz");

    // The output.
    const auto outputFormat = formatFromExtension (str (job.output.getFileExtension())).value_or (*inputFormat);
    const int inputBits = reader->usesFloatingPointData ? 32 : (int) reader->bitsPerSample;
    const int bits = outputBits (outputFormat, inputBits, job.requestedBits);
    if (bits == 0)
        return fail (std::string (nameOf (outputFormat)) + " cannot hold " + std::to_string (job.requestedBits) + " bits");
    report.sampleRate = rate;
    report.channels = channels;
    report.bits = bits;
    report.seconds = (double) frames / rate;

    if (sameFile (job.input, job.output))
        return fail ("the output would replace the input; choose another output folder or format");
    for (const auto& target : { job.output, job.plot })
        if (target != juce::File() && target.exists() && ! job.overwrite)
            return fail (str (target.getFullPathName()) + " exists (--overwrite replaces it)");

    const auto folder = job.output.getParentDirectory();
    // Other workers may be creating the same folders at the same moment; the
    // standard library takes a folder that appeared meanwhile as made, where
    // juce::File::createDirectory fails on a parent another worker just made.
    std::error_code made;
    std::filesystem::create_directories (folder.getFullPathName().toStdString(), made);
    if (! folder.isDirectory())
        return fail ("cannot create the output folder " + str (folder.getFullPathName()) + ": "
                     + (made ? made.message() : std::string ("not a folder")));

    const auto temporary = temporarySibling (job.output);
    juce::String writeError;
    auto fileStream = std::make_unique<juce::FileOutputStream> (temporary, (size_t) streamBufferBytes);
    if (fileStream->failedToOpen())
        return fail ("cannot write in " + str (folder.getFullPathName()) + ": " + str (fileStream->getStatus().getErrorMessage()));

    auto stream = std::make_unique<CheckedStream> (std::move (fileStream), writeError);
    const auto format = makeAudioFormat (outputFormat);
    const int flacDefaultQuality = 5;
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (
        stream.get(), rate, (unsigned) channels, bits, {}, outputFormat == FileFormat::flac ? flacDefaultQuality : 0));
    if (writer == nullptr)
    {
        stream.reset();
        temporary.deleteFile();
        return fail ("cannot write " + std::to_string (bits) + "-bit " + nameOf (outputFormat) + " at " + std::to_string ((long) rate) + " Hz");
    }
    stream.release(); // the writer owns it now

    // The processor, with the file's layout.
    processor.releaseResources();
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! processor.setBusesLayout (layout))
    {
        writer.reset();
        temporary.deleteFile();
        return fail ("the processor refuses " + std::to_string (channels) + " channels");
    }
    const int blockFrames = blockFramesFor (rate);
    processor.setRateAndBufferSizeDetails (rate, blockFrames);
    processor.prepareToPlay (rate, blockFrames);

    const auto latency = (std::int64_t) processor.getLatencySamples();
    const auto blocks = (size_t) ((frames + blockFrames - 1) / blockFrames);
    Timeline timeline;
    timeline.secondsPerBlock = blockFrames / rate;
    timeline.inputMeanSquare.assign (blocks, 0.0);
    timeline.outputMeanSquare.assign (blocks, 0.0);
    timeline.reductionDb.assign (blocks, 0.0f);

    LevelStats levelsIn, levelsOut;
    LoudnessMeter loudnessIn (channels, rate), loudnessOut (channels, rate);
    std::vector<Quantiser> quantisers;
    std::vector<std::vector<std::int32_t>> integers;
    if (needsDither (bits))
        for (int c = 0; c < channels; ++c)
        {
            quantisers.emplace_back (bits, c);
            integers.emplace_back ((size_t) blockFrames);
        }
    std::vector<const int*> channelPointers ((size_t) channels + 1, nullptr);
    std::vector<const float*> outputPointers ((size_t) channels, nullptr);
    std::vector<std::int32_t*> integerPointers;
    for (auto& target : integers)
        integerPointers.push_back (target.data());

    juce::AudioBuffer<float> block (channels, blockFrames);
    juce::AudioBuffer<float> input (channels, blockFrames); // the block before processing, for its loudness
    juce::MidiBuffer midi;
    bool readFailed = false;

    // Output frame n is processed input frame n: the first `latency` frames
    // that come out are dropped and as many frames of silence flush the tail.
    bool stopped = false;
    for (std::int64_t position = 0; position < frames + latency && writeError.isEmpty(); position += blockFrames)
    {
        if (job.cancelled != nullptr && job.cancelled->load (std::memory_order_relaxed))
        {
            stopped = true;
            break;
        }
        const int n = (int) juce::jmin ((std::int64_t) blockFrames, frames + latency - position);
        const int real = (int) juce::jlimit ((std::int64_t) 0, (std::int64_t) n, frames - position);
        block.setSize (channels, n, false, false, true);
        block.clear();
        if (real > 0)
        {
            readFailed |= ! reader->read (&block, 0, real, position, true, true);
            double sum = 0.0;
            for (int c = 0; c < channels; ++c)
                sum += levelsIn.add (block.getReadPointer (c), real);
            timeline.inputMeanSquare[(size_t) (position / blockFrames)] = sum / (real * channels);
            for (int c = 0; c < channels; ++c)
                input.copyFrom (c, 0, block, c, 0, real);
        }

        processor.processBlock (block, midi);

        const auto reductionEnd = position + n - latency; // output frame the meter reading belongs to
        if (reductionMeter != nullptr && reductionEnd > 0 && reductionEnd <= frames)
            timeline.reductionDb[(size_t) ((reductionEnd - 1) / blockFrames)] = reductionMeter->load (std::memory_order_relaxed);

        const auto firstOut = position - latency;
        const int skip = (int) juce::jlimit ((std::int64_t) 0, (std::int64_t) n, -firstOut);
        const int count = (int) juce::jlimit ((std::int64_t) 0, (std::int64_t) (n - skip), frames - (firstOut + skip));
        if (count > 0)
        {
            for (int c = 0; c < channels; ++c)
            {
                const float* data = block.getReadPointer (c, skip);
                outputPointers[(size_t) c] = data;
                // The latency shifts output frames against the blocks: up to two timeline blocks per block.
                for (int done = 0; done < count;)
                {
                    const auto at = firstOut + skip + done;
                    const int length = (int) juce::jmin ((std::int64_t) (count - done), blockFrames - at % blockFrames);
                    timeline.outputMeanSquare[(size_t) (at / blockFrames)] += levelsOut.add (data + done, length);
                    done += length;
                }
                channelPointers[(size_t) c] = quantisers.empty() ? reinterpret_cast<const int*> (data) : integerPointers[(size_t) c];
            }
            if (! quantisers.empty())
                Quantiser::quantise (quantisers.data(), channels, outputPointers.data(), integerPointers.data(), count);
            if (! writer->write (channelPointers.data(), count) && writeError.isEmpty())
                writeError = "write failed";
        }

        // Loudness in and out: together over the frames both have.
        const int together = juce::jmin (real, count);
        const auto from = [channels] (const float* const* pointers, int offset)
        {
            std::array<const float*, maxChannels> result {};
            for (int c = 0; c < channels; ++c)
                result[(size_t) c] = pointers[c] + offset;
            return result;
        };
        const auto in = from (input.getArrayOfReadPointers(), 0);
        const auto out = from (block.getArrayOfReadPointers(), skip);
        LoudnessMeter::addSideBySide (loudnessIn, in.data(), loudnessOut, out.data(), together);
        if (real > together)
            loudnessIn.add (from (in.data(), together).data(), real - together);
        if (count > together)
            loudnessOut.add (from (out.data(), together).data(), count - together);
        framesDone.fetch_add (real, std::memory_order_relaxed);
    }

    writer.reset(); // writes the header and closes the file
    if (writeError.isNotEmpty() || readFailed || stopped)
    {
        temporary.deleteFile();
        if (stopped)
            return fail ("interrupted");
        return fail (readFailed ? "read error: the file is damaged or truncated"
                                : "cannot write " + report.output + ": " + str (writeError));
    }

    for (size_t b = 0; b < blocks; ++b)
    {
        const auto first = (std::int64_t) b * blockFrames;
        const auto length = juce::jmin ((std::int64_t) blockFrames, frames - first);
        timeline.outputMeanSquare[b] /= (double) (length * channels);
    }

    report.peakInDb = levelsIn.peakDb();
    report.peakOutDb = levelsOut.peakDb();
    report.rmsInDb = levelsIn.rmsDb();
    report.rmsOutDb = levelsOut.rmsDb();
    report.loudnessIn = loudnessIn.integratedLufs();
    report.loudnessOut = loudnessOut.integratedLufs();
    report.averageReductionDb = timeline.averageReductionDb();
    report.deepestReductionDb = timeline.deepestReductionDb();
    for (const auto& q : quantisers)
        report.clippedSamples += q.clippedSamples();

    if (! job.overwrite && job.output.exists())
    {
        temporary.deleteFile();
        return fail (report.output + " appeared while rendering (--overwrite replaces it)");
    }
    if (const auto moved = moveIntoPlace (temporary, job.output); ! moved.empty())
        return fail (moved);

    if (job.plot != juce::File() && plotStyle != nullptr)
    {
        juce::MemoryOutputStream png;
        {
            const std::lock_guard<std::mutex> lock (plotMutex);
            juce::PNGImageFormat().writeImageToStream (drawPlot (timeline, report, *plotStyle, plotWidth, plotHeight), png);
        }
        if (const auto written = writeFileSafely (job.plot, png.getData(), png.getDataSize()); ! written.empty())
            return fail (written);
        report.plot = str (job.plot.getFullPathName());
    }

    report.renderSeconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    return report;
}

} // namespace tovorender
