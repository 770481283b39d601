/*
 * Turns the per-file results of a render into text: a table block for the terminal, a one-line
 * summary, a JSON document, a wrapped settings list and a progress-bar line. reportTable sizes
 * three Table objects from the same rendered-file names and fills them in a single pass over the
 * files. Each file's level row, with its warnings and notes beneath it, goes out at once, while
 * the loudness and delivery rows and the failure lines collect in their own strings and are
 * appended afterwards. Every free text passes through text::printable before it is padded or
 * JSON-escaped, and non-finite figures print as "-inf" in tables and null in JSON.
 */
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
    // Any non-finite value prints as "-inf", NaN and +inf included, so a silent file's levels fill
    // their cells instead of breaking the column.
    return std::isfinite (db) ? text::fixed (db, 1) : std::string ("-inf");
}

// JSON has no infinity or NaN, so a silent file's -inf peak or an ungated loudness goes out as
// null rather than as invalid JSON.
std::string jsonNumber (double value, int decimals)
{
    return std::isfinite (value) ? text::fixed (value, decimals) : std::string ("null");
}

std::string jsonString (const std::string& text)
{
    std::string out = "\"";
    for (const char character : text)
    {
        // Taken as unsigned so that bytes above 0x7f do not compare as negative and fall into the
        // control-character branch.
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

// Rounds to whole seconds, treats negatives as 0 and never folds minutes into hours: 3725.4 s
// becomes 3725, which prints as "62:05".
std::string clock (double seconds)
{
    const auto whole = static_cast<long> (std::max (0.0, std::round (seconds)));
    const auto minutes = whole / 60, rest = whole % 60;
    return std::to_string (minutes) + (rest < 10 ? ":0" : ":") + std::to_string (rest);
}
} // namespace

namespace
{
// rendered, and any value outside the listed enumerators, reaches the final return, so every path
// yields a text.
const char* statusText (FileStatus status)
{
    switch (status)
    {
        case FileStatus::failed: return "failed";
        case FileStatus::skipped: return "skipped";
        case FileStatus::notStarted: return "not started";
        case FileStatus::rendered: break;
    }
    return "rendered";
}

// For texts that come from outside, such as paths, setting texts and errors: made printable first,
// then escaped. The fixed status words go straight to jsonString.
std::string jsonText (const std::string& text)
{
    return jsonString (text::printable (text));
}

// Quoted items separated by ", ", for example ["a", "b"]; an empty vector gives [].
std::string jsonList (const std::vector<std::string>& items)
{
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i == 0 ? "" : ", ") + jsonText (items[i]);
    return out + "]";
}

struct Column
{
    const char* title;
    std::size_t width;
    std::size_t gap; // blanks before it
};

// Figures in pairs, in then out; one blank inside a pair, two between.
const std::vector<Column> levelColumns = { { "Peak in", 7, 2 }, { "out", 6, 1 }, { "RMS in", 6, 2 }, { "out", 6, 1 },
                                           { "GR avg", 6, 2 },  { "max", 5, 1 },  { "Time s", 6, 2 } };
// Two lines a file, in and out.
const std::vector<Column> loudnessColumns = { { "", 3, 2 },     { "LUFS", 6, 1 },  { "LRA LU", 6, 2 },
                                              { "dBTP", 6, 2 }, { "M max", 6, 2 }, { "S max", 6, 2 } };
// One row per file that carries delivery results; each column has two blanks before it.
const std::vector<Column> deliveryColumns = { { "Gain dB", 7, 2 }, { "Limit dB", 8, 2 }, { "Limited %", 9, 2 }, { "Passes", 6, 2 } };

// Rows of a name and cells, every row as wide as the others; the name
// column shrinks for the terminal, down to 8.
class Table
{
public:
    // The name column starts as wide as the corner title and grows to the widest printable name.
    // With a positive width it is capped at width minus the fixed columns, but never below 8. For
    // the level table the fixed part is 11 blanks plus 42 figures, 53 in all, so a width of 80
    // caps names at 27. The inner min keeps the unsigned subtraction from wrapping: at width 50 it
    // yields 0, and the floor of 8 applies.
    Table (const std::vector<Column>& c, const std::string& title, const std::vector<std::string>& names, int width)
        : columns (c), corner (title), nameWidth (text::displayWidth (title))
    {
        std::size_t fixedWidth = 0;
        for (const auto& column : columns)
            fixedWidth += column.gap + column.width;
        for (const auto& name : names)
            nameWidth = std::max (nameWidth, text::displayWidth (text::printable (name)));
        if (width > 0)
            nameWidth = std::min (nameWidth, std::max<std::size_t> (8, static_cast<std::size_t> (width) - std::min (fixedWidth, static_cast<std::size_t> (width))));
    }

    // Names longer than the column are shortened in the middle, then padded. Missing cells become
    // blanks so short rows still line up, and cells beyond the column count are dropped.
    std::string row (const std::string& name, const std::vector<std::string>& cells) const
    {
        std::string line = text::padRight (text::shortenMiddle (text::printable (name), nameWidth), nameWidth);
        for (std::size_t i = 0; i < columns.size(); ++i)
            line += std::string (columns[i].gap, ' ') + text::padLeft (i < cells.size() ? cells[i] : std::string(), columns[i].width);
        return line + "\n";
    }

    // The header row, with the corner title standing in the name column.
    std::string titles() const
    {
        std::vector<std::string> cells;
        for (const auto& c : columns)
            cells.emplace_back (c.title);
        return row (corner, cells);
    }

private:
    // Held by reference, so a Table must not outlive its column vector; here those vectors are
    // namespace-level constants.
    const std::vector<Column>& columns;
    std::string corner;
    std::size_t nameWidth;
};

// Only positive values get a "+" added; zero and negatives get nothing extra.
std::string signedText (double value, int decimals)
{
    return (value > 0.0 ? "+" : "") + text::fixed (value, decimals);
}
} // namespace

