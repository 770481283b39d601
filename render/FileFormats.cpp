/*
 * Maps extensions and short names to the three formats and back, and picks an output word length
 * from the depths each writer takes. extensionOf and nameOf come from one switch, so they always
 * agree.
 */
#include "FileFormats.h"

#include "Text.h"

#include <algorithm>

namespace tovorender
{

std::optional<FileFormat> formatFromExtension (const std::string& extension)
{
    const auto e = text::lowerCase (extension);
    if (e == ".wav")
        return FileFormat::wav;
    if (e == ".aif" || e == ".aiff")
        return FileFormat::aiff;
    if (e == ".flac")
        return FileFormat::flac;
    return std::nullopt;
}

std::optional<FileFormat> formatFromName (const std::string& name)
{
    // Prefixing a dot reuses the extension table, so "aif" is taken as well as "aiff".
    return formatFromExtension ("." + name);
}

const char* extensionOf (FileFormat format)
{
    switch (format)
    {
        case FileFormat::aiff: return ".aiff";
        case FileFormat::flac: return ".flac";
        case FileFormat::wav: break;
    }
    return ".wav";
}

const char* nameOf (FileFormat format)
{
    // Skips the extension's leading dot, giving "wav", "aiff" or "flac".
    return extensionOf (format) + 1;
}

const std::vector<int>& bitDepthsOf (FileFormat format)
{
    static const std::vector<int> wav { 8, 16, 24, 32 }, aiff { 8, 16, 24, 32 }, flac { 8, 16, 24 };
    switch (format)
    {
        case FileFormat::aiff: return aiff;
        case FileFormat::flac: return flac;
        case FileFormat::wav: break;
    }
    return wav;
}

int outputBits (FileFormat format, int inputBits, int requestedBits)
{
    const auto& depths = bitDepthsOf (format);
    // A requested depth the format lacks gives 0, not a substitute.
    if (requestedBits != 0)
        return std::find (depths.begin(), depths.end(), requestedBits) != depths.end() ? requestedBits : 0;
    // The lists run shortest first, so this finds the nearest longer depth: WAV with 20-bit input
    // gives 24, and FLAC with 32-bit input finds none and falls back to 24.
    for (int bits : depths)
        if (bits >= inputBits)
            return bits;
    return depths.back();
}

} // namespace tovorender
