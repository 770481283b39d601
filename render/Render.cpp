#include "Render.h"

#include "AudioInput.h"
#include "AudioOutput.h"
#include "Batch.h"
#include "Spool.h"
#include "TemporaryOutput.h"
#include "Text.h"

#include <array>
#include <cmath>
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

bool sameFile (const std::string& a, const std::string& b)
{
    std::error_code ignored;
    return std::filesystem::equivalent (a, b, ignored);
}

std::mutex plotMutex; // JUCE's glyph cache is shared between the workers

// Written words back to the samples they stand for (exact: at most 24
// significant bits, scaled by a power of two).
void samplesOfWords (const std::int32_t* words, float* samples, int count)
{
    for (int i = 0; i < count; ++i)
        samples[i] = (float) words[i] * (1.0f / 2147483648.0f);
}

//==============================================================================
// One file's render in the order it happens: open the input, open the
// output, prepare the processor, the block loop, with a loudness target the
// delivery passes, finish (header, flush, commit), then the picture. Each
// step returns false once the file failed.
//
// Delivery: the block loop measures the processed signal and keeps it in a
// spool (exact floats on disk: reading it again costs a fraction of running
// the processor again). Each pass reads it back through the gain and the
// true-peak limiter into a new temporary output, until the gain search
// keeps a pass; that pass's file is committed. Dither is seeded afresh for
// each pass, so the file is the one a single pass at the kept gain writes.
class FileRender
{
public:
    FileRender (juce::AudioProcessor& p, const Job& j, std::atomic<std::int64_t>& done, const std::atomic<float>* meter)
        : processor (p), job (j), framesDone (done), reductionMeter (meter)
    {
        report.input = job.inputName;
        report.output = text::printable (job.output);
    }

    FileReport run (const vantrel::context::LookAndFeel* plotStyle)
    {
        const auto started = juce::Time::getMillisecondCounterHiRes();
        if (openInput() && openOutput() && prepare() && renderBlocks() && (! job.loudness || deliverPasses()) && finish())
        {
            report.status = FileStatus::rendered;
            if (plotStyle != nullptr && ! job.plot.empty())
                writePlot (*plotStyle);
        }
        report.renderSeconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
        return report;
    }

private:
    bool fail (const std::string& reason)
    {
        report.status = FileStatus::failed;
        report.error = reason;
        return false;
    }

    bool failWriting()
    {
        return fail (temporary->error().empty() ? "cannot write " + report.output : text::printable (temporary->error()));
    }

    bool cancelled() const
    {
        return job.cancelled != nullptr && job.cancelled->load (std::memory_order_relaxed);
    }

    bool openInput()
    {
        if (! formatFromExtension (std::filesystem::path (job.input).extension().string()))
            return fail ("unsupported format (tovo-render reads WAV, AIFF and FLAC)");
        std::string error;
        input = AudioInput::open (job.input, error);
        if (input == nullptr)
            return fail (error);

        const auto& info = input->info();
        channels = info.channels;
        frames = info.frames;
        rate = info.sampleRate;
        if (channels > maxChannels)
            return fail (std::to_string (channels) + " channels: tovo-render takes mono or stereo files");
        if (channels < 1 || frames <= 0)
            return fail ("no audio in the file (zero length)");
        if (! (rate >= minSampleRateHz && rate <= maxSampleRateHz))
            return fail ("sample rate " + std::to_string ((long) rate) + " Hz is outside 8 to 384 kHz");
        report.sampleRate = rate;
        report.channels = channels;
        return true;
    }

