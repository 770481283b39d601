#pragma once

// What a run reports: a table and a summary for the terminal, JSON for
// files, and the progress line.

#include "Delivery.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovorender
{

enum class FileStatus
{
    rendered,
    failed,
    skipped,   // --skip-existing found its output
    notStarted // the run was interrupted first
};

// What delivery to a loudness target did to a file.
struct DeliveryReport
{
    double gainDb = 0;            // the static gain
    double deepestLimitingDb = 0; // the limiter's, beyond the gain (0 or more)
    double limitedShare = 0;      // of the output's frames the limiter held down, 0 to 1
    int passes = 0;               // delivery passes (the measuring pass not counted)
};

struct FileReport
{
    std::string input, output, plot; // printable names
    FileStatus status = FileStatus::rendered;
    std::string error;                 // why it failed or was skipped
    std::vector<std::string> warnings; // on a rendered file: what differs from a plain render
    double seconds = 0.0, sampleRate = 0.0;
    int channels = 0, bits = 0;
    // In: the samples read. Out: the samples written, after dither,
    // rounding and clipping.
    double peakInDb = 0, peakOutDb = 0, rmsInDb = 0, rmsOutDb = 0;
    // Loudness (LUFS), loudness range (LU) and true peak (dBTP).
    double loudnessIn = 0, loudnessOut = 0, rangeInLu = 0, rangeOutLu = 0, truePeakInDbtp = 0, truePeakOutDbtp = 0;
    double momentaryMaxIn = 0, momentaryMaxOut = 0, shortTermMaxIn = 0, shortTermMaxOut = 0;
    std::optional<DeliveryReport> delivery; // with --loudness
    bool bypassed = false; // the processor passed the audio through: no reduction reached it
    double averageReductionDb = 0, deepestReductionDb = 0;
    std::int64_t clippedSamples = 0;
    double renderSeconds = 0.0;
};

// The tables of rendered files (levels, gain reduction and warnings; their
// loudness in and out; what delivery did, when it ran), then skipped and
// failed files and the run's notes. `width` columns at most (0: no limit):
// long names give up their middle.
std::string reportTable (const std::vector<FileReport>& files, const std::vector<std::string>& notes, int width);

// The settings used, as "Name=value text" the way --set takes them, and
// the loudness target, wrapped to `width` columns (0: no limit).
std::string settingsText (const std::vector<std::pair<std::string, std::string>>& settings,
                          const std::optional<deliver::Target>& target, int width);

// "3 of 4 files rendered (1 with warnings), 1 failed, 120.0 s of audio in
// 10.0 s (12.0x realtime)", with skipped and not started files when any.
std::string summaryLine (const std::vector<FileReport>& files, double wallSeconds);

std::string reportJson (const std::vector<FileReport>& files, const std::vector<std::string>& notes,
                        const std::vector<std::pair<std::string, std::string>>& settings,
                        const std::optional<deliver::Target>& target = std::nullopt);

// One line of the terminal progress display, at most `width` characters.
std::string progressLine (int filesDone, int filesTotal, double fraction, double speedRealtime,
                          double secondsLeft, int width);

} // namespace tovorender
