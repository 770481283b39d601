#include "Report.h"

#include "Text.h"

#include <algorithm>
#include <cmath>

namespace tovorender
{

namespace
{
// A level for the table: "-inf" below anything a file can hold.
std::string levelText (double db)
{
    return std::isfinite (db) ? text::fixed (db, 1) : std::string ("-inf");
}

std::string jsonNumber (double value, int decimals)
{
    return std::isfinite (value) ? text::fixed (value, decimals) : std::string ("null");
}

std::string jsonString (const std::string& text)
{
    std::string out = "\"";
    for (const char character : text)
    {
        const auto c = static_cast<unsigned char> (character);
        switch (c)
        {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20)
                {
                    const char* hex = "0123456789abcdef";
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                }
                else
                    out += static_cast<char> (c);
        }
    }
    return out + "\"";
}

std::string clock (double seconds)
{
    const auto whole = static_cast<long> (std::max (0.0, std::round (seconds)));
    const auto minutes = whole / 60, rest = whole % 60;
    return std::to_string (minutes) + (rest < 10 ? ":0" : ":") + std::to_string (rest);
}
} // namespace

std::string reportTable (const std::vector<FileReport>& files)
{
    size_t nameWidth = 4;
    for (const auto& f : files)
        if (f.error.empty())
            nameWidth = std::max (nameWidth, f.input.size());

    const auto pair = [] (double in, double out) { return text::padLeft (levelText (in), 6) + " > " + text::padLeft (levelText (out), 6); };

    std::string out = text::padRight ("File", nameWidth) + "  Peak dBFS in > out  RMS dBFS in > out  LUFS in > out    "
                      "GR avg  deepest  Time s\n";
    std::string errors;
    for (const auto& f : files)
    {
        if (! f.error.empty())
        {
            errors += "failed: " + f.input + ": " + f.error + "\n";
            continue;
        }
        out += text::padRight (f.input, nameWidth) + "  " + text::padRight (pair (f.peakInDb, f.peakOutDb), 18) + "  "
             + text::padRight (pair (f.rmsInDb, f.rmsOutDb), 17) + "  " + text::padRight (pair (f.loudnessIn, f.loudnessOut), 15)
             + "  " + text::padLeft (text::fixed (f.averageReductionDb, 1), 6) + "  " + text::padLeft (text::fixed (f.deepestReductionDb, 1), 7)
             + "  " + text::padLeft (text::fixed (f.renderSeconds, 2), 6) + "\n";
        if (f.clippedSamples > 0)
            out += "  note: " + std::to_string (f.clippedSamples) + " samples clipped at full scale in " + f.output + "\n";
    }
    return out + errors;
}

std::string summaryLine (const std::vector<FileReport>& files, double wallSeconds)
{
    int rendered = 0;
    double audioSeconds = 0.0;
    for (const auto& f : files)
        if (f.error.empty())
        {
            ++rendered;
            audioSeconds += f.seconds;
        }
    std::string line = std::to_string (rendered) + " of " + std::to_string (files.size()) + " files rendered, "
                     + text::fixed (audioSeconds, 1) + " s of audio in " + text::fixed (wallSeconds, 1) + " s";
    if (wallSeconds > 0.0 && audioSeconds > 0.0)
        line += " (" + text::fixed (audioSeconds / wallSeconds, 1) + "x realtime)";
    return line + "\n";
}

std::string reportJson (const std::vector<FileReport>& files,
                        const std::vector<std::pair<std::string, std::string>>& settings)
{
    std::string out = "{\n  \"settings\": {";
    for (size_t i = 0; i < settings.size(); ++i)
        out += (i == 0 ? "\n    " : ",\n    ") + jsonString (settings[i].first) + ": " + jsonString (settings[i].second);
    out += "\n  },\n  \"files\": [";

    for (size_t i = 0; i < files.size(); ++i)
    {
        const auto& f = files[i];
        out += i == 0 ? "\n    {" : ",\n    {";
        out += "\"input\": " + jsonString (f.input);
        if (! f.error.empty())
        {
            out += ", \"error\": " + jsonString (f.error) + "}";
            continue;
        }
        out += ", \"output\": " + jsonString (f.output);
        if (! f.plot.empty())
            out += ", \"plot\": " + jsonString (f.plot);
        out += ", \"seconds\": " + jsonNumber (f.seconds, 3) + ", \"sampleRate\": " + jsonNumber (f.sampleRate, 0)
             + ", \"channels\": " + std::to_string (f.channels) + ", \"bits\": " + std::to_string (f.bits)
             + ",\n     \"peakInDbfs\": " + jsonNumber (f.peakInDb, 2) + ", \"peakOutDbfs\": " + jsonNumber (f.peakOutDb, 2)
             + ", \"rmsInDbfs\": " + jsonNumber (f.rmsInDb, 2) + ", \"rmsOutDbfs\": " + jsonNumber (f.rmsOutDb, 2)
             + ",\n     \"loudnessInLufs\": " + jsonNumber (f.loudnessIn, 2)
             + ", \"loudnessOutLufs\": " + jsonNumber (f.loudnessOut, 2)
             + ", \"averageReductionDb\": " + jsonNumber (f.averageReductionDb, 2)
             + ", \"deepestReductionDb\": " + jsonNumber (f.deepestReductionDb, 2)
             + ", \"clippedSamples\": " + std::to_string (f.clippedSamples)
             + ", \"renderSeconds\": " + jsonNumber (f.renderSeconds, 3) + "}";
    }
    return out + "\n  ]\n}\n";
}

std::string progressLine (int filesDone, int filesTotal, double fraction, double speedRealtime,
                          double secondsLeft, int width)
{
    fraction = std::clamp (std::isfinite (fraction) ? fraction : 0.0, 0.0, 1.0);
    std::string tail = " " + std::to_string (filesDone) + "/" + std::to_string (filesTotal) + " files "
                     + text::padLeft (std::to_string (static_cast<int> (fraction * 100.0)), 3) + "%";
    if (speedRealtime > 0.0 && std::isfinite (speedRealtime))
        tail += "  " + text::fixed (speedRealtime, 1) + "x realtime";
    if (secondsLeft >= 0.0 && std::isfinite (secondsLeft) && fraction > 0.0)
        tail += "  " + clock (secondsLeft) + " left";

    const int barWidth = std::min (40, width - static_cast<int> (tail.size()) - 2);
    if (barWidth < 5)
        return tail.substr (1, static_cast<size_t> (std::max (0, width)));
    const int filled = static_cast<int> (fraction * barWidth + 0.5);
    return "[" + std::string (static_cast<size_t> (filled), '#') + std::string (static_cast<size_t> (barWidth - filled), '.') + "]" + tail;
}

} // namespace tovorender