    bool openOutput()
    {
        const auto& info = input->info();
        format = formatFromExtension (std::filesystem::path (job.output).extension().string()).value_or (info.format);
        bits = outputBits (format, info.bits, job.requestedBits);
        if (bits == 0)
            return fail (std::string (nameOf (format)) + " cannot hold " + std::to_string (job.requestedBits) + " bits");
        report.bits = bits;

        if (sameFile (job.input, job.output))
            return fail ("the output would replace the input; choose another output folder or format");
        std::error_code error;
        if (! job.overwrite && std::filesystem::exists (std::filesystem::symlink_status (job.output, error)))
            return fail (report.output + " exists (--overwrite replaces it)");

        // Other workers may be creating the same folders at the same moment:
        // a folder that appeared meanwhile counts as made.
        const auto folder = std::filesystem::path (job.output).parent_path();
        std::error_code made;
        std::filesystem::create_directories (folder, made);
        if (! std::filesystem::is_directory (folder, error))
            return fail ("cannot create the output folder " + text::printable (folder.string()) + ": "
                         + (made ? made.message() : std::string ("not a folder")));

        for (const auto* target : { &job.output, &job.plot })
            if (! target->empty())
                TemporaryOutput::removeStale (*target);

        if (! createOutput())
            return false;
        if (job.loudness)
        {
            std::string reason;
            spool = Spool::create (job.output, channels, reason);
            if (spool == nullptr)
                return fail (text::printable (reason));
        }
        return true;
    }

    // The temporary output and its writer, new for each delivery pass.
    bool createOutput()
    {
        writer.reset();
        temporary.reset();
        outputWarnings.clear();
        std::string reason;
        temporary = TemporaryOutput::create (job.output, reason);
        if (temporary == nullptr)
            return fail (text::printable (reason));
        writer = AudioOutput::open (*temporary, format, channels, rate, bits, input->metadata(), reason, outputWarnings);
        if (writer == nullptr)
            return fail ("cannot write " + std::to_string (bits) + "-bit " + nameOf (format) + " at "
                         + std::to_string ((long) rate) + " Hz: " + reason);
        return true;
    }

    // What is measured of the written samples, and the dither, from the start.
    void resetOutputMeasures()
    {
        levelsOut = {};
        std::fill (timeline.outputMeanSquare.begin(), timeline.outputMeanSquare.end(), 0.0);
        loudnessOut = std::make_unique<deliver::LoudnessAnalyser> (channels, rate, reportMeasures);
        quantisers.clear();
        if (needsDither (bits))
            for (int c = 0; c < channels; ++c)
                quantisers.emplace_back (bits, c, ditherSeed (job.outputName));
    }

    bool prepare()
    {
        processor.releaseResources();
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        if (! processor.setBusesLayout (layout))
            return fail ("the processor refuses " + std::to_string (channels) + " channels");
        blockFrames = blockFramesFor (rate);
        processor.setRateAndBufferSizeDetails (rate, blockFrames);
        processor.prepareToPlay (rate, blockFrames);
        latency = (std::int64_t) processor.getLatencySamples();
        if (auto* bypass = processor.getBypassParameter())
            report.bypassed = bypass->getValue() >= 0.5f;

        const auto blocks = (size_t) ((frames + blockFrames - 1) / blockFrames);
        timeline.secondsPerBlock = blockFrames / rate;
        timeline.inputMeanSquare.assign (blocks, 0.0);
        timeline.outputMeanSquare.assign (blocks, 0.0);
        timeline.reductionDb.assign (blocks, 0.0f);

        loudnessIn = std::make_unique<deliver::LoudnessAnalyser> (channels, rate, reportMeasures);
        if (job.loudness)
            processed = std::make_unique<deliver::LoudnessAnalyser> (channels, rate, deliver::LoudnessAnalyser::Options { false, 10 });
        resetOutputMeasures();
        words.assign (quantisers.size(), std::vector<std::int32_t> ((size_t) blockFrames));
        for (auto& w : words)
            wordPointers.push_back (w.data());
        block.setSize (channels, blockFrames);
        written.setSize (channels, blockFrames);
        return true;
    }

