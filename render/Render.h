#pragma once

// The effects around the pure core: files in and out through JUCE's audio
// formats, a processor run over them with its latency compensated, and the
// picture.

#include "Arguments.h"
#include "Dither.h"
#include "Levels.h"
#include "Loudness.h"
#include "Report.h"
#include "Settings.h"
#include "Timeline.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace vantrel::context
{
class LookAndFeel;
}

namespace tovorender
{

// The processor's parameters as a host shows them.
std::vector<ParameterInfo> describeParameters (juce::AudioProcessor& processor);

// Applies a parsed setting as a host would (the parameter snaps to its step).
void applySetting (juce::AudioProcessor& processor, const Setting& setting);

// Every parameter's name and its value text with the unit, for the report.
std::vector<std::pair<std::string, std::string>> settingTexts (juce::AudioProcessor& processor);

struct Job
{
    juce::File input, output, plot; // plot: none when not wanted
    std::string inputName;           // as shown to the user
    int requestedBits = 0;           // 0: keep
    bool overwrite = false;
    const std::atomic<bool>* cancelled = nullptr; // set from a signal: stop and leave nothing
};

// Length and rate from the file's header, zero when it cannot be read; for
// the progress display only.
struct AudioLength
{
    std::int64_t frames = 0;
    double sampleRate = 0.0;
};
AudioLength audioLengthOf (const juce::File& file);

// Reads, processes and writes one file. The output appears under its final
// name only when complete; any failure leaves none and is reported with its
// reason. framesDone counts input frames for the progress display.
// `processor` may be any effect with a mono and a stereo layout; its gain
// reduction in dB, when it has one, is read after every block.
FileReport renderFile (juce::AudioProcessor& processor, const Job& job, std::atomic<std::int64_t>& framesDone,
                       const vantrel::context::LookAndFeel* plotStyle, const std::atomic<float>* reductionMeter);

// The picture of one render at `width` x `height` pixels.
juce::Image drawPlot (const Timeline& timeline, const FileReport& report, const vantrel::context::LookAndFeel& style,
                      int width, int height);

constexpr int plotWidth = 1600;
constexpr int plotHeight = 900;

// Writes bytes to `file` through a temporary file in the same folder and a
// rename, so that the name never holds a partial file; an error text or "".
std::string writeFileSafely (const juce::File& file, const void* data, size_t size);

} // namespace tovorender