// Only rendered files supply names, so long names of failed or skipped inputs never widen the
// columns. delivered is set as soon as any rendered file has delivery results.
std::string reportTable (const std::vector<FileReport>& files, const std::vector<std::string>& notes, int width)
{
    std::vector<std::string> names;
    bool delivered = false;
    for (const auto& f : files)
        if (f.status == FileStatus::rendered)
        {
            names.push_back (f.input);
            delivered = delivered || f.delivery.has_value();
        }

    const Table levels (levelColumns, "File", names, width), loudness (loudnessColumns, "Loudness", names, width),
        delivery (deliveryColumns, "Delivery", names, width);
    // out holds the level table; loudnessRows and deliveryRows hold the other two, each starting
    // with its header. tail gathers failures, skips and notes, so that they follow every table.
    std::string out = levels.titles(), loudnessRows = loudness.titles(), deliveryRows = delivery.titles(), tail;
    for (const auto& f : files)
    {
        switch (f.status)
        {
            case FileStatus::rendered:
                // A bypassed file shows "-" for both gain-reduction figures, since no reduction
                // was measured through the processor.
                out += levels.row (f.input, { levelText (f.peakInDb), levelText (f.peakOutDb), levelText (f.rmsInDb), levelText (f.rmsOutDb),
                                              f.bypassed ? "-" : text::fixed (f.averageReductionDb, 1),
                                              f.bypassed ? "-" : text::fixed (f.deepestReductionDb, 1), text::fixed (f.renderSeconds, 2) });
                if (f.bypassed)
                    out += std::string ("  note: bypassed: ") + (f.delivery ? "the processor passed the input through" : "the output is the input")
                         + ", no gain reduction reached it\n";
                for (const auto& w : f.warnings)
                    out += "  warning: " + w + "\n";
                if (f.clippedSamples > 0)
                    out += "  note: " + std::to_string (f.clippedSamples) + " samples clipped at full scale in " + f.output + "\n";
                // Two loudness rows per file; the second has an empty name so it reads as the
                // output line of the one above.
                loudnessRows += loudness.row (f.input, { "in", levelText (f.loudnessIn), text::fixed (f.rangeInLu, 1), levelText (f.truePeakInDbtp),
                                                         levelText (f.momentaryMaxIn), levelText (f.shortTermMaxIn) });
                loudnessRows += loudness.row ("", { "out", levelText (f.loudnessOut), text::fixed (f.rangeOutLu, 1), levelText (f.truePeakOutDbtp),
                                                    levelText (f.momentaryMaxOut), levelText (f.shortTermMaxOut) });
                // limitedShare is a fraction: 0.0123 shows as 1.23.
                if (f.delivery)
                    deliveryRows += delivery.row (f.input, { signedText (f.delivery->gainDb, 2), text::fixed (f.delivery->deepestLimitingDb, 2),
                                                             text::fixed (100.0 * f.delivery->limitedShare, 2), std::to_string (f.delivery->passes) });
                break;
            case FileStatus::failed: tail += "failed: " + f.input + ": " + f.error + "\n"; break;
            case FileStatus::skipped: tail += "skipped: " + f.input + ": " + f.error + "\n"; break;
            // Files that never started appear in no table and leave no line in tail; only
            // summaryLine counts them.
            case FileStatus::notStarted: break;
        }
    }
    // Each table after a blank line.
    if (! names.empty())
        out += "\n" + loudnessRows + (delivered ? "\n" + deliveryRows : std::string());
    // Run-wide notes come after the failure and skip lines.
    for (const auto& n : notes)
        tail += "note: " + n + "\n";
    return out + tail;
}

