#pragma once

// What a run reports: a table and a summary for the terminal, JSON for
// files, and the progress line.

#include <cstdint>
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
    double peakInDb = 0, peakOutDb = 0, rmsInDb = 0, rmsOutDb = 0, loudnessIn = 0, loudnessOut = 0;
    bool bypassed = false; // the processor passed the audio through: no reduction reached it
    double averageReductionDb = 0, deepestReductionDb = 0;
    std::int64_t clippedSamples = 0;
    double renderSeconds = 0.0;
};

// The table of rendered files, then warnings, skipped and failed files and
// the run's notes. `width` columns at most (0: no limit): long names give
// up their middle.
std::string reportTable (const std::vector<FileReport>& files, const std::vector<std::string>& notes, int width);

// "3 of 4 files rendered (1 with warnings), 1 failed, 120.0 s of audio in
// 10.0 s (12.0x realtime)", with skipped and not started files when any.
std::string summaryLine (const std::vector<FileReport>& files, double wallSeconds);

std::string reportJson (const std::vector<FileReport>& files, const std::vector<std::string>& notes,
                        const std::vector<std::pair<std::string, std::string>>& settings);

// One line of the terminal progress display, at most `width` characters.
std::string progressLine (int filesDone, int filesTotal, double fraction, double speedRealtime,
                          double secondsLeft, int width);

} // namespace tovorender