    // Output frame n is processed input frame n: the first `latency` frames
    // that come out are dropped and as many frames of silence flush the tail.
    // `frames` shrinks to what the input really holds when it ends early.
    bool renderBlocks()
    {
        juce::MidiBuffer midi;
        std::int64_t read = 0;
        for (std::int64_t position = 0; position < frames + latency; position += blockFrames)
        {
            if (cancelled())
                return fail ("interrupted");
            int n = (int) juce::jmin ((std::int64_t) blockFrames, frames + latency - position);
            int real = (int) juce::jlimit ((std::int64_t) 0, (std::int64_t) n, frames - position);
            block.setSize (channels, n, false, false, true);
            block.clear();
            if (real > 0)
            {
                const int got = input->read (block.getArrayOfWritePointers(), real);
                if (! input->error().empty())
                    return fail (input->error());
                if (got < real)
                {
                    frames = position + got;
                    real = got;
                    n = (int) juce::jmin ((std::int64_t) n, frames + latency - position);
                    if (n <= 0)
                        break;
                    block.setSize (channels, n, true, false, true);
                }
                if (real > 0)
                    measureInput (position, real);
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
                const auto out = readPointers (block, skip);
                if (spool != nullptr)
                {
                    if (! spool->write (out.data(), count))
                        return fail (text::printable (spool->error()));
                    processed->add (out.data(), count);
                }
                else if (! writeOutput (firstOut + skip, out.data(), count))
                    return failWriting();
            }
            read += real;
            framesDone.store ((std::int64_t) ((double) read * measuringShare()), std::memory_order_relaxed);
        }
        if (frames <= 0)
            return fail ("no audio in the file (zero length)");
        return true;
    }

    // Each channel of `buffer` from frame `offset` on.
    std::array<const float*, maxChannels> readPointers (const juce::AudioBuffer<float>& buffer, int offset) const
    {
        std::array<const float*, maxChannels> result {};
        for (int c = 0; c < channels; ++c)
            result[(size_t) c] = buffer.getReadPointer (c, offset);
        return result;
    }

    // Of a file's progress, the part its first pass (through the processor)
    // stands for: with delivery passes after it, about what it costs.
    double measuringShare() const
    {
        return job.loudness ? 0.75 : 1.0;
    }

    void measureInput (std::int64_t position, int real)
    {
        double sum = 0.0;
        for (int c = 0; c < channels; ++c)
            sum += levelsIn.add (block.getReadPointer (c), real);
        timeline.inputMeanSquare[(size_t) (position / blockFrames)] = sum / (real * channels);
        loudnessIn->add (block.getArrayOfReadPointers(), real);
    }

    // `count` processed frames, which are output frames from `at` on:
    // quantised, written, and measured as written.
    bool writeOutput (std::int64_t at, const float* const* samples, int count)
    {
        bool ok;
        if (quantisers.empty())
        {
            for (int c = 0; c < channels; ++c)
                written.copyFrom (c, 0, samples[c], count);
            ok = writer->write (samples, count);
        }
        else
        {
            Quantiser::quantise (quantisers.data(), channels, samples, wordPointers.data(), count);
            for (int c = 0; c < channels; ++c)
                samplesOfWords (wordPointers[(size_t) c], written.getWritePointer (c), count);
            ok = writer->write (wordPointers.data(), count);
        }
        loudnessOut->add (written.getArrayOfReadPointers(), count);

        // The latency shifts output frames against the blocks: up to two timeline blocks per block.
        for (int c = 0; c < channels; ++c)
            for (int done = 0; done < count;)
            {
                const auto frame = at + done;
                const int length = (int) juce::jmin ((std::int64_t) (count - done), blockFrames - frame % blockFrames);
                timeline.outputMeanSquare[(size_t) (frame / blockFrames)] += levelsOut.add (written.getReadPointer (c, done), length);
                done += length;
            }
        return ok;
    }

