/*
 * Holds the parts of the renderer that need no host. It parses the command line and `--set` texts,
 * and picks each output format and bit depth. It quantises floats to integer words with TPDF
 * dither, and measures peak, RMS and integrated loudness. It also shapes timeline data for the
 * plot and formats the table, the JSON report and the progress bar. The vector kernels come in a
 * 128-bit and an AVX form that do the same operations in the same order, and the process-wide
 * `avxInUse` switch chooses between them. A Quantiser carries its generator and clip count from
 * block to block, and a LoudnessMeter must get all of its `add` calls before `integratedLufs` is
 * read.
 */
#include "RenderCore.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>

namespace tovorender
{

namespace
{
// ASCII only, so names and extensions compare the same under any locale; UTF-8 bytes and
// everything outside A to Z pass unchanged.
std::string lowerCase (std::string text)
{
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char> (c - 'A' + 'a');
    return text;
}

// Strips only spaces and tabs, not newlines, from both ends; a text that is all blanks gives "".
std::string trimmed (const std::string& text)
{
    const auto first = text.find_first_not_of (" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of (" \t");
    return text.substr (first, last - first + 1);
}

// A whole decimal number, independent of the process locale.
bool parseNumber (const std::string& text, double& result)
{
    if (text.empty())
        return false;
    const char* begin = text.data();
    const char* end = begin + text.size();
    // from_chars takes no leading '+' and skips no whitespace, so the '+' is dropped by hand and "
    // 5" still fails.
    if (*begin == '+')
        ++begin;
    const auto [stop, error] = std::from_chars (begin, end, result);
    // Fails unless the whole text was consumed, and rejects the "inf" and "nan" that from_chars
    // itself would accept.
    return error == std::errc() && stop == end && std::isfinite (result);
}

bool parseCount (const std::string& text, int low, int high, int& result)
{
    double value = 0.0;
    // Bounds are inclusive, and any form from_chars reads is allowed as long as it is whole: "1e1"
    // passes as 10, "16.0" as 16, while "16.5" fails the floor test.
    if (! parseNumber (text, value) || value != std::floor (value) || value < low || value > high)
        return false;
    result = static_cast<int> (value);
    return true;
}

std::string fixed (double value, int decimals)
{
    std::ostringstream out;
    // The classic locale keeps '.' as the decimal point and adds no digit grouping, so the report
    // and JSON read the same everywhere.
    out.imbue (std::locale::classic());
    out.setf (std::ios_base::fixed);
    out.precision (decimals);
    out << value;
    return out.str();
}

// A level for the table: "-inf" below anything a file can hold.
std::string levelText (double db)
{
    return std::isfinite (db) ? fixed (db, 1) : std::string ("-inf");
}

std::string jsonNumber (double value, int decimals)
{
    // JSON has no infinity or NaN, so a silent file's -inf level is written as null.
    return std::isfinite (value) ? fixed (value, decimals) : std::string ("null");
}

std::string jsonString (const std::string& text)
{
    std::string out = "\"";
    // Read as unsigned so bytes from 0x80 up (UTF-8) stay above the control range and are copied
    // unchanged; only quotes, backslashes and control characters are escaped.
    for (const unsigned char c : text)
    {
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

std::string padRight (const std::string& text, size_t width)
{
    // Text already at or past the width is returned whole, never cut, so one long name pushes the
    // later columns right.
    return text.size() >= width ? text : text + std::string (width - text.size(), ' ');
}

std::string padLeft (const std::string& text, size_t width)
{
    return text.size() >= width ? text : std::string (width - text.size(), ' ') + text;
}

std::string clock (double seconds)
{
    // Rounded to whole seconds, negative values count as 0; 125.4 gives "2:05", and 3725 gives
    // "62:05" since minutes never roll into hours.
    const auto whole = static_cast<long> (std::max (0.0, std::round (seconds)));
    const auto minutes = whole / 60, rest = whole % 60;
    return std::to_string (minutes) + (rest < 10 ? ":0" : ":") + std::to_string (rest);
}
} // namespace

//==============================================================================
std::optional<FileFormat> formatFromExtension (const std::string& extension)
{
    const auto e = lowerCase (extension);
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
    // Prepends the dot so that a bare name such as "flac" or "aif" goes through the same table;
    // anything else gives nullopt.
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
    // WAV breaks out of the switch to this default, as would any value outside the enum.
    return ".wav";
}

const char* nameOf (FileFormat format)
{
    // Skips the leading dot of the extension: "wav", "aiff" or "flac".
    return extensionOf (format) + 1;
}

const std::vector<int>& bitDepthsOf (FileFormat format)
{
    // Ascending per format; outputBits depends on that order and on back() being the deepest.
    static const std::vector<int> wav { 8, 16, 24, 32 }, aiff { 8, 16, 24 }, flac { 16, 24 };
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
    // An explicit request is returned only when the format lists it; 0 tells the caller the format
    // cannot hold it, which parseArguments uses with an input of 0 bits.
    if (requestedBits != 0)
        return std::find (depths.begin(), depths.end(), requestedBits) != depths.end() ? requestedBits : 0;
    // With no request, the shallowest depth not below the input: 20-bit input to WAV gives 24,
    // 8-bit to FLAC gives 16, and 32-bit to AIFF falls through to back(), 24.
    for (int bits : depths)
        if (bits >= inputBits)
            return bits;
    return depths.back();
}

//==============================================================================
std::string usageText()
{
    return "usage: tovo-render [options] INPUT... -o OUTPUT_DIR\n"
           "       tovo-render --list-parameters\n"
           "\n"
           "Levels audio files (WAV, AIFF, FLAC; mono or stereo, 8 to 384 kHz) with the Tovo\n"
           "plug-in's own processor. INPUT is a file or a folder (its audio files; with -r\n"
           "also those of its subfolders, kept in the same subfolders under OUTPUT_DIR).\n"
           "\n"
           "  -o, --output DIR     folder for the results (created when missing)\n"
           "  --preset FILE        a .tovo preset saved by the plug-in\n"
           "  --set \"NAME=VALUE\"   a parameter by its name and value text, after the preset;\n"
           "                       repeatable (see --list-parameters)\n"
           "  --format FMT         wav, aiff or flac (default: the input's)\n"
           "  --bits N             8, 16, 24 or 32 (32 is float, WAV only; default: the input's);\n"
           "                       TPDF dither whenever the output is integer\n"
           "  --jobs N             files rendered at once (default: one per core)\n"
           "  --plot               also write NAME.png: levels in and out and gain reduction\n"
           "  --json FILE          also write the report as JSON\n"
           "  -r, --recursive      descend into subfolders of folder inputs\n"
           "  --overwrite          replace existing output files\n"
           "  -q, --quiet          no progress and no report on the terminal\n"
           "  --list-parameters    the parameters with their ranges, defaults and value texts\n"
           "  -h, --help           this text\n"
           "\n"
           "Exit status: 0 when every file was rendered, 1 when some failed, 2 when nothing\n"
           "was rendered because the command line, the preset or a setting is wrong, 130\n"
           "when interrupted (unfinished files are removed).\n";
}

ParsedArguments parseArguments (const std::vector<std::string>& arguments)
{
    ParsedArguments parsed;
    auto& o = parsed.options;
    bool optionsEnded = false;

    // Stops at the first error, so only the first problem on the command line is reported.
    for (size_t i = 0; i < arguments.size() && parsed.error.empty(); ++i)
    {
        std::string arg = arguments[i];
        // An input path is anything not starting with '-', an empty argument, a lone "-", and
        // every argument after "--".
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-")
        {
            o.inputs.push_back (arg);
            continue;
        }
        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }

        std::optional<std::string> attached;
        // Only long options split at their first '=': "--jobs=4" becomes "--jobs" and "4", while
        // "-o=dir" stays whole and ends as an unknown option.
        if (const auto equals = arg.find ('='); arg.rfind ("--", 0) == 0 && equals != std::string::npos)
        {
            attached = arg.substr (equals + 1);
            arg = arg.substr (0, equals);
        }

        // A flag given a value records the error yet still sets the flag; the loop ends on the
        // error either way.
        const auto flag = [&] (bool& target)
        {
            if (attached)
                parsed.error = "option " + arg + " takes no value";
            target = true;
        };
        // Without an attached value the next argument is taken whatever it looks like, so "-o
        // --plot" names a folder "--plot"; at the end of the list the option is an error.
        const auto value = [&]() -> std::optional<std::string>
        {
            if (attached)
                return attached;
            if (i + 1 < arguments.size())
                return arguments[++i];
            parsed.error = "option " + arg + " needs a value";
            return std::nullopt;
        };

        if (arg == "-h" || arg == "--help")
            flag (o.help);
        else if (arg == "-r" || arg == "--recursive")
            flag (o.recursive);
        else if (arg == "--overwrite")
            flag (o.overwrite);
        else if (arg == "-q" || arg == "--quiet")
            flag (o.quiet);
        else if (arg == "--plot")
            flag (o.plot);
        else if (arg == "--list-parameters")
            flag (o.listParameters);
        else if (arg == "-o" || arg == "--output")
        {
            // Repeating -o, --preset or --json keeps the last; --set instead collects every value
            // in order.
            if (auto v = value())
                o.outputFolder = *v;
        }
        else if (arg == "--preset")
        {
            if (auto v = value())
                o.presetFile = *v;
        }
        else if (arg == "--set")
        {
            if (auto v = value())
                o.settings.push_back (*v);
        }
        else if (arg == "--json")
        {
            if (auto v = value())
                o.jsonFile = *v;
        }
        else if (arg == "--format")
        {
            if (auto v = value())
            {
                // Lowercased first, so "WAV" and "Flac" work, and "aif" is taken like "aiff".
                o.format = formatFromName (lowerCase (*v));
                if (! o.format)
                    parsed.error = "unknown format \"" + *v + "\" (wav, aiff or flac)";
            }
        }
        else if (arg == "--bits")
        {
            // When v is empty, value() has already set the error; otherwise 8 to 32 in steps of 8
            // leaves 8, 16, 24 and 32, so "12" fails.
            if (auto v = value(); v && (! parseCount (*v, 8, 32, o.bits) || o.bits % 8 != 0))
                parsed.error = "--bits takes 8, 16, 24 or 32, not \"" + *v + "\"";
        }
        else if (arg == "--jobs")
        {
            if (auto v = value(); v && ! parseCount (*v, 1, 256, o.jobs))
                parsed.error = "--jobs takes a whole number from 1 to 256, not \"" + *v + "\"";
        }
        else
            parsed.error = "unknown option " + arg;
    }

    // Help and the parameter list need neither inputs nor an output folder.
    if (! parsed.error.empty() || o.help || o.listParameters)
        return parsed;

    if (o.inputs.empty())
        parsed.error = "no input files";
    else if (o.outputFolder.empty())
        parsed.error = "no output folder (-o DIR)";
    else if (o.format && o.bits != 0 && outputBits (*o.format, 0, o.bits) == 0)
        parsed.error = std::string (nameOf (*o.format)) + " cannot hold " + std::to_string (o.bits) + " bits";
    return parsed;
}

//==============================================================================
std::string parseSetting (const std::vector<ParameterInfo>& parameters, const std::string& text, Setting& result)
{
    // Split at the first '=', so the value itself may contain '='.
    const auto equals = text.find ('=');
    if (equals == std::string::npos)
        return "--set \"" + text + "\": expected NAME=VALUE, e.g. --set \"Peak Reduction=70\"";

    const auto name = trimmed (text.substr (0, equals));
    const auto valueText = trimmed (text.substr (equals + 1));

    // Names match ignoring case; the loop does not stop, so when two names match, the later
    // parameter wins.
    int index = -1;
    for (size_t i = 0; i < parameters.size(); ++i)
        if (lowerCase (parameters[i].name) == lowerCase (name))
            index = static_cast<int> (i);

    if (index < 0)
    {
        std::string known;
        for (const auto& p : parameters)
            known += (known.empty() ? "" : ", ") + p.name;
        return "--set: unknown parameter \"" + name + "\" (parameters: " + known + ")";
    }

    const auto& p = parameters[(size_t) index];
    const std::string where = "--set \"" + p.name + "\": ";

    // A choice parameter takes one of its value texts, ignoring case, and stores the choice's
    // index: the third choice becomes 2.0.
    if (! p.choices.empty())
    {
        std::string known;
        for (size_t c = 0; c < p.choices.size(); ++c)
        {
            if (lowerCase (p.choices[c]) == lowerCase (valueText))
            {
                result = { index, static_cast<double> (c) };
                return {};
            }
            known += (known.empty() ? "" : " or ") + p.choices[c];
        }
        return where + "\"" + valueText + "\" is not a value of this parameter (" + known + ")";
    }

    // A number, optionally followed by the parameter's unit.
    auto number = valueText;
    // Strips a trailing unit, ignoring case, with or without a space: "-12 dB" and "-12dB" both
    // become "-12". The text must be longer than the label, so "dB" alone is kept and then fails
    // as not a number.
    if (! p.label.empty() && number.size() > p.label.size()
        && lowerCase (number.substr (number.size() - p.label.size())) == lowerCase (p.label))
        number = trimmed (number.substr (0, number.size() - p.label.size()));

    double value = 0.0;
    if (! parseNumber (number, value))
        return where + "\"" + valueText + "\" is not a number";
    // Inclusive check against the raw range; snapping to the parameter's step is left to
    // applySetting.
    if (value < p.start || value > p.end)
        return where + valueText + " is outside " + p.startText + " to " + p.endText;

    result = { index, value };
    return {};
}

std::string parameterListText (const std::vector<ParameterInfo>& parameters)
{
    // The name column is at least as wide as its "Name" header; the Values column is fixed at 34,
    // and a longer text pushes Default right.
    size_t nameWidth = 4;
    for (const auto& p : parameters)
        nameWidth = std::max (nameWidth, p.name.size());

    std::string out = padRight ("Name", nameWidth) + "  " + padRight ("Values", 34) + "Default\n";
    for (const auto& p : parameters)
    {
        std::string values;
        if (p.choices.empty())
            values = p.startText + " to " + p.endText;
        else
            for (const auto& c : p.choices)
                values += (values.empty() ? "" : " | ") + c;
        out += padRight (p.name, nameWidth) + "  " + padRight (values, 34) + p.defaultText + "\n";
    }
    return out;
}

//==============================================================================
Quantiser::Quantiser (int bits, int channel)
    : shift (32 - bits),
      scale (std::ldexp (1.0, bits - 1)),
      lowest (-scale),
      highest (scale - 1.0),
      aboveHighest (scale),
      state (0x9e3779b97f4a7c15ull * static_cast<std::uint64_t> (channel + 1) + 0x2545f4914f6cdd1dull)
{
}

// Inlined into both paths below.
__attribute__ ((always_inline)) inline std::int32_t Quantiser::word (float sample, std::uint64_t& generator,
                                                                     std::int64_t& clips) const noexcept
{
    // xorshift64*: fast, and the same sequence on every platform.
    generator ^= generator >> 12;
    generator ^= generator << 25;
    generator ^= generator >> 27;
    // The multiply only scrambles the output word; the state itself advances by the three shifts.
    const auto bits = generator * 0x2545f4914f6cdd1dull;

    // Triangular, -1 to 1 step: the difference of two uniform values, taken
    // from the two halves of one random word (exact in either order).
    const auto difference = static_cast<std::int64_t> (bits >> 32) - static_cast<std::int64_t> (bits & 0xffffffffu);
    // Each half lies in [0, 2^32), so their difference lies in (-2^32, 2^32) and scales to a
    // triangular dither of -1 to 1 step, centred on 0.
    const double dither = static_cast<double> (difference) * (1.0 / 4294967296.0);
    // scale is 2^(bits-1), so full scale meets the integer range; with 16 bits 1.0 maps to 32768
    // against lowest -32768 and highest 32767. The +0.5 makes the floor below round to nearest.
    const double x = static_cast<double> (sample) * scale + dither + 0.5;
    std::int64_t value;
    if (x >= lowest && x < aboveHighest)
    {
        // floor() without the library call: adding and taking away 1.5 * 2^52
        // rounds to the nearest whole number, exactly at this size.
        constexpr double roundingShift = 6755399441055744.0;
        const double nearest = (x + roundingShift) - roundingShift;
        // A floor: for x = 2.7 nearest is 3, above x, giving 2; for x = -2.3 nearest is -2, giving
        // -3; whole numbers stay. The trick holds since x lies within about ±2^31 here.
        value = static_cast<std::int64_t> (nearest) - (nearest > x ? 1 : 0);
    }
    else if (x >= aboveHighest)
    {
        // Values at or above 2^(bits-1) have no code; they take the top code and count as a clip.
        ++clips;
        value = static_cast<std::int64_t> (highest);
    }
    else // below full scale, or NaN
    {
        // NaN fails every comparison, so it becomes 0 and is not counted as a clip.
        clips += x < lowest ? 1 : 0;
        value = x < lowest ? static_cast<std::int64_t> (lowest) : 0;
    }
    // Left-justifies the code in a 32-bit word; the shift goes through unsigned to avoid shifting
    // a negative signed value. With 24 bits the shift is 8, so -1 becomes -256.
    return static_cast<std::int32_t> (static_cast<std::uint32_t> (value) << shift);
}

std::int32_t Quantiser::next (float sample) noexcept
{
    // One sample; advances this quantiser's own generator and clip count.
    return word (sample, state, clipped);
}

void Quantiser::quantise (Quantiser* quantisers, int channels, const float* const* samples,
                          std::int32_t* const* target, int count) noexcept
{
    // Each channel's words depend only on that channel's generator, so this interleaved branch
    // yields the same output as the per-channel loop below.
    if (channels == 2)
    {
        // Copies, which the stores to `target` cannot touch; the two
        // generators run side by side.
        const auto left = quantisers[0];
        const auto right = quantisers[1];
        auto leftState = left.state, rightState = right.state;
        auto leftClips = left.clipped, rightClips = right.clipped;
        for (int i = 0; i < count; ++i)
        {
            target[0][i] = left.word (samples[0][i], leftState, leftClips);
            target[1][i] = right.word (samples[1][i], rightState, rightClips);
        }
        // The advanced states and counts go back, so the dither sequence and the clip total carry
        // on into the next block.
        quantisers[0].state = leftState, quantisers[1].state = rightState;
        quantisers[0].clipped = leftClips, quantisers[1].clipped = rightClips;
        return;
    }
    for (int c = 0; c < channels; ++c)
    {
        const auto q = quantisers[c]; // a copy, which the stores to `target` cannot touch
        auto generator = q.state;
        auto clips = q.clipped;
        for (int i = 0; i < count; ++i)
            target[c][i] = q.word (samples[c][i], generator, clips);
        quantisers[c].state = generator;
        quantisers[c].clipped = clips;
    }
}

//==============================================================================
double gainToDb (double gain) noexcept
{
    // Zero or negative gain (silence) gives -inf, which the table prints as "-inf" and the JSON as
    // null.
    return gain > 0.0 ? 20.0 * std::log10 (gain) : -std::numeric_limits<double>::infinity();
}

namespace
{
// Vector extension types: arithmetic and comparisons act lane by lane, and a cast between Floats
// and Ints of equal size reinterprets the bits.
typedef float Floats __attribute__ ((vector_size (16)));
typedef std::int32_t Ints __attribute__ ((vector_size (16)));
typedef double Reals __attribute__ ((vector_size (16)));
typedef float Floats8 __attribute__ ((vector_size (32)));
typedef std::int32_t Ints8 __attribute__ ((vector_size (32)));
typedef double Quad __attribute__ ((vector_size (32)));

#if defined(__x86_64__) || defined(__i386__)
// Some work below has a 256-bit form for processors with AVX, which does the
// same operations as the 128-bit one (no fused multiply-add): the same
// results to the last bit on every machine. Set before main(), possibly
// ahead of the runtime's own look at the processor.
const bool processorHasAvx = []
{
    // Initialised before the processor-feature data may be set up, so that data is filled here
    // before it is queried.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
}();

// Tests switch it off to run the 128-bit form on the same machine.
std::atomic<bool> avxInUse { processorHasAvx };

// Relaxed order is enough: the flag only picks a code path and guards no other data.
bool hasAvx() noexcept { return avxInUse.load (std::memory_order_relaxed); }
#endif

// Eight samples a step; the peak ignores NaN as std::max does. The sums of
// squares of samples 0-1, 2-3, 4-5 and 6-7 of each step run apart, then
// (0-1 + 4-5) and (2-3 + 6-7) are added lane by lane, and the lanes in order.
float peakAndSquares (const float* data, int steps, float peak, double& sum) noexcept
{
    // The running peak rides in lane 0; the other lanes start at 0, which no magnitude is below.
    Floats peaks { peak, 0.0f, 0.0f, 0.0f };
    Reals sums[4] {};
    for (int i = 0; i < steps * 8; i += 8)
        for (int half = 0; half < 2; ++half)
        {
            Floats x;
            std::memcpy (&x, data + i + 4 * half, sizeof (x));
            // Clearing the sign bit gives |x|, also for -0.
            const Floats magnitude = (Floats) ((Ints) x & 0x7fffffff);
            // The comparison is false when the magnitude is NaN, so NaN never replaces the peak.
            const Ints larger = (Ints) (peaks < magnitude);
            peaks = (Floats) (((Ints) magnitude & larger) | ((Ints) peaks & ~larger));
            // Squares are summed in double so long files keep their precision.
            const Reals first { x[0], x[1] }, second { x[2], x[3] };
            sums[2 * half] += first * first;
            sums[2 * half + 1] += second * second;
        }
    // The sum groups as ((s0+s4)+(s1+s5)) + ((s2+s6)+(s3+s7)), s being the per-sample-position
    // sums; the AVX form produces the same grouping.
    const Reals low = sums[0] + sums[2], high = sums[1] + sums[3];
    sum = (low[0] + low[1]) + (high[0] + high[1]);
    return std::max (std::max (peaks[0], peaks[1]), std::max (peaks[2], peaks[3]));
}

#if defined(__x86_64__) || defined(__i386__)
// The same in 256-bit registers: lanes 0-1 of `sums` are the sums of samples
// 0-1 and 4-5 above, lanes 2-3 those of samples 2-3 and 6-7.
__attribute__ ((target ("avx"))) float peakAndSquaresAvx (const float* data, int steps, float peak,
                                                              double& sum) noexcept
{
    // Only lane 0 receives the peak; the other seven lanes start at 0.
    Floats8 peaks { peak };
    Quad sums[2] {};
    for (int i = 0; i < steps * 8; i += 8)
    {
        Floats8 x;
        std::memcpy (&x, data + i, sizeof (x));
        const Floats8 magnitude = (Floats8) ((Ints8) x & 0x7fffffff);
        const Ints8 larger = (Ints8) (peaks < magnitude);
        peaks = (Floats8) (((Ints8) magnitude & larger) | ((Ints8) peaks & ~larger));
        const Quad first { x[0], x[1], x[2], x[3] }, second { x[4], x[5], x[6], x[7] };
        sums[0] += first * first;
        sums[1] += second * second;
    }
    const Quad both = sums[0] + sums[1];
    // Lanes of both hold s0+s4, s1+s5, s2+s6 and s3+s7, so this grouping matches the 128-bit
    // result bit for bit.
    sum = (both[0] + both[1]) + (both[2] + both[3]);
    float result = peaks[0];
    for (int k = 1; k < 8; ++k)
        result = std::max (result, peaks[k]);
    return result;
}
#endif
} // namespace

bool avxAvailable() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    return processorHasAvx;
#else
    return false;
#endif
}

void useAvx (bool on) noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    // Cannot switch AVX on for a processor without it; switching it off always takes effect.
    avxInUse.store (on && processorHasAvx, std::memory_order_relaxed);
#else
    (void) on;
#endif
}

double LevelStats::add (const float* data, int count) noexcept
{
    // Whole groups of eight go through the vector code, the rest through the loop below: a count
    // of 21 gives 2 steps and 5 left over.
    const int steps = count / 8;
    double sum = 0.0;
    float p = static_cast<float> (peak);
#if defined(__x86_64__) || defined(__i386__)
    if (hasAvx())
        p = peakAndSquaresAvx (data, steps, p, sum);
    else
#endif
        p = peakAndSquares (data, steps, p, sum);
    for (int i = steps * 8; i < count; ++i)
    {
        const float x = data[i];
        // std::max keeps p when x is NaN, so the tail ignores NaN as the vector code does.
        p = std::max (p, std::abs (x));
        sum += static_cast<double> (x) * x;
    }
    peak = p;
    sumSquares += sum;
    samples += count;
    // Returns only this call's sum of squares, while the totals keep growing.
    return sum;
}

double LevelStats::peakDb() const noexcept
{
    return gainToDb (peak);
}

double LevelStats::rmsDb() const noexcept
{
    // No samples yet gives -inf, like silence.
    return samples > 0 ? gainToDb (std::sqrt (sumSquares / static_cast<double> (samples))) : gainToDb (0.0);
}

//==============================================================================
namespace
{

// The K-weighting of `frames` frames (a shelf, then a high-pass) and the sum
// of its squares per lane. Lanes is double for mono, Reals for stereo, Quad
// for two stereo meters.
// (Results and frames go through references: 256-bit values passed by value
// would follow another convention with AVX than without.)
template <typename Lanes, typename Biquad, typename Load>
__attribute__ ((always_inline)) inline void kWeightedEnergy (const Biquad& shelf, const Biquad& highPass, Lanes (&h)[6],
                                                             int frames, Load load, Lanes& energy) noexcept
{
    // History newest first: h[0..1] shelf inputs, h[2..3] shelf outputs (also the high-pass
    // inputs), h[4..5] high-pass outputs.
    Lanes x1 = h[0], x2 = h[1], y1 = h[2], y2 = h[3], z1 = h[4], z2 = h[5];
    Lanes sum {};

    // Two frames a step, the second one's output written in terms of the
    // outputs before the first: each step waits only once for the last one.
    const double shelfC = shelf.a1 * shelf.a1 - shelf.a2, shelfD = shelf.a1 * shelf.a2;
    // Putting ya into yb = gb - a1*ya - a2*y1 gives gb - a1*ga + (a1*a1 - a2)*y1 + a1*a2*y2; these
    // products are worked out once here.
    const double highPassC = highPass.a1 * highPass.a1 - highPass.a2, highPassD = highPass.a1 * highPass.a2;
    int i = 0;
    for (; i + 2 <= frames; i += 2)
    {
        Lanes xa, xb;
        load (i, xa);
        load (i + 1, xb);
        const Lanes ga = shelf.b0 * xa + shelf.b1 * x1 + shelf.b2 * x2;
        const Lanes gb = shelf.b0 * xb + shelf.b1 * xa + shelf.b2 * x1;
        const Lanes ya = (ga - shelf.a2 * y2) - shelf.a1 * y1;
        const Lanes yb = ((gb - shelf.a1 * ga) + shelfD * y2) + shelfC * y1;
        // The high-pass numerator 1, -2, 1 is written out, so highPass's b coefficients are not
        // read in this loop.
        const Lanes ha = ya - 2.0 * y1 + y2;
        const Lanes hb = yb - 2.0 * ya + y1;
        const Lanes za = (ha - highPass.a2 * z2) - highPass.a1 * z1;
        const Lanes zb = ((hb - highPass.a1 * ha) + highPassD * z2) + highPassC * z1;
        sum += za * za + zb * zb;
        x2 = xa, x1 = xb, y2 = ya, y1 = yb, z2 = za, z1 = zb;
    }
    // With an odd count, the last frame runs through the one-frame form.
    if (i < frames)
    {
        Lanes x;
        load (i, x);
        const Lanes y = (shelf.b0 * x + shelf.b1 * x1 + shelf.b2 * x2 - shelf.a2 * y2) - shelf.a1 * y1;
        const Lanes z = ((y - 2.0 * y1 + y2) - highPass.a2 * z2) - highPass.a1 * z1;
        sum += z * z;
        x2 = x1, x1 = x, y2 = y1, y1 = y, z2 = z1, z1 = z;
    }
    // Written back so the next piece continues both filters without a break.
    h[0] = x1, h[1] = x2, h[2] = y1, h[3] = y2, h[4] = z1, h[5] = z2;
    energy = sum;
}

// Two stereo meters side by side, in 256-bit registers where the processor
// has them (see processorHasAvx), else in pairs of 128-bit ones.
template <typename Biquad>
void kWeightedQuad (const Biquad& shelf, const Biquad& highPass, Quad (&h)[6], int frames, const float* const* a,
                    const float* const* b, Quad& sum) noexcept
{
    // The loader packs frame i as a's left and right, then b's left and right, matching the
    // history layout of addSideBySide.
    kWeightedEnergy (shelf, highPass, h, frames, [=] (int i, Quad& x) { x = Quad { a[0][i], a[1][i], b[0][i], b[1][i] }; }, sum);
}

#if defined(__x86_64__) || defined(__i386__)
template <typename Biquad>
__attribute__ ((target ("avx"))) void kWeightedQuadAvx (const Biquad& shelf, const Biquad& highPass, Quad (&h)[6],
                                                         int frames, const float* const* a, const float* const* b,
                                                         Quad& sum) noexcept
{
    // The same body compiled for AVX; with the same operations in the same order, its results
    // match the 128-bit build.
    kWeightedEnergy (shelf, highPass, h, frames, [=] (int i, Quad& x) { x = Quad { a[0][i], a[1][i], b[0][i], b[1][i] }; }, sum);
}

#endif

constexpr double lufsOffset = -0.691;
// The energy at -70 LUFS, 10^((-70 + 0.691) / 10); finishPiece drops blocks below it.
const double absoluteGateEnergy = std::pow (10.0, (-70.0 - lufsOffset) / 10.0);
} // namespace

LoudnessMeter::LoudnessMeter (int channelCount, double sampleRate)
    : channels (std::clamp (channelCount, 1, maxChannels)),
      segmentFrames (static_cast<int> ((std::lround (sampleRate) + 5) / 10))
{
    // The filters of the loudness standard, redrawn for this rate from their
    // analogue prototypes.
    constexpr double pi = 3.14159265358979323846;
    {
        const double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
        // Bilinear transform prewarped at f0: vh is the shelf's high-frequency gain and vb sets
        // the middle term.
        const double k = std::tan (pi * f0 / sampleRate);
        const double vh = std::pow (10.0, gainDb / 20.0);
        const double vb = std::pow (vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        shelf = { (vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
                  2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };
    }
    {
        const double f0 = 38.13547087602444, q = 0.5003270373238773;
        const double k = std::tan (pi * f0 / sampleRate);
        const double a0 = 1.0 + k / q + k * k;
        // The numerator is left unscaled as 1, -2, 1, the form kWeightedEnergy writes out.
        highPass = { 1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };
    }
}

// Pieces of at most 10 ms: short enough that a flushed history never reaches
// the denormal range within one.
int LoudnessMeter::pieceFrames (int frames) const noexcept
{
    // At 48 kHz a piece is at most 480 frames, never crossing the end of the current segment, so
    // finishPiece closes segments exactly; at least 1 frame at very low rates.
    return std::min ({ frames, segmentFrames - framesInSegment, std::max (1, segmentFrames / 10) });
}

void LoudnessMeter::add (const float* const* input, int frames)
{
    for (int done = 0; done < frames;)
    {
        const int n = pieceFrames (frames - done);
        if (channels == 2)
        {
            Reals h[6];
            for (int k = 0; k < 6; ++k)
                h[k] = Reals { history[k][0], history[k][1] };
            const float* left = input[0] + done;
            const float* right = input[1] + done;
            Reals sum;
            kWeightedEnergy (shelf, highPass, h, n, [=] (int i, Reals& x) { x = Reals { left[i], right[i] }; }, sum);
            for (int k = 0; k < 6; ++k)
                history[k][0] = h[k][0], history[k][1] = h[k][1];
            // Left and right energies are summed with equal weight into one piece energy.
            finishPiece (n, sum[0] + sum[1]);
        }
        else
        {
            double h[6];
            for (int k = 0; k < 6; ++k)
                h[k] = history[k][0];
            const float* mono = input[0] + done;
            double sum;
            kWeightedEnergy (shelf, highPass, h, n, [=] (int i, double& x) { x = mono[i]; }, sum);
            for (int k = 0; k < 6; ++k)
                history[k][0] = h[k];
            finishPiece (n, sum);
        }
        done += n;
    }
}

void LoudnessMeter::addSideBySide (LoudnessMeter& a, const float* const* aInput, LoudnessMeter& b,
                                   const float* const* bInput, int frames)
{
    // Meters match only with equal channel counts, segment lengths and bit-identical coefficients,
    // as at the same sample rate; otherwise each runs alone.
    const bool alike = a.channels == b.channels && a.segmentFrames == b.segmentFrames
                    && std::memcmp (&a.shelf, &b.shelf, sizeof (Biquad)) == 0
                    && std::memcmp (&a.highPass, &b.highPass, sizeof (Biquad)) == 0;
    if (! alike)
    {
        a.add (aInput, frames);
        b.add (bInput, frames);
        return;
    }
    for (int done = 0; done < frames;)
    {
        // The smaller piece stays inside both meters' current segments, even if they stand at
        // different places in them.
        const int n = std::min (a.pieceFrames (frames - done), b.pieceFrames (frames - done));
        if (a.channels == 1)
        {
            Reals h[6];
            for (int k = 0; k < 6; ++k)
                h[k] = Reals { a.history[k][0], b.history[k][0] };
            const float* aAt = aInput[0] + done;
            const float* bAt = bInput[0] + done;
            Reals sum;
            kWeightedEnergy (a.shelf, a.highPass, h, n, [=] (int i, Reals& x) { x = Reals { aAt[i], bAt[i] }; }, sum);
            for (int k = 0; k < 6; ++k)
                a.history[k][0] = h[k][0], b.history[k][0] = h[k][1];
            a.finishPiece (n, sum[0]);
            b.finishPiece (n, sum[1]);
            done += n;
            continue;
        }
        Quad h[6];
        for (int k = 0; k < 6; ++k)
            h[k] = Quad { a.history[k][0], a.history[k][1], b.history[k][0], b.history[k][1] };
        const float* aAt[] = { aInput[0] + done, aInput[1] + done };
        const float* bAt[] = { bInput[0] + done, bInput[1] + done };
        Quad sum;
#if defined(__x86_64__) || defined(__i386__)
        if (hasAvx())
            kWeightedQuadAvx (a.shelf, a.highPass, h, n, aAt, bAt, sum);
        else
#endif
            kWeightedQuad (a.shelf, a.highPass, h, n, aAt, bAt, sum);
        for (int k = 0; k < 6; ++k)
        {
            a.history[k][0] = h[k][0], a.history[k][1] = h[k][1];
            b.history[k][0] = h[k][2], b.history[k][1] = h[k][3];
        }
        a.finishPiece (n, sum[0] + sum[1]);
        // Lanes 0-1 belong to a and lanes 2-3 to b, as the loader packed them.
        b.finishPiece (n, sum[2] + sum[3]);
        done += n;
    }
}

void LoudnessMeter::finishPiece (int frames, double energy)
{
    // A decaying tail would otherwise end in denormals, which are slow; what
    // is cut here (below -400 dBFS) lies far under the absolute gate.
    for (auto& frame : history)
        for (auto& value : frame)
            value = std::abs (value) < 1e-20 ? 0.0 : value;

    segmentSum += energy;
    framesInSegment += frames;
    if (framesInSegment < segmentFrames)
        return;

    // A block ends every 100 ms once the first 400 ms are in.
    std::copy (lastSegments + 1, lastSegments + 4, lastSegments);
    lastSegments[3] = segmentSum;
    segmentSum = 0.0;
    framesInSegment = 0;
    if (++segmentsSeen >= 4)
    {
        // A block spans four segments, 400 ms, and moves 100 ms, so blocks overlap by 75%. Its
        // energy is the per-frame mean summed over channels: at 48 kHz the divisor is 19200.
        const double blockEnergy = ((lastSegments[0] + lastSegments[1]) + (lastSegments[2] + lastSegments[3]))
                                 / (4.0 * segmentFrames);
        // The first block can close only with the fourth segment; blocks under the absolute gate
        // are never stored.
        if (blockEnergy >= absoluteGateEnergy)
            blockEnergies.push_back (blockEnergy);
    }
}

double LoudnessMeter::integratedLufs() const noexcept
{
    double sum = 0.0;
    for (double e : blockEnergies)
        sum += e;
    // The relative gate lies 10 dB below the mean energy of the stored blocks, a factor of 0.1.
    const double relativeGateEnergy = sum / static_cast<double> (blockEnergies.size()) * 0.1; // -10 LU

    double gatedSum = 0.0;
    std::size_t gated = 0;
    for (double e : blockEnergies)
        if (e >= relativeGateEnergy)
        {
            gatedSum += e;
            ++gated;
        }
    // No block passing, as with input shorter than 400 ms or entirely below -70 LUFS, gives -inf.
    return gated > 0 ? 10.0 * std::log10 (gatedSum / static_cast<double> (gated)) + lufsOffset
                     : -std::numeric_limits<double>::infinity();
}

double Timeline::averageReductionDb() const noexcept
{
    // An empty timeline reports no reduction rather than NaN.
    if (reductionDb.empty())
        return 0.0;
    double sum = 0.0;
    for (float r : reductionDb)
        sum += r;
    return sum / static_cast<double> (reductionDb.size());
}

double Timeline::deepestReductionDb() const noexcept
{
    // The largest stored value; 0 for an empty timeline.
    return reductionDb.empty() ? 0.0 : *std::max_element (reductionDb.begin(), reductionDb.end());
}

std::vector<float> envelopeDb (const std::vector<double>& meanSquares, int window, float floorDb)
{
    std::vector<float> out (meanSquares.size());
    window = std::max (1, window);
    double sum = 0.0;
    for (size_t i = 0; i < meanSquares.size(); ++i)
    {
        sum += meanSquares[i];
        // A running sum over the last `window` entries.
        if (i >= (size_t) window)
            sum -= meanSquares[i - (size_t) window];
        // The first window-1 entries average only what has arrived; max(0, sum) absorbs a tiny
        // negative left by subtraction rounding. Window 3 over 1, 1, 4: entry 0 gives 0 dB, entry
        // 2 averages 2, about 3.0 dB.
        const double mean = std::max (0.0, sum) / static_cast<double> (std::min (i + 1, (size_t) window));
        // 1e-30 keeps the logarithm finite (-300 dB) before floorDb applies.
        out[i] = static_cast<float> (std::max ((double) floorDb, 10.0 * std::log10 (std::max (mean, 1e-30))));
    }
    return out;
}

std::vector<float> columnMaxima (const std::vector<float>& values, int columns)
{
    std::vector<float> out;
    if (values.empty() || columns <= 0)
        return out;
    out.resize ((size_t) columns);
    const double perColumn = static_cast<double> (values.size()) / columns;
    for (int c = 0; c < columns; ++c)
    {
        // Ten values over four columns (2.5 each) give [0,2), [2,5), [5,7) and [7,10); with more
        // columns than values, neighbouring columns repeat a value.
        auto first = static_cast<size_t> (c * perColumn);
        auto last = std::max (first + 1, static_cast<size_t> ((c + 1) * perColumn));
        first = std::min (first, values.size() - 1);
        last = std::min (last, values.size());
        out[(size_t) c] = *std::max_element (values.begin() + (long) first, values.begin() + (long) last);
    }
    return out;
}

double tickStep (double span, int maxTicks)
{
    if (! (span > 0.0) || maxTicks < 1)
        return 1.0;
    const double rough = span / maxTicks;
    const double power = std::pow (10.0, std::floor (std::log10 (rough)));
    // Steps of 1, 2 or 5 times a power of ten: span 37 with 5 ticks has rough 7.4, giving 10; span
    // 0.3 with 4 ticks has rough 0.075, giving 0.1 since 0.05 is too small.
    for (double m : { 1.0, 2.0, 5.0, 10.0 })
        if (m * power >= rough)
            return m * power;
    return 10.0 * power;
}

//==============================================================================
std::string reportTable (const std::vector<FileReport>& files)
{
    size_t nameWidth = 4;
    // Only rendered files set the name width, since failures are listed below the table.
    for (const auto& f : files)
        if (f.error.empty())
            nameWidth = std::max (nameWidth, f.input.size());

    // Each cell reads like " -12.3 >   -1.0".
    const auto pair = [] (double in, double out) { return padLeft (levelText (in), 6) + " > " + padLeft (levelText (out), 6); };

    std::string out = padRight ("File", nameWidth) + "  Peak dBFS in > out  RMS dBFS in > out  LUFS in > out    "
                      "GR avg  deepest  Time s\n";
    std::string errors;
    for (const auto& f : files)
    {
        if (! f.error.empty())
        {
            // Failures are collected and appended after the whole table.
            errors += "failed: " + f.input + ": " + f.error + "\n";
            continue;
        }
        out += padRight (f.input, nameWidth) + "  " + padRight (pair (f.peakInDb, f.peakOutDb), 18) + "  "
             + padRight (pair (f.rmsInDb, f.rmsOutDb), 17) + "  " + padRight (pair (f.loudnessIn, f.loudnessOut), 15)
             + "  " + padLeft (fixed (f.averageReductionDb, 1), 6) + "  " + padLeft (fixed (f.deepestReductionDb, 1), 7)
             + "  " + padLeft (fixed (f.renderSeconds, 2), 6) + "\n";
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
            // Only rendered files add their audio duration.
            audioSeconds += f.seconds;
        }
    std::string line = std::to_string (rendered) + " of " + std::to_string (files.size()) + " files rendered, "
                     + fixed (audioSeconds, 1) + " s of audio in " + fixed (wallSeconds, 1) + " s";
    // The speed ratio appears only when both times are positive.
    if (wallSeconds > 0.0 && audioSeconds > 0.0)
        line += " (" + fixed (audioSeconds / wallSeconds, 1) + "x realtime)";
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
            // A failed file's entry holds only its input and the error.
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
    // A NaN or infinite fraction counts as 0, and any value is kept within 0 to 1.
    fraction = std::clamp (std::isfinite (fraction) ? fraction : 0.0, 0.0, 1.0);
    std::string tail = " " + std::to_string (filesDone) + "/" + std::to_string (filesTotal) + " files "
                     + padLeft (std::to_string (static_cast<int> (fraction * 100.0)), 3) + "%";
    if (speedRealtime > 0.0 && std::isfinite (speedRealtime))
        tail += "  " + fixed (speedRealtime, 1) + "x realtime";
    // Time left is shown only once some progress exists to estimate from.
    if (secondsLeft >= 0.0 && std::isfinite (secondsLeft) && fraction > 0.0)
        tail += "  " + clock (secondsLeft) + " left";

    // The bar is at most 40 wide and leaves 2 characters for its brackets.
    const int barWidth = std::min (40, width - static_cast<int> (tail.size()) - 2);
    // On a narrow terminal only the tail is shown, without its leading space and cut to the width.
    if (barWidth < 5)
        return tail.substr (1, (size_t) std::max (0, width));
    // Rounded to the nearest cell: 0.42 of 40 is 16.8, giving 17 filled.
    const int filled = static_cast<int> (fraction * barWidth + 0.5);
    return "[" + std::string ((size_t) filled, '#') + std::string ((size_t) (barWidth - filled), '.') + "]" + tail;
}

} // namespace tovorender
