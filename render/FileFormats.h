#pragma once

// The file formats tovo-render reads and writes, and the word lengths and
// sample rates it takes.

#include <optional>
#include <string>
#include <vector>

namespace tovorender
{

enum class FileFormat
{
    wav,
    aiff,
    flac
};

// ".wav", ".aif", ".aiff", ".flac" in any case; nothing for anything else.
std::optional<FileFormat> formatFromExtension (const std::string& extension);
std::optional<FileFormat> formatFromName (const std::string& name); // "wav", "aiff", "flac"
const char* extensionOf (FileFormat format);
const char* nameOf (FileFormat format);

// The word lengths each writer takes; 32 is always 32-bit float.
const std::vector<int>& bitDepthsOf (FileFormat format);

// The output word length: the requested one when given (0 = keep), else the
// input's, else the nearest longer one the format takes, else its longest.
int outputBits (FileFormat format, int inputBits, int requestedBits);

// Integer word lengths of 24 bits or less are reached from float through
// TPDF dither; 32-bit float output is the processor's own samples.
inline bool needsDither (int bits) { return bits <= 24; }

constexpr double minSampleRateHz = 8000.0;
constexpr double maxSampleRateHz = 384000.0;
constexpr int maxChannels = 2;

} // namespace tovorender