    // Passes over the spooled signal until the gain search keeps one.
    bool deliverPasses()
    {
        const auto target = *job.loudness;
        deliver::GainSearch search (target, processed->summary());
        juce::AudioBuffer<float> from (channels, blockFrames), to;
        for (bool first = true;; first = false)
        {
            if (! first && ! createOutput())
                return false;
            if (! first)
                resetOutputMeasures();
            if (! spool->rewind())
                return fail (text::printable (spool->error()));

            deliver::DeliveryPass pass (channels, rate, target, search.gainDb(), deliver::LoudnessAnalyser::Options { false, 10 });
            to.setSize (channels, juce::jmax (blockFrames, pass.latencyFrames()), false, false, true);
            std::int64_t at = 0;
            for (int n; (n = spool->read (from.getArrayOfWritePointers(), blockFrames)) > 0;)
            {
                if (cancelled())
                    return fail ("interrupted");
                const int count = pass.process (from.getArrayOfReadPointers(), to.getArrayOfWritePointers(), n);
                if (count > 0 && ! writeOutput (at, to.getArrayOfReadPointers(), count))
                    return failWriting();
                at += count;
                framesDone.store ((std::int64_t) ((double) frames * measuringShare() + (double) at * (1.0 - measuringShare())),
                                  std::memory_order_relaxed);
            }
            if (! spool->error().empty())
                return fail (text::printable (spool->error()));
            // The frames the limiter still holds, a block at a time for the writer.
            const int held = pass.finish (to.getArrayOfWritePointers());
            for (int done = 0; done < held; done += blockFrames)
            {
                if (! writeOutput (at, readPointers (to, done).data(), juce::jmin (blockFrames, held - done)))
                    return failWriting();
                at += juce::jmin (blockFrames, held - done);
            }
            jassert (at == frames);

            const double gainDb = search.gainDb();
            const auto& limiter = pass.limiting();
            report.delivery = DeliveryReport { gainDb, limiter.deepestReductionDb(),
                                               juce::jmin (1.0, (double) limiter.limitedFrames() / (double) frames), search.passes() + 1 };
            // Judged before dither, so that every word length keeps the same gain.
            if (search.settle (pass.measured().summary(), limiter.limitedShare()) == deliver::GainSearch::Verdict::keep)
                break;
        }

        if (! search.measurable())
            deliveryWarnings.push_back ("no integrated loudness to bring to " + text::fixed (target.loudnessLufs, 1)
                                        + " LUFS (too short or too quiet: every 400 ms block is gated): no gain, true peaks held under "
                                        + text::fixed (target.truePeakDbtp, 1) + " dBTP");
        else if (! search.onTarget())
            deliveryWarnings.push_back ("the target " + text::fixed (target.loudnessLufs, 1) + " LUFS is not met under the "
                                        + text::fixed (target.truePeakDbtp, 1) + " dBTP ceiling: the output measures "
                                        + text::fixed (loudnessOut->integratedLufs(), 2) + " LUFS");
        return true;
    }

    bool finish()
    {
        if (! writer->finish())
            return failWriting();

        const auto blocks = (size_t) ((frames + blockFrames - 1) / blockFrames);
        timeline.inputMeanSquare.resize (blocks);
        timeline.outputMeanSquare.resize (blocks);
        timeline.reductionDb.resize (blocks);
        for (size_t b = 0; b < blocks; ++b)
        {
            const auto first = (std::int64_t) b * blockFrames;
            const auto length = juce::jmin ((std::int64_t) blockFrames, frames - first);
            timeline.outputMeanSquare[b] /= (double) (length * channels);
        }
        if (report.bypassed)
            std::fill (timeline.reductionDb.begin(), timeline.reductionDb.end(), 0.0f);

        report.seconds = (double) frames / rate;
        report.peakInDb = levelsIn.peakDb();
        report.peakOutDb = levelsOut.peakDb();
        report.rmsInDb = levelsIn.rmsDb();
        report.rmsOutDb = levelsOut.rmsDb();
        const auto in = loudnessIn->summary(), out = loudnessOut->summary();
        report.loudnessIn = in.integratedLufs;
        report.loudnessOut = out.integratedLufs;
        report.rangeInLu = in.loudnessRangeLu;
        report.rangeOutLu = out.loudnessRangeLu;
        report.truePeakInDbtp = in.truePeakDbtp;
        report.truePeakOutDbtp = out.truePeakDbtp;
        report.momentaryMaxIn = in.momentaryMaxLufs;
        report.momentaryMaxOut = out.momentaryMaxLufs;
        report.shortTermMaxIn = in.shortTermMaxLufs;
        report.shortTermMaxOut = out.shortTermMaxLufs;
        report.averageReductionDb = timeline.averageReductionDb();
        report.deepestReductionDb = timeline.deepestReductionDb();
        for (const auto& q : quantisers)
            report.clippedSamples += q.clippedSamples();
        const std::vector<std::string>* warnings[] = { &input->warnings(), &outputWarnings, &deliveryWarnings };
        for (const auto* notes : warnings)
            report.warnings.insert (report.warnings.end(), notes->begin(), notes->end());

        if (const auto error = temporary->commit (job.overwrite); ! error.empty())
            return fail (text::printable (error));
        return true;
    }