namespace
{
// `lead` and the items after it, separated by commas, each line at most
// `limit` columns where the items allow; the lines after the first indented.
std::string wrapped (const std::string& lead, const std::vector<std::string>& items, std::size_t limit)
{
    // out collects the whole text, while line tracks only the current line for width checks. A
    // break happens only once the line holds more than the lead, so an item wider than the limit
    // still goes out, alone on its line. Continuation lines start with one blank plus the item's
    // own, indenting them by two. With the lead "Settings:" and the items a and b, the result is
    // "Settings: a, b".
    std::string out = lead, line = lead;
    for (std::size_t i = 0; i < items.size(); ++i)
    {
        const auto item = " " + items[i] + (i + 1 < items.size() ? "," : "");
        if (text::displayWidth (line) + text::displayWidth (item) > limit && line != lead)
        {
            out += "\n ";
            line = " ";
        }
        out += item;
        line += item;
    }
    return out + "\n";
}
} // namespace

std::string settingsText (const std::vector<std::pair<std::string, std::string>>& settings,
                          const std::optional<deliver::Target>& target, int width)
{
    // A width of 0 or less means no limit, so everything stays on the lead's line.
    const auto limit = width > 0 ? static_cast<std::size_t> (width) : std::string::npos;
    std::vector<std::string> items;
    for (const auto& [name, value] : settings)
        items.push_back (text::printable (name + "=" + value));
    auto out = wrapped ("Settings:", items, limit);
    if (target)
        out += wrapped ("Loudness target:", { text::fixed (target->loudnessLufs, 1) + " LUFS integrated",
                                              "true peak at most " + text::fixed (target->truePeakDbtp, 1) + " dBTP" }, limit);
    return out;
}

std::string summaryLine (const std::vector<FileReport>& files, double wallSeconds)
{
    std::size_t rendered = 0, warned = 0, failed = 0, skipped = 0, notStarted = 0;
    double audioSeconds = 0.0;
    for (const auto& f : files)
    {
        switch (f.status)
        {
            case FileStatus::rendered:
                ++rendered;
                if (! f.warnings.empty())
                    ++warned;
                audioSeconds += f.seconds;
                break;
            case FileStatus::failed: ++failed; break;
            case FileStatus::skipped: ++skipped; break;
            case FileStatus::notStarted: ++notStarted; break;
        }
    }
    std::string line = std::to_string (rendered) + " of " + std::to_string (files.size()) + " files rendered";
    if (warned > 0)
        line += " (" + std::to_string (warned) + " with warnings)";
    if (skipped > 0)
        line += ", " + std::to_string (skipped) + " skipped";
    if (failed > 0)
        line += ", " + std::to_string (failed) + " failed";
    if (notStarted > 0)
        line += ", " + std::to_string (notStarted) + (notStarted == 1 ? " file" : " files") + " not started";
    line += ", " + text::fixed (audioSeconds, 1) + " s of audio in " + text::fixed (wallSeconds, 1) + " s";
    // The realtime factor is left out when either time is zero, which avoids dividing by zero and
    // printing a meaningless 0.0x.
    if (wallSeconds > 0.0 && audioSeconds > 0.0)
        line += " (" + text::fixed (audioSeconds / wallSeconds, 1) + "x realtime)";
    return line + "\n";
}

