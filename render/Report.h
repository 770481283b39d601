#pragma once

// What a run reports: a table and a summary for the terminal, JSON for
// files, and the progress line.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tovorender
{

struct FileReport
{
    std::string input, output, plot;
    std::string error; // empty on success
    double seconds = 0.0, sampleRate = 0.0;
    int channels = 0, bits = 0;
    double peakInDb = 0, peakOutDb = 0, rmsInDb = 0, rmsOutDb = 0, loudnessIn = 0, loudnessOut = 0;
    double averageReductionDb = 0, deepestReductionDb = 0;
    std::int64_t clippedSamples = 0;
    double renderSeconds = 0.0;
};

std::string reportTable (const std::vector<FileReport>& files);
// "3 of 4 files rendered, 120.0 s of audio in 10.0 s (12.0x realtime)".
std::string summaryLine (const std::vector<FileReport>& files, double wallSeconds);
std::string reportJson (const std::vector<FileReport>& files,
                        const std::vector<std::pair<std::string, std::string>>& settings);

// One line of the terminal progress display, at most `width` characters.
std::string progressLine (int filesDone, int filesTotal, double fraction, double speedRealtime,
                          double secondsLeft, int width);

} // namespace tovorender