    // After the audio is committed a picture that cannot be written is a
    // warning on a rendered file, never a failure.
    void writePlot (const vantrel::context::LookAndFeel& style)
    {
        juce::MemoryOutputStream png;
        {
            const std::lock_guard<std::mutex> lock (plotMutex);
            juce::PNGImageFormat().writeImageToStream (drawPlot (timeline, report, style, plotWidth, plotHeight), png);
        }
        if (const auto error = writeFileWhole (job.plot, png.getData(), png.getDataSize(), job.overwrite); ! error.empty())
            report.warnings.push_back ("no picture: " + text::printable (error));
        else
            report.plot = text::printable (job.plot);
    }

    // The report's loudness range takes one short-term loudness a second, as
    // libebur128 does: within 0.1 LU of it on speech and music, where ten a
    // second parts from it by up to 0.7 LU (both are within EBU Tech 3342).
    static constexpr deliver::LoudnessAnalyser::Options reportMeasures { true, 10 };

    juce::AudioProcessor& processor;
    const Job& job;
    std::atomic<std::int64_t>& framesDone;
    const std::atomic<float>* reductionMeter;
    FileReport report;

    std::unique_ptr<AudioInput> input;
    std::unique_ptr<TemporaryOutput> temporary;
    std::unique_ptr<AudioOutput> writer;
    std::unique_ptr<Spool> spool;
    std::vector<std::string> outputWarnings, deliveryWarnings;
    FileFormat format = FileFormat::wav;
    int channels = 0, bits = 0, blockFrames = 0;
    std::int64_t frames = 0, latency = 0;
    double rate = 0.0;

    Timeline timeline;
    LevelStats levelsIn, levelsOut;
    std::unique_ptr<deliver::LoudnessAnalyser> loudnessIn, loudnessOut, processed;
    std::vector<Quantiser> quantisers;
    std::vector<std::vector<std::int32_t>> words;
    std::vector<std::int32_t*> wordPointers;
    juce::AudioBuffer<float> block, written; // processed, as written
};
} // namespace

AudioLength audioLengthOf (const std::string& path)
{
    std::string ignored;
    const auto input = AudioInput::open (path, ignored);
    if (input == nullptr)
        return {};
    return { input->info().frames, input->info().sampleRate };
}

std::string writeFileWhole (const std::string& path, const void* data, size_t size, bool replace)
{
    std::string error;
    auto file = TemporaryOutput::create (path, error);
    if (file == nullptr)
        return error;
    file->append (data, size);
    return file->commit (replace);
}

FileReport renderFile (juce::AudioProcessor& processor, const Job& job, std::atomic<std::int64_t>& framesDone,
                       const vantrel::context::LookAndFeel* plotStyle, const std::atomic<float>* reductionMeter)
{
    return FileRender (processor, job, framesDone, reductionMeter).run (plotStyle);
}

} // namespace tovorender