std::string reportJson (const std::vector<FileReport>& files, const std::vector<std::string>& notes,
                        const std::vector<std::pair<std::string, std::string>>& settings,
                        const std::optional<deliver::Target>& target)
{
    std::string out = "{\n  \"settings\": {";
    for (std::size_t i = 0; i < settings.size(); ++i)
        out += (i == 0 ? "\n    " : ",\n    ") + jsonText (settings[i].first) + ": " + jsonText (settings[i].second);
    out += "\n  },\n  \"loudnessTarget\": ";
    // null when no loudness target was given.
    out += target ? "{\"integratedLufs\": " + jsonNumber (target->loudnessLufs, 2) + ", \"truePeakDbtp\": "
                        + jsonNumber (target->truePeakDbtp, 2) + "}"
                  : std::string ("null");
    out += ",\n  \"notes\": " + jsonList (notes) + ",\n  \"files\": [";

    for (std::size_t i = 0; i < files.size(); ++i)
    {
        const auto& f = files[i];
        out += i == 0 ? "\n    {" : ",\n    {";
        out += "\"input\": " + jsonText (f.input) + ", \"status\": " + jsonString (statusText (f.status));
        // A file that did not render gets only its input and status, plus its text under "error"
        // when it failed, or under "reason" when it was skipped or never started.
        if (f.status != FileStatus::rendered)
        {
            if (! f.error.empty())
                out += ", \"" + std::string (f.status == FileStatus::failed ? "error" : "reason") + "\": " + jsonText (f.error);
            out += "}";
            continue;
        }
        out += ", \"output\": " + jsonText (f.output);
        if (! f.plot.empty())
            out += ", \"plot\": " + jsonText (f.plot);
        out += ", \"warnings\": " + jsonList (f.warnings);
        // Measured figures go through jsonNumber, so -inf levels become null; the counts are
        // written as plain integers.
        out += ",\n     \"seconds\": " + jsonNumber (f.seconds, 3) + ", \"sampleRate\": " + jsonNumber (f.sampleRate, 0)
             + ", \"channels\": " + std::to_string (f.channels) + ", \"bits\": " + std::to_string (f.bits)
             + ",\n     \"peakInDbfs\": " + jsonNumber (f.peakInDb, 2) + ", \"peakOutDbfs\": " + jsonNumber (f.peakOutDb, 2)
             + ", \"rmsInDbfs\": " + jsonNumber (f.rmsInDb, 2) + ", \"rmsOutDbfs\": " + jsonNumber (f.rmsOutDb, 2)
             + ",\n     \"loudnessInLufs\": " + jsonNumber (f.loudnessIn, 2)
             + ", \"loudnessOutLufs\": " + jsonNumber (f.loudnessOut, 2)
             + ", \"loudnessRangeInLu\": " + jsonNumber (f.rangeInLu, 2) + ", \"loudnessRangeOutLu\": " + jsonNumber (f.rangeOutLu, 2)
             + ", \"truePeakInDbtp\": " + jsonNumber (f.truePeakInDbtp, 2) + ", \"truePeakOutDbtp\": " + jsonNumber (f.truePeakOutDbtp, 2)
             + ",\n     \"momentaryMaxInLufs\": " + jsonNumber (f.momentaryMaxIn, 2)
             + ", \"momentaryMaxOutLufs\": " + jsonNumber (f.momentaryMaxOut, 2)
             + ", \"shortTermMaxInLufs\": " + jsonNumber (f.shortTermMaxIn, 2)
             + ", \"shortTermMaxOutLufs\": " + jsonNumber (f.shortTermMaxOut, 2)
             + ", \"bypassed\": " + (f.bypassed ? "true" : "false")
             + ", \"averageReductionDb\": " + jsonNumber (f.averageReductionDb, 2)
             + ", \"deepestReductionDb\": " + jsonNumber (f.deepestReductionDb, 2)
             + ", \"clippedSamples\": " + std::to_string (f.clippedSamples)
             + ", \"renderSeconds\": " + jsonNumber (f.renderSeconds, 3);
        // The delivery object appears only for files that have one; the share is written as a
        // percentage.
        if (f.delivery)
            out += ",\n     \"delivery\": {\"gainDb\": " + jsonNumber (f.delivery->gainDb, 2)
                 + ", \"deepestLimitingDb\": " + jsonNumber (f.delivery->deepestLimitingDb, 2)
                 + ", \"limitedPercent\": " + jsonNumber (100.0 * f.delivery->limitedShare, 2)
                 + ", \"passes\": " + std::to_string (f.delivery->passes) + "}";
        out += "}";
    }
    return out + "\n  ]\n}\n";
}

// A NaN fraction counts as 0, and the fraction is clamped to 0..1. The percent is truncated, so
// 0.999 shows 99. Speed is shown only when positive and finite, and time left only when known and
// some progress exists.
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

    // The bar gets the room left after the tail and its two brackets, at most 40. With a tail of
    // 41 characters and a width of 80 it is min(40, 80 - 41 - 2) = 37.
    const int barWidth = std::min (40, width - static_cast<int> (tail.size()) - 2);
    if (barWidth < 5)
        return tail.substr (1, static_cast<size_t> (std::max (0, width)));
    // Rounded to the nearest cell: a fraction of 0.4 over 37 cells gives int(14.8 + 0.5) = 15
    // filled.
    const int filled = static_cast<int> (fraction * barWidth + 0.5);
    return "[" + std::string (static_cast<size_t> (filled), '#') + std::string (static_cast<size_t> (barWidth - filled), '.') + "]" + tail;
}

} // namespace tovorender
