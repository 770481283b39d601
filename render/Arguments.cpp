/*
 * Turns the command-line words into an Options record, or into the first mistake found as one line
 * of text. parseArguments walks the words once and stops at the first error; value options use the
 * small number readers here, which all go through text::parseNumber. The loudness target and its
 * true-peak ceiling are held aside until every word is read, so the two options may come in either
 * order. After the loop, checks on how the options combine run in a fixed order, and the first
 * that fails names the error. Those checks are skipped when help, the parameter list or the
 * version is asked for.
 */
#include "Arguments.h"

#include "Text.h"

#include <algorithm>
#include <cmath>

namespace tovorender
{

namespace
{
// Accepts only a whole number within low..high, both ends allowed: "24" gives 24 and "24.5" fails
// the floor test. The range is checked on the double before the cast, so a huge value is rejected
// instead of overflowing the int.
bool parseCount (const std::string& text, int low, int high, int& result)
{
    double value = 0.0;
    if (! text::parseNumber (text, value) || value != std::floor (value) || value < low || value > high)
        return false;
    result = static_cast<int> (value);
    return true;
}

// `result` may already be written when the range check rejects it, so callers use it only on true.
bool parseNumberWithin (const std::string& text, double low, double high, double& result)
{
    return text::parseNumber (text, result) && result >= low && result <= high;
}

// "K/N", whole numbers with 1 <= K <= N.
bool parseShard (const std::string& text, int& shard, int& shards)
{
    // Splits at the first slash and reads N first, so that N can be K's upper bound: "2/8" gives
    // shards 8 and shard 2, "9/8" fails, and "2/8/1" fails because "8/1" is not a number. On
    // failure `shards` may already be written, but the caller then sets an error.
    const auto slash = text.find ('/');
    return slash != std::string::npos && parseCount (text.substr (slash + 1), 1, 1000000, shards)
        && parseCount (text.substr (0, slash), 1, shards, shard);
}
} // namespace

std::string usageText()
{
    return "usage: tovo-render [options] INPUT... -o OUTPUT_DIR\n"
           "       tovo-render [--preset FILE] [--set \"NAME=VALUE\"]... --save-preset FILE\n"
           "       tovo-render --list-parameters | --version\n"
           "\n"
           "Levels audio files (WAV, AIFF, FLAC; mono or stereo, 8 to 384 kHz) with the Tovo\n"
           "plug-in's own processor. INPUT is a file or a folder (its audio files; with -r\n"
           "also those of its subfolders, kept in the same subfolders under OUTPUT_DIR;\n"
           "with several folders, each under its own name), or - for a list of paths on\n"
           "standard input, one a line.\n"
           "\n"
           "  -o, --output DIR     folder for the results (created when missing)\n"
           "  --preset FILE        a .tovo preset saved by the plug-in\n"
           "  --set \"NAME=VALUE\"   a parameter by its name and value text, after the preset;\n"
           "                       repeatable (see --list-parameters); \"Mix=50%\" is half\n"
           "  --save-preset FILE   also write the settings as a preset the plug-in loads\n"
           "  --loudness TARGET    after the processor, bring each file to an integrated\n"
           "                       loudness: LUFS (-60 to 0), or podcast (-16 LUFS, -1 dBTP),\n"
           "                       ebu (-23, -1), atsc (-24, -2), streaming (-14, -1)\n"
           "  --true-peak DBTP     the ceiling no inter-sample peak passes with --loudness\n"
           "                       (-20 to 0; default -1.0 or the named target's)\n"
           "  --format FMT         wav, aiff or flac (default: the input's)\n"
           "  --bits N             8, 16, 24 or 32 (32 is float, WAV and AIFF; FLAC up to 24;\n"
           "                       default: the input's);\n"
           "                       TPDF dither whenever the output is integer\n"
           "  --jobs N             files rendered at once (default: one per core)\n"
           "  --plot               also write NAME.png: levels in and out and gain reduction\n"
           "  --json FILE          also write the report as JSON (- for standard output)\n"
           "  -r, --recursive      descend into subfolders of folder inputs\n"
           "  --suffix TEXT        name outputs NAME<TEXT>.EXT (--suffix _lev: take_lev.wav)\n"
           "  --shard K/N          render only the K-th of N parts of the inputs (sorted by\n"
           "                       output name: the same parts on every machine)\n"
           "  -0                   the list on standard input is separated by NUL bytes\n"
           "  --dry-run            list each input and the output it would write; write nothing\n"
           "  --overwrite          replace existing output files\n"
           "  --skip-existing      leave existing output files and list them as skipped\n"
           "  -q, --quiet          no progress and no report on the terminal\n"
           "  --list-parameters    the parameters with their ranges, defaults and value texts\n"
           "  --version            the version, the engine's instruction set, libsndfile's\n"
           "  -h, --help           this text\n"
           "\n"
           "Exit status: 0 when every output is whole (files skipped or rendered with\n"
           "warnings are listed), 1 when some file failed, 2 when nothing was rendered\n"
           "because the command line, the preset, a setting or the --json file is wrong,\n"
           "130 when interrupted (unfinished files are removed).\n";
}

// The loop condition ends the walk at the first error, so later words are never looked at.
ParsedArguments parseArguments (const std::vector<std::string>& arguments)
{
    ParsedArguments parsed;
    auto& o = parsed.options;
    bool optionsEnded = false;
    std::optional<deliver::Target> loudness;
    std::optional<double> ceiling;

    for (size_t i = 0; i < arguments.size() && parsed.error.empty(); ++i)
    {
        std::string arg = arguments[i];
        // An empty word, a word not starting with '-', a lone "-" (the list on standard input) and
        // every word after "--" are all inputs.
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
        // Only long options take an attached value, split at the first '=': "--set=Mix=50%" gives
        // the name "--set" and the value "Mix=50%". "-o=dir" is not split and ends as an unknown
        // option.
        if (const auto equals = arg.find ('='); arg.rfind ("--", 0) == 0 && equals != std::string::npos)
        {
            attached = arg.substr (equals + 1);
            arg = arg.substr (0, equals);
        }

        // The flag is set even when a value was attached, but the error set here stops the loop,
        // so it has no effect.
        const auto flag = [&] (bool& target)
        {
            if (attached)
                parsed.error = "option " + arg + " takes no value";
            target = true;
        };
        // An attached value wins; otherwise the next word is consumed, even one that starts with
        // '-' ("-o --quiet" makes "--quiet" the folder). Advancing i here makes the loop skip that
        // word.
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
        else if (arg == "--skip-existing")
            flag (o.skipExisting);
        else if (arg == "-q" || arg == "--quiet")
            flag (o.quiet);
        else if (arg == "--plot")
            flag (o.plot);
        else if (arg == "--list-parameters")
            flag (o.listParameters);
        else if (arg == "--version")
            flag (o.version);
        else if (arg == "--dry-run")
            flag (o.dryRun);
        else if (arg == "-0")
            flag (o.nulSeparated);
        else if (arg == "-o" || arg == "--output")
        {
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
        else if (arg == "--save-preset")
        {
            if (auto v = value())
                o.savePreset = *v;
        }
        else if (arg == "--suffix")
        {
            if (auto v = value())
            {
                o.suffix = *v;
                // The two-character string holds both '/' and NUL, so each is rejected; a plain
                // "/\0" literal would stop at the NUL and hold only "/".
                if (o.suffix.find_first_of (std::string ("/\0", 2)) != std::string::npos)
                    parsed.error = "--suffix goes into file names: it cannot hold \"/\"";
            }
        }
        else if (arg == "--loudness")
        {
            if (auto v = value())
            {
                double lufs = 0.0;
                // A named target is tried before a number; a plain LUFS number gets the default
                // true-peak ceiling.
                if (auto named = deliver::namedTarget (*v))
                    loudness = named;
                else if (parseNumberWithin (*v, -60.0, 0.0, lufs))
                    loudness = deliver::Target { lufs, deliver::defaultTruePeakDbtp };
                else
                    parsed.error = "--loudness takes LUFS from -60 to 0, or podcast, ebu, atsc or streaming, not \"" + *v + "\"";
            }
        }
        else if (arg == "--true-peak")
        {
            // The ceiling is only recorded here and applied after the loop, so "--true-peak -2
            // --loudness ebu" also ends with -2.
            double dbtp = 0.0;
            if (auto v = value(); v && ! parseNumberWithin (*v, -20.0, 0.0, dbtp))
                parsed.error = "--true-peak takes dBTP from -20 to 0, not \"" + *v + "\"";
            else if (v)
                ceiling = dbtp;
        }
        else if (arg == "--shard")
        {
            // parseShard writes straight into o.shard and o.shards; an error ends the parse
            // anyway.
            if (auto v = value(); v && ! parseShard (*v, o.shard, o.shards))
                parsed.error = "--shard takes K/N, whole numbers with 1 <= K <= N (--shard 2/8), not \"" + *v + "\"";
        }
        else if (arg == "--format")
        {
            if (auto v = value())
            {
                // Format names are matched in lower case, so "WAV" and "wav" both work.
                o.format = formatFromName (text::lowerCase (*v));
                if (! o.format)
                    parsed.error = "unknown format \"" + *v + "\" (wav, aiff or flac)";
            }
        }
        else if (arg == "--bits")
        {
            // "12" passes the 8..32 range but fails the multiple-of-8 test.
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

    // Help, the parameter list and the version need no inputs, so none of the checks below apply
    // to them.
    if (! parsed.error.empty() || o.help || o.listParameters || o.version)
        return parsed;

    // A later --loudness replaces the target, but a given ceiling still overrides whichever target
    // is left.
    o.loudness = loudness;
    if (ceiling && ! loudness)
        parsed.error = "--true-peak is the ceiling of --loudness: give --loudness too";
    else if (ceiling)
        o.loudness->truePeakDbtp = *ceiling;
    // Counts the "-" inputs, for the checks that allow at most one list on standard input.
    const auto lists = std::count (o.inputs.begin(), o.inputs.end(), "-");

    if (! parsed.error.empty())
        return parsed;
    // Without inputs only a preset can be saved, and nothing else asked for.
    if (o.inputs.empty() && (o.savePreset.empty() || ! o.outputFolder.empty() || ! o.jsonFile.empty()))
        parsed.error = "no input files";
    else if (lists > 1)
        parsed.error = "- (the list on standard input) is given more than once";
    else if (o.nulSeparated && lists == 0)
        parsed.error = "-0 says how the list on standard input is separated: give - as an input too";
    else if (o.dryRun && (! o.jsonFile.empty() || ! o.savePreset.empty()))
        parsed.error = "--dry-run writes nothing: it takes neither --json nor --save-preset";
    else if (o.inputs.empty())
        return parsed; // only the preset is saved
    else if (o.outputFolder.empty())
        parsed.error = "no output folder (-o DIR)";
    else if (o.overwrite && o.skipExisting)
        parsed.error = "--overwrite and --skip-existing exclude each other";
    else if (o.format && o.bits != 0 && outputBits (*o.format, 0, o.bits) == 0)
        parsed.error = std::string (nameOf (*o.format)) + " cannot hold " + std::to_string (o.bits) + " bits";
    return parsed;
}

} // namespace tovorender
