#pragma once

// The effects around the core: a processor run over one file, its latency
// compensated, the output committed whole, and the picture.

#include "Arguments.h"
#include "Delivery.h"
#include "Dither.h"
#include "Levels.h"
#include "Report.h"
#include "Settings.h"
#include "Timeline.h"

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
    std::string input, output, plot; // paths as the system has them; plot empty: none
    std::string inputName;           // printable, as shown to the user
    std::string outputName;          // below the output folder: seeds the dither
    int requestedBits = 0;           // 0: keep
    bool overwrite = false;
    const std::atomic<bool>* cancelled = nullptr; // set from a signal: stop and leave nothing
    std::optional<deliver::Target> loudness;      // after the processor: to this target, under its ceiling
};

// Length and rate from the file's header, zero when it cannot be read; for
// the progress display only. Never blocks (a FIFO is not opened for reading).
struct AudioLength
{
    std::int64_t frames = 0;
    double sampleRate = 0.0;
};
AudioLength audioLengthOf (const std::string& path);

// Reads, processes and writes one file. The output appears under its final
// name only when complete; any failure leaves none and is reported with its
// reason. framesDone counts input frames for the progress display (with a
// loudness target, the measuring pass and the delivery passes share them).
// `processor` may be any effect with a mono and a stereo layout; its gain
// reduction in dB, when it has one, is read after every block.
FileReport renderFile (juce::AudioProcessor& processor, const Job& job, std::atomic<std::int64_t>& framesDone,
                       const vantrel::context::LookAndFeel* plotStyle, const std::atomic<float>* reductionMeter);

// The picture of one render at `width` x `height` pixels.
juce::Image drawPlot (const Timeline& timeline, const FileReport& report, const vantrel::context::LookAndFeel& style,
                      int width, int height);

// Writes bytes to `path` through a temporary file and a move, so that the
// name never holds a partial file; an existing file is replaced only when
// `replace`. An error text or "".
std::string writeFileWhole (const std::string& path, const void* data, size_t size, bool replace);

constexpr int plotWidth = 1600;
constexpr int plotHeight = 900;

} // namespace tovorender
