// tovo-render's pure core: command line, value texts, word length, levels,
// the picture's traces and the report texts.

#include "Arguments.h"
#include "Batch.h"
#include "Delivery.h"
#include "Dither.h"
#include "FileFormats.h"
#include "Levels.h"
#include "Report.h"
#include "Settings.h"
#include "Simd.h"
#include "Text.h"
#include "Timeline.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <set>
#include <sstream>

using namespace tovorender;

namespace
{
bool contains (const std::string& text, const std::string& part)
{
    return text.find (part) != std::string::npos;
}

ParsedArguments parse (std::vector<std::string> args)
{
    return parseArguments (args);
}

// Runs a check on each register width this machine can use, then restores
// the default.
void onEveryWidth (const std::function<void (const std::string&)>& check)
{
    for (bool avx : { false, true })
        if (! avx || avxAvailable())
        {
            useAvx (avx);
            check (avx ? "256-bit" : "128-bit");
        }
    useAvx (true);
}
} // namespace

//==============================================================================
TEST (RenderArguments, AFullCommandLineFillsEveryOption)
{
    // The "--" ends option parsing, so "-odd.wav" after it becomes an input despite its leading
    // dash. "--set X" and "--set=X" both append to one list in the order given. "--bits=16" shows
    // the = form works for value options too.
    const auto parsed = parse ({ "a.wav", "--set", "Mix=50", "-o", "out", "--set=Mode=Limit", "--preset", "p.tovo",
                                 "--format", "FLAC", "--bits=16", "--jobs", "3", "--json", "r.json", "-r", "--overwrite",
                                 "-q", "--plot", "--", "-odd.wav" });
    ASSERT_EQ (parsed.error, "");
    const auto& o = parsed.options;
    // Inputs keep command-line order; the name after "--" joins them at the end rather than being
    // read as an option.
    EXPECT_EQ (o.inputs, (std::vector<std::string> { "a.wav", "-odd.wav" }));
    EXPECT_EQ (o.outputFolder, "out");
    EXPECT_EQ (o.settings, (std::vector<std::string> { "Mix=50", "Mode=Limit" }));
    EXPECT_EQ (o.presetFile, "p.tovo");
    EXPECT_EQ (o.format, FileFormat::flac);
    EXPECT_EQ (o.bits, 16);
    EXPECT_EQ (o.jobs, 3);
    EXPECT_EQ (o.jsonFile, "r.json");
    // These four options take no value. With "-r" and "-q" given alongside "--overwrite" and
    // "--plot", all four flags end up set.
    EXPECT_TRUE (o.recursive && o.overwrite && o.quiet && o.plot);
}

TEST (RenderArguments, MistakesAreNamed)
{
    // Each argument list is parsed on its own, and only a part of the message is expected. Extra
    // wording around that part does not fail the case.
    const struct
    {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        { { "a.wav" }, "no output folder" },
        { { "-o", "out" }, "no input files" },
        { { "a.wav", "-o" }, "-o needs a value" },
        { { "a.wav", "-o", "out", "--fast" }, "unknown option --fast" },
        { { "a.wav", "-o", "out", "--format", "mp3" }, "unknown format \"mp3\"" },
        { { "a.wav", "-o", "out", "--bits", "12" }, "--bits takes 8, 16, 24 or 32" },
        { { "a.wav", "-o", "out", "--bits", "16.5" }, "--bits takes" },
        { { "a.wav", "-o", "out", "--jobs", "0" }, "--jobs takes a whole number" },
        { { "a.wav", "-o", "out", "--jobs", "two" }, "--jobs takes a whole number" },
        { { "a.wav", "-o", "out", "--format", "flac", "--bits", "32" }, "flac cannot hold 32 bits" },
        { { "a.wav", "-o", "out", "--overwrite", "--skip-existing" }, "--overwrite and --skip-existing exclude each other" },
        { { "a.wav", "-o", "out", "--plot=yes" }, "--plot takes no value" },
        { { "a.wav", "-o", "out", "--loudness", "loud" }, "--loudness takes LUFS from -60 to 0, or podcast, ebu, atsc or streaming, not \"loud\"" },
        { { "a.wav", "-o", "out", "--loudness", "-70" }, "--loudness takes LUFS from -60 to 0" },
        { { "a.wav", "-o", "out", "--loudness", "3" }, "--loudness takes LUFS from -60 to 0" },
        { { "a.wav", "-o", "out", "--loudness", "ebu", "--true-peak", "0.5" }, "--true-peak takes dBTP from -20 to 0, not \"0.5\"" },
        { { "a.wav", "-o", "out", "--true-peak", "-2" }, "--true-peak is the ceiling of --loudness: give --loudness too" },
        { { "a.wav", "-o", "out", "--shard", "0/3" }, "--shard takes K/N" },
        { { "a.wav", "-o", "out", "--shard", "4/3" }, "--shard takes K/N" },
        { { "a.wav", "-o", "out", "--shard", "2" }, "--shard takes K/N" },
        { { "a.wav", "-o", "out", "--shard", "1/x" }, "--shard takes K/N" },
        { { "a.wav", "-o", "out", "--suffix", "a/b" }, "--suffix goes into file names" },
        { { "-", "-", "-o", "out" }, "- (the list on standard input) is given more than once" },
        { { "a.wav", "-0", "-o", "out" }, "-0 says how the list on standard input is separated" },
        { { "a.wav", "-o", "out", "--dry-run", "--json", "r.json" }, "--dry-run writes nothing" },
        { { "-o", "out", "--save-preset", "p.tovo" }, "no input files" },
        { { "--json", "r.json", "--save-preset", "p.tovo" }, "no input files" },
    };
    // The cases cover several kinds of mistake. "--bits 16.5" is refused rather than truncated to
    // 16. "--jobs 0" is refused, so jobs start at 1. Shards "0/3" and "4/3" are refused, so K runs
    // from 1 to N. A format/bits clash is caught only once both options are known.
    for (const auto& c : cases)
    {
        const auto error = parse (c.args).error;
        // An empty error would fail too, since contains() then finds no part of a non-empty
        // expected message.
        EXPECT_TRUE (contains (error, c.error)) << "expected \"" << c.error << "\", got \"" << error << "\"";
    }
}

TEST (RenderArguments, HelpAndParameterListNeedNoFiles)
{
    // Each of these flags parses cleanly alone, so they skip the checks for inputs and an output
    // folder that "-o out" alone fails.
    for (const char* flag : { "--help", "-h", "--list-parameters", "--version" })
        EXPECT_EQ (parse ({ flag }).error, "") << flag;
    // Contrast with the last two mistake cases. There "--save-preset" beside "-o" or "--json"
    // still demands inputs; here, with only "--set", it does not.
    const auto saving = parse ({ "--set", "Mix=50%", "--save-preset", "half.tovo" });
    EXPECT_EQ (saving.error, "") << "a preset alone needs neither inputs nor an output folder";
    EXPECT_EQ (saving.options.savePreset, "half.tovo");
}

TEST (RenderArguments, BatchOptions)
{
    // Even in its = form, "--save-preset" beside "--dry-run" is refused.
    const auto parsed = parse ({ "-0", "-", "more.wav", "-o", "out", "--shard", "2/7", "--suffix", "_lev", "--dry-run",
                                 "--save-preset=unused" });
    EXPECT_TRUE (contains (parsed.error, "--dry-run writes nothing")) << parsed.error;
    // The same line without the preset parses. "-0" given before "-" still applies, and "2/7"
    // splits into shard 2 of 7 shards.
    const auto listed = parse ({ "-0", "-", "more.wav", "-o", "out", "--shard", "2/7", "--suffix", "_lev", "--dry-run" });
    ASSERT_EQ (listed.error, "");
    const auto& o = listed.options;
    // "-" stays in the inputs as a literal entry. Turning it into names is left to readInputList.
    EXPECT_EQ (o.inputs, (std::vector<std::string> { "-", "more.wav" }));
    EXPECT_TRUE (o.nulSeparated && o.dryRun);
    EXPECT_EQ (o.shard, 2);
    EXPECT_EQ (o.shards, 7);
    EXPECT_EQ (o.suffix, "_lev");
    // No "--loudness" means no target at all, not a default one.
    EXPECT_FALSE (o.loudness.has_value());
}

TEST (RenderArguments, LoudnessTargetsAndCeilings)
{
    // Preset names match in any case ("EBU"). Each preset brings its own ceiling: atsc -2, the
    // others -1. A number gets -1. An explicit "--true-peak" replaces the preset's ceiling whether
    // it comes before or after "--loudness".
    const struct
    {
        std::vector<std::string> args;
        double lufs, dbtp;
    } cases[] = {
        { { "--loudness", "podcast" }, -16.0, -1.0 },
        { { "--loudness", "EBU" }, -23.0, -1.0 },
        { { "--loudness", "atsc" }, -24.0, -2.0 },
        { { "--loudness=streaming" }, -14.0, -1.0 },
        { { "--loudness", "-18.5" }, -18.5, -1.0 },
        { { "--true-peak", "-1.5", "--loudness", "atsc" }, -24.0, -1.5 },
        { { "--loudness", "-20", "--true-peak=-0.3" }, -20.0, -0.3 },
    };
    for (const auto& c : cases)
    {
        auto args = c.args;
        // Inputs and an output folder are appended, so only the loudness options differ between
        // cases.
        args.insert (args.end(), { "a.wav", "-o", "out" });
        const auto parsed = parse (args);
        ASSERT_EQ (parsed.error, "") << c.args[0] << " " << c.args.back();
        ASSERT_TRUE (parsed.options.loudness.has_value());
        // An exact comparison works because each expected value is the one spelled in the argument
        // text, parsed to the same double.
        EXPECT_EQ (parsed.options.loudness->loudnessLufs, c.lufs) << c.args[0] << " " << c.args.back();
        EXPECT_EQ (parsed.options.loudness->truePeakDbtp, c.dbtp) << c.args[0] << " " << c.args.back();
    }
}

//==============================================================================
TEST (RenderBatch, ShardsAreDisjointCoverTheListAndDependOnlyOnTheOutputNames)
{
    // The same outputs planned on two machines: the inputs mounted elsewhere
    // and listed in another order.
    const std::vector<std::string> names = { "b.wav", "a/c.wav", "a.wav", "z.flac", "m.aiff", "a/b.wav", "k.wav", "" };
    // Both plans hold the same output names. Only the input paths differ, and "there" holds the
    // names in reverse order.
    std::vector<PlannedFile> here, there;
    for (const auto& name : names)
    {
        PlannedFile p;
        p.outputName = name;
        p.input = "/mnt/audio/" + name;
        // The empty output name still has to be placed in exactly one shard.
        p.inputName = name.empty() ? "empty/" : "audio/" + name; // a folder without audio has no output
        here.push_back (p);
        p.input = "/data/audio/" + name;
        // Inserting at the front reverses the order, so "there" lists the plan backwards.
        there.insert (there.begin(), p);
    }
    // Shard counts of 1, fewer than, and more than the eight names are tried; 11 forces some
    // shards to be empty.
    for (int shards : { 1, 2, 3, 8, 11 })
    {
        // A multiset: a name given to two shards appears twice and breaks the final equality.
        std::multiset<std::string> seen;
        for (int shard = 1; shard <= shards; ++shard)
        {
            // Shards are compared as sets of output names. Agreement between the two plans shows
            // the choice ignores input paths and list order.
            const auto part = shardOf (here, shard, shards), elsewhere = shardOf (there, shard, shards);
            std::set<std::string> a, b;
            for (const auto& p : part)
                a.insert (p.outputName);
            for (const auto& p : elsewhere)
                b.insert (p.outputName);
            EXPECT_EQ (a, b) << "shard " << shard << "/" << shards << " differs between machines";
            // An even split, e.g. 8 names in 3 shards gives 2, so each shard holds 2 or 3 files.
            // With 11 shards it gives 0, so each holds 0 or 1.
            const auto even = names.size() / (size_t) shards;
            EXPECT_TRUE (part.size() == even || part.size() == even + 1) << part.size() << " files in shard " << shard << "/" << shards;
            seen.insert (a.begin(), a.end());
            // The position of a file in names, which is the order of "here"; the empty name sits
            // at 7.
            const auto placeInPlan = [&] (const PlannedFile& p) {
                return std::find (names.begin(), names.end(), p.outputName) - names.begin();
            };
            // Strictly rising positions mean a shard keeps the order of the plan it was cut from.
            for (size_t i = 1; i < part.size(); ++i)
                EXPECT_LT (placeInPlan (part[i - 1]), placeInPlan (part[i])) << "a shard keeps the plan's order";
        }
        // Every name, including the empty one, is covered exactly once across all shards.
        EXPECT_EQ (seen, std::multiset<std::string> (names.begin(), names.end())) << shards << " shards";
    }
}

TEST (RenderBatch, InputListsByLineOrByNulByte)
{
    // In line mode an empty line is dropped. Spaces inside and before a name are kept, and a last
    // line without a newline still counts.
    std::istringstream lines ("a.wav\n\nb c.wav\n  d.flac\nlast.aiff");
    EXPECT_EQ (readInputList (lines, false), (std::vector<std::string> { "a.wav", "b c.wav", "  d.flac", "last.aiff" }));
    // The length is given because the text holds NUL bytes that the plain const char* constructor
    // would stop at. The count is 12 bytes for "one\nname.wav", 2 NULs, 7 for "two.wav" and a
    // final NUL, making 22.
    std::istringstream nul (std::string ("one\nname.wav\0\0two.wav\0", 22));
    // With NUL separation a newline is part of a name, and the empty entry between the two NULs is
    // dropped.
    EXPECT_EQ (readInputList (nul, true), (std::vector<std::string> { "one\nname.wav", "two.wav" }));
    std::istringstream nothing ("");
    EXPECT_TRUE (readInputList (nothing, false).empty());
}

//==============================================================================
TEST (RenderFormats, OutputWordLengthFollowsInputFormatAndRequest)
{
    // A request of 0 keeps the input's word length except where the format can't hold it: flac
    // from 32 bits gives 24. A request the format can't meet, flac at 32, gives 0. Other requests
    // are honoured whether above or below the input.
    const struct
    {
        FileFormat format;
        int inputBits, requested, expected;
    } cases[] = {
        { FileFormat::wav, 24, 0, 24 },   { FileFormat::wav, 32, 0, 32 },  { FileFormat::wav, 8, 0, 8 },
        { FileFormat::flac, 32, 0, 24 },  { FileFormat::flac, 8, 0, 8 },   { FileFormat::aiff, 32, 0, 32 },
        { FileFormat::aiff, 16, 24, 24 }, { FileFormat::flac, 24, 16, 16 }, { FileFormat::flac, 24, 32, 0 },
        { FileFormat::aiff, 24, 32, 32 }, { FileFormat::flac, 16, 8, 8 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (outputBits (c.format, c.inputBits, c.requested), c.expected)
            << nameOf (c.format) << " from " << c.inputBits << " bits, asked for " << c.requested;
}

TEST (RenderFormats, ExtensionsInAnyCase)
{
    // The extension includes its dot and is matched in any case. ".aif" and ".aiff" both mean
    // aiff; unknown or empty extensions give no format.
    EXPECT_EQ (formatFromExtension (".WAV"), FileFormat::wav);
    EXPECT_EQ (formatFromExtension (".aif"), FileFormat::aiff);
    EXPECT_EQ (formatFromExtension (".Aiff"), FileFormat::aiff);
    EXPECT_EQ (formatFromExtension (".flac"), FileFormat::flac);
    EXPECT_EQ (formatFromExtension (".mp3"), std::nullopt);
    EXPECT_EQ (formatFromExtension (""), std::nullopt);
}

//==============================================================================
namespace
{
// A small stand-in for the plug-in's table: one real parameter with a unit,
// one without, a choice and a switch.
std::vector<ParameterInfo> sampleParameters()
{
    // After the name, unit, lowest, highest and default values and the choice list come three
    // texts. They show the lowest, highest and default values, which the error messages and
    // parameter list quote.
    ParameterInfo input { "Input", "dB", -18.0, 18.0, 0.0, {}, "-18.00 dB", "18.00 dB", "0.00 dB" };
    ParameterInfo reduction { "Peak Reduction", "", 0.0, 100.0, 25.0, {}, "0.00", "100.00", "25.00" };
    // A choice spans 0 to 1 with one name per step, so "Compress" is 0 and "Limit" is 1.
    ParameterInfo mode { "Mode", "", 0.0, 1.0, 0.0, { "Compress", "Limit" }, "Compress", "Limit", "Compress" };
    ParameterInfo bypass { "Bypass", "", 0.0, 1.0, 0.0, { "Off", "On" }, "Off", "On", "Off" };
    ParameterInfo mix { "Mix", "%", 0.0, 100.0, 100.0, {}, "0.00 %", "100.00 %", "100.00 %" };
    return { input, reduction, mode, bypass, mix };
}
} // namespace

// Names match ignoring case and surrounding spaces. The unit is optional, with or without a space
// and in any case, and a leading "+" is accepted. "Mix=0.5" stays 0.5: a percentage is written as
// the plug-in shows it, not as a fraction.
TEST (RenderSettings, ValueTextsAsThePlugInShowsThem)
{
    const struct
    {
        const char* text;
        int index;
        double value;
    } cases[] = {
        { "Peak Reduction=70", 1, 70.0 }, { " peak reduction = 70.5 ", 1, 70.5 }, { "Input=-3.5 dB", 0, -3.5 },
        { "Input=-3.5dB", 0, -3.5 },      { "Input=+18", 0, 18.0 },              { "Input=-18 DB", 0, -18.0 },
        { "Mode=Limit", 2, 1.0 },         { "mode=compress", 2, 0.0 },           { "Bypass=On", 3, 1.0 },
        // A percentage with or without its sign: half is 50, as the plug-in shows it.
        { "Mix=50%", 4, 50.0 },           { "Mix=50 %", 4, 50.0 },               { "Mix=50", 4, 50.0 },
        { "Mix=0.5", 4, 0.5 },
    };
    const auto parameters = sampleParameters();
    for (const auto& c : cases)
    {
        Setting setting;
        // An empty text is success; any other text is the reason for refusal.
        EXPECT_EQ (parseSetting (parameters, c.text, setting), "") << c.text;
        EXPECT_EQ (setting.parameterIndex, c.index) << c.text;
        EXPECT_EQ (setting.value, c.value) << c.text;
    }
}

TEST (RenderSettings, BadSettingsAreRefusedWithTheReason)
{
    // A unit belonging to another parameter ("50 dB" for Mix, "3 Hz" for Input) fails as not a
    // number. So do nan, inf and 1e999, which overflows to infinity. A choice parameter takes only
    // its names, so "Bypass=1" is refused.
    const struct
    {
        const char* text;
        const char* error;
    } cases[] = {
        { "Peak Reduction 70", "expected NAME=VALUE" },
        { "Attack=10", "unknown parameter \"Attack\" (parameters: Input, Peak Reduction, Mode, Bypass, Mix)" },
        { "Mix=150%", "150% is outside 0.00 % to 100.00 %" },
        { "Mix=50 dB", "is not a number" },
        { "Input=loud", "\"loud\" is not a number" },
        { "Input=3 Hz", "is not a number" },
        { "Input=", "is not a number" },
        { "Input=nan", "is not a number" },
        { "Input=inf", "is not a number" },
        { "Input=1e999", "is not a number" },
        { "Input=18.01", "18.01 is outside -18.00 dB to 18.00 dB" },
        { "Peak Reduction=-1", "is outside 0.00 to 100.00" },
        { "Mode=Fast", "\"Fast\" is not a value of this parameter (Compress or Limit)" },
        { "Bypass=1", "not a value of this parameter (Off or On)" },
    };
    const auto parameters = sampleParameters();
    for (const auto& c : cases)
    {
        // A marker index of -1; the check below shows a refused text leaves the setting as it was.
        Setting setting { -1, 0.0 };
        const auto error = parseSetting (parameters, c.text, setting);
        EXPECT_TRUE (contains (error, c.error)) << c.text << ": expected \"" << c.error << "\", got \"" << error << "\"";
        EXPECT_EQ (setting.parameterIndex, -1) << c.text << " changed the result";
    }
}

TEST (RenderSettings, ParameterListShowsRangesChoicesAndDefaults)
{
    // The name is padded ("Peak Reduction" then two spaces) before the range, and the default text
    // ends its line.
    const auto text = parameterListText (sampleParameters());
    EXPECT_TRUE (contains (text, "-18.00 dB to 18.00 dB")) << text;
    EXPECT_TRUE (contains (text, "Compress | Limit")) << text;
    EXPECT_TRUE (contains (text, "Peak Reduction  0.00 to 100.00")) << text;
    EXPECT_TRUE (contains (text, "25.00\n")) << text;
}

//==============================================================================
TEST (RenderQuantiser, ErrorStaysWithinTheDitherAndRoundingBounds)
{
    // A quantiser for channel 0 at each word length. The step is 2^-(bits-1), e.g. 2^-15 at 16
    // bits.
    for (int bits : { 8, 16, 24 })
    {
        Quantiser q (bits, 0);
        const double lsb = std::ldexp (1.0, -(bits - 1));
        double worst = 0.0;
        for (int i = 0; i < 20000; ++i)
        {
            const float x = (float) (0.9 * std::sin (i * 0.01));
            const auto y = q.next (x);
            // Words are left-justified. At 16 bits the low 16 bits must be zero: a mask of (1 <<
            // 16) - 1.
            EXPECT_EQ (y & ((1 << (32 - bits)) - 1), 0) << "not left-justified at " << bits << " bits";
            // Scaling by 2^-31 brings the word back to sample scale; the error is then measured in
            // steps.
            worst = std::max (worst, std::abs (std::ldexp ((double) y, -31) - x) / lsb);
        }
        // Triangular dither moves a sample by under one step and rounding by at most half a step,
        // so the error stays below 1.5 steps. Rounding alone would never exceed 0.5, so an error
        // above 0.5 shows dither is present. The 0.9 peak keeps every sample inside full scale.
        EXPECT_LT (worst, 1.5) << bits << " bits";
        EXPECT_GT (worst, 0.5) << bits << " bits: no dither at all";
        EXPECT_EQ (q.clippedSamples(), 0);
    }
}

TEST (RenderQuantiser, DitherKeepsDetailBelowOneStep)
{
    // A quarter step rounds to 0 without dither; with TPDF the average keeps it.
    Quantiser q (16, 0);
    // A quarter of a 16-bit step: 0.25 × 2^-15.
    const float quarterStep = (float) std::ldexp (0.25, -15);
    double sum = 0.0;
    const int count = 200000;
    for (int i = 0; i < count; ++i)
        sum += (double) (q.next (quarterStep) >> 16);
    // Over 200000 samples the mean settles within 0.01 of the quarter step that rounding alone
    // would lose.
    EXPECT_NEAR (sum / count, 0.25, 0.01);
}

TEST (RenderQuantiser, DeterministicPerChannelAndClipsAtFullScale)
{
    // Two quantisers for the same channel must give identical words. Channel 1 must differ at
    // least once, so each channel has its own dither.
    Quantiser a (16, 0), b (16, 0), other (16, 1);
    bool differs = false;
    for (int i = 0; i < 1000; ++i)
    {
        const float x = (float) (0.3 * std::sin (i * 0.1));
        const auto fromA = a.next (x);
        EXPECT_EQ (fromA, b.next (x));
        differs |= fromA != other.next (x);
    }
    EXPECT_TRUE (differs) << "channels share one dither sequence";

    Quantiser clip (16, 0);
    // Beyond full scale the word is the largest or smallest 16-bit value shifted into the top
    // half.
    EXPECT_EQ (clip.next (1.5f), 32767 << 16);
    EXPECT_EQ (clip.next (-2.0f), -32768 * 65536);
    // A NaN becomes 0 and is not counted as clipped, so the count is 2 from the two out-of-range
    // samples.
    EXPECT_EQ (clip.next (std::nanf ("")), 0);
    EXPECT_EQ (clip.clippedSamples(), 2);
}

TEST (RenderQuantiser, BlocksGiveTheWordsOfFlooringTheDitheredSample)
{
    // The plain form: the same generator and seed, rounded with floor().
    struct Plain
    {
        std::uint64_t state;
        int bits;
        // Steps a 64-bit xorshift generator and multiplies the state into one output word. Its
        // high and low 32 bits give two uniform values in [0, 1), and their difference is
        // triangular dither in (-1, 1) steps.
        std::int32_t next (float sample)
        {
            state ^= state >> 12;
            state ^= state << 25;
            state ^= state >> 27;
            const auto word = state * 0x2545f4914f6cdd1dull;
            const double dither = (double) (word >> 32) / 4294967296.0 - (double) (word & 0xffffffffu) / 4294967296.0;
            const double scale = std::ldexp (1.0, bits - 1);
            // Adding 0.5 before floor() rounds to the nearest step, and the dither is added before
            // rounding.
            double value = std::floor ((double) sample * scale + dither + 0.5);
            // NaN survives floor() and becomes 0 here. Other values are held to the word's range,
            // e.g. -128 to 127 at 8 bits.
            value = std::isnan (value) ? 0.0 : std::clamp (value, -scale, scale - 1.0);
            // The shift goes through an unsigned type because shifting a negative signed value
            // left is not defined before C++20.
            return (std::int32_t) ((std::uint32_t) (std::int64_t) value << (32 - bits));
        }
    };

    // Steps and half steps on both sides of zero, full scale, beyond it, tiny and not numbers.
    std::vector<float> edges { 0.0f, -0.0f, 1.0f, -1.0f, 0.99999994f, -0.99999994f, 1e-30f, -1e-30f, 1e-45f,
                               std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                               std::nanf (""), 3.0f, -3.0f };
    // Half steps from -20 to 20 steps at each word length, e.g. k = 3 at 16 bits gives 1.5 ×
    // 2^-15. Exact halves are where flooring and other rounding part ways.
    for (int k = -40; k <= 40; ++k)
        for (int bits : { 8, 16, 24 })
            edges.push_back ((float) std::ldexp (k * 0.5, -(bits - 1)));
    std::mt19937 random (5);
    std::uniform_real_distribution<float> anywhere (-1.2f, 1.2f);
    // The right channel takes the edges in reverse, so the two channels meet different values in
    // the same frame.
    std::vector<float> left (edges), right (edges.rbegin(), edges.rend());
    for (int i = 0; i < 5000; ++i)
    {
        left.push_back (anywhere (random));
        // The right channel's random part is scaled down a thousandfold, to keep many samples
        // within a few steps of zero.
        right.push_back (anywhere (random) * 0.001f);
    }

    for (int bits : { 8, 16, 24 })
        for (int channels : { 1, 2 })
        {
            std::vector<Quantiser> quantisers;
            std::vector<Plain> plain;
            for (int c = 0; c < channels; ++c)
            {
                quantisers.emplace_back (bits, c);
                // Each channel's seed must match the one the quantiser derives from its channel
                // number. Only equal outputs below show that it does.
                plain.push_back ({ 0x9e3779b97f4a7c15ull * (std::uint64_t) (c + 1) + 0x2545f4914f6cdd1dull, bits });
            }
            const int frames = (int) left.size();
            std::vector<std::int32_t> outLeft ((size_t) frames), outRight ((size_t) frames);
            const float* in[] = { left.data(), right.data() };
            std::int32_t* out[] = { outLeft.data(), outRight.data() };
            // Uneven blocks: the generators carry on across them.
            for (int start = 0, size = 1; start < frames; start += size, size = size * 3 % 1000 + 1)
            {
                // Block sizes run 1, 4, 13, 40, 121, 364, 93 and so on. The last block is cut to
                // the frames left.
                const int n = std::min (size, frames - start);
                const float* inAt[] = { in[0] + start, in[1] + start };
                std::int32_t* outAt[] = { out[0] + start, out[1] + start };
                Quantiser::quantise (quantisers.data(), channels, inAt, outAt, n);
            }
            std::int64_t clipped = 0;
            for (int c = 0; c < channels; ++c)
            {
                // A plain generator advances once per call, so comparing a channel's frames in
                // order keeps it in step with the quantiser. ASSERT stops at the first mismatch.
                for (int i = 0; i < frames; ++i)
                    ASSERT_EQ (out[c][i], plain[(size_t) c].next (in[c][i]))
                        << bits << " bits, channel " << c << ", sample " << in[c][i] << " at " << i;
                clipped += quantisers[(size_t) c].clippedSamples();
            }
            // The edges hold ±1, ±3, infinities and values up to ±1.2, so some samples must clip
            // and be counted.
            EXPECT_GT (clipped, 0) << "the table reaches beyond full scale";
        }
}

//==============================================================================
TEST (RenderLevels, PeakAndRmsOfASine)
{
    // 48000 samples of 1 kHz at 48 kHz hold exactly 1000 cycles, so the mean square is that of a
    // whole sine.
    std::vector<float> sine (48000);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = (float) (0.5 * std::sin (6.283185307179586 * 1000.0 * (double) i / 48000.0));
    LevelStats stats;
    // Two halves show that add() accumulates across calls.
    stats.add (sine.data(), 24000);
    stats.add (sine.data() + 24000, 24000);
    // The peak is 20·log10(0.5) ≈ -6.02 dB. The RMS, 0.5/√2, is ≈ -9.03 dB.
    EXPECT_NEAR (stats.peakDb(), -6.02, 0.01);
    EXPECT_NEAR (stats.rmsDb(), -9.03, 0.01);

    const LevelStats silence;
    // With no samples both levels are negative infinity rather than 0 or NaN.
    EXPECT_TRUE (std::isinf (silence.peakDb()) && silence.peakDb() < 0);
    EXPECT_TRUE (std::isinf (silence.rmsDb()) && silence.rmsDb() < 0);
}

TEST (RenderLevels, PeakIsFoundAtEveryPositionOfABlock)
{
    // Counts around 4 and 8 are the float lane counts of 128-bit and 256-bit registers. Together
    // with the peak placed at every index, they test whole vectors, tails and both together.
    for (int count : { 1, 3, 4, 7, 8, 9, 16, 17 })
        for (int at = 0; at < count; ++at)
            onEveryWidth ([&] (const std::string& width)
            {
                std::vector<float> data ((size_t) count, 0.25f);
                data[(size_t) at] = -0.75f;
                LevelStats stats;
                stats.add (data.data(), count);
                // The peak is a magnitude: the one -0.75 sample gives 0.75.
                EXPECT_EQ (stats.peak, 0.75) << count << " samples, peak at " << at << ", " << width;
                // One sample of 0.75² = 0.5625 and count-1 samples of 0.25² = 0.0625, e.g. 0.9375
                // for count 7.
                EXPECT_NEAR (stats.sumSquares, 0.5625 + 0.0625 * (count - 1), 1e-12);
            });
}

//==============================================================================
namespace
{
struct LoudnessCase
{
    const char* name;
    double seconds;
    // The sample of channel c at time t.
    double (*signal) (int c, double t, std::uint32_t noise);
};

double noiseValue (std::uint32_t noise)
{
    // minstd_rand gives values from 1 to 2^31 - 2, so this maps noise to about -1 to just under 1.
    return (double) noise / 2147483648.0 - 1.0;
}

// The report's analyser and libebur128 over the same signal; the analyser
// fed in uneven pieces, libebur128 in one.
std::pair<double, double> bothLoudnesses (const LoudnessCase& test, int channels, double rate)
{
    // Frames are the length times the rate, rounded, e.g. 0.45 s at 44100 Hz gives 19845.
    const auto frames = (size_t) std::lround (test.seconds * rate);
    std::vector<std::vector<float>> audio ((size_t) channels, std::vector<float> (frames));
    std::vector<float> interleaved (frames * (size_t) channels);
    // The generator is drawn once per sample per channel, so stereo channels carry different
    // noise.
    std::minstd_rand noise (3);
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
        {
            const float x = (float) test.signal (c, (double) i / rate, (std::uint32_t) noise());
            audio[(size_t) c][i] = x;
            interleaved[i * (size_t) channels + (size_t) c] = x;
        }

    deliver::LoudnessAnalyser meter (channels, rate, { true, 10 });
    // Piece sizes run 1, 8, 57, 400 and onward, so blocks straddle the analyser's internal
    // boundaries at every rate.
    for (size_t start = 0, size = 1; start < frames; start += size, size = size * 7 % 4099 + 1)
    {
        const int n = (int) std::min (size, frames - start);
        // Two pointers are always passed. With one channel both point at channel 0.
        const float* pieces[] = { audio[0].data() + start, audio[(size_t) channels - 1].data() + start };
        meter.add (pieces, n);
    }

    auto* state = ebur128_init ((unsigned) channels, (unsigned long) rate, EBUR128_MODE_I);
    ebur128_add_frames_float (state, interleaved.data(), frames);
    double reference = 0.0;
    // A failure from libebur128 becomes NaN, which the caller's isfinite check reports.
    if (ebur128_loudness_global (state, &reference) != EBUR128_SUCCESS)
        reference = std::nan ("");
    ebur128_destroy (&state);
    // The analyser's result comes first, the reference second.
    return { meter.integratedLufs(), reference };
}

const double twoPi = 6.283185307179586;

// Each case stresses a part of the measurement. The amplitude in the first is -23 dB below full
// scale, taken from its name. The two-tone case puts different frequencies in each channel. The
// gated cases drop below the relative or absolute gate for part of their length. The last lasts
// little more than one 400 ms block.
const LoudnessCase loudnessCases[] = {
    { "1 kHz sine at -23 dBFS", 3.0, [] (int, double t, std::uint32_t) { return 0.0707946 * std::sin (twoPi * 1000.0 * t); } },
    { "low and high tones", 3.0,
      [] (int c, double t, std::uint32_t) { return 0.3 * std::sin (twoPi * (c == 0 ? 45.0 : 3000.0) * t) + 0.1 * std::sin (twoPi * 2700.0 * t); } },
    { "white noise", 2.0, [] (int, double, std::uint32_t n) { return 0.25 * noiseValue (n); } },
    { "loud, then quiet enough for the relative gate", 4.0,
      [] (int, double t, std::uint32_t n) { return (t < 1.5 ? 0.5 : 0.01) * noiseValue (n); } },
    { "across the absolute gate", 3.0,
      [] (int, double t, std::uint32_t n) { return 0.0008 * (1.0 + 0.8 * std::sin (twoPi * 0.7 * t)) * noiseValue (n); } },
    { "bursts in silence", 3.0,
      [] (int, double t, std::uint32_t) { return std::fmod (t, 1.0) < 0.2 ? 0.5 * std::sin (twoPi * 440.0 * t) : 0.0; } },
    { "one block and a bit", 0.45, [] (int, double t, std::uint32_t) { return 0.5 * std::sin (twoPi * 100.0 * t); } },
};
} // namespace

TEST (RenderLoudness, AgreesWithTheReferenceOverSignalsRatesAndLayouts)
{
    // Seven signals, seven rates from 8 kHz to 384 kHz and both layouts, each within 0.01 LU of
    // libebur128.
    for (const auto& test : loudnessCases)
        for (double rate : { 8000.0, 11025.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0 })
            for (int channels : { 1, 2 })
            {
                const auto [ours, reference] = bothLoudnesses (test, channels, rate);
                EXPECT_TRUE (std::isfinite (reference)) << test.name << ", " << rate << " Hz, " << channels << " channels";
                EXPECT_NEAR (ours, reference, 0.01) << test.name << ", " << rate << " Hz, " << channels << " channels";
            }

    // Channel powers are summed, so a mono copy of this sine reads about 3 dB lower; the stereo
    // reading is the one checked against -23.
    const auto [stereoSine, unused] = bothLoudnesses (loudnessCases[0], 2, 48000.0);
    EXPECT_NEAR (stereoSine, -23.0, 0.05) << "a stereo 1 kHz sine at -23 dBFS reads -23 LUFS";
}

TEST (RenderLoudness, SilenceAndFilesShorterThanABlockHaveNone)
{
    // Each input gives no loudness: zero samples, noise around 1e-5 far under the -70 LUFS
    // absolute gate, and 0.39 s, less than one 400 ms block.
    const LoudnessCase silent[] = {
        { "silence", 2.0, [] (int, double, std::uint32_t) { return 0.0; } },
        { "below the absolute gate", 2.0, [] (int, double, std::uint32_t n) { return 1e-5 * noiseValue (n); } },
        { "shorter than 400 ms", 0.39, [] (int, double, std::uint32_t n) { return 0.5 * noiseValue (n); } },
    };
    for (const auto& test : silent)
        for (int channels : { 1, 2 })
        {
            const auto [ours, reference] = bothLoudnesses (test, channels, 44100.0);
            // No loudness is negative infinity here, and the reference must agree.
            EXPECT_TRUE (std::isinf (ours) && ours < 0) << test.name << ": " << ours;
            EXPECT_TRUE (std::isinf (reference) && reference < 0) << test.name << ": " << reference;
        }

    // An analyser that was never fed also has none.
    const deliver::LoudnessAnalyser nothing (2, 48000.0);
    EXPECT_TRUE (std::isinf (nothing.integratedLufs()));
}

TEST (RenderLevels, SumOfSquaresIsTheSameOnEveryProcessor)
{
    // The plain form of the vector code's order of additions: eight running
    // sums, one per place in a step of eight, paired 0+4, 1+5, 2+6, 3+7 and
    // added up in that order; the samples past the last step after them.
    // Another order often rounds the same, so many blocks are tried.
    std::mt19937 random (7);
    std::uniform_real_distribution<float> anywhere (-1.0f, 1.0f);
    for (int trial = 0; trial < 40; ++trial)
        for (int count : { 5, 8, 61, 480, 4803 })
        {
            std::vector<float> data ((size_t) count);
            for (auto& x : data)
                x = anywhere (random) * (anywhere (random) > 0.9f ? 1.0f : 1e-3f);
            double lanes[8] {};
            // The largest multiple of 8 not above count: 4803 gives 4800 with a tail of 3. Count 5
            // gives 0, so every sample is in the tail.
            const int whole = count / 8 * 8;
            for (int i = 0; i < whole; ++i)
                lanes[i % 8] += (double) data[(size_t) i] * data[(size_t) i];
            double expected = ((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) + ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7]));
            for (int i = whole; i < count; ++i)
                expected += (double) data[(size_t) i] * data[(size_t) i];

            onEveryWidth ([&] (const std::string& width)
            {
                LevelStats stats;
                // An exact comparison: each register width must add in this same order. A merely
                // close sum would hide a different order.
                EXPECT_EQ (stats.add (data.data(), count), expected) << count << " samples, " << width;
            });
        }
}

TEST (RenderLevels, EnvelopeAveragesItsWindowAndFloors)
{
    // The values are powers: 0.01 is -20 dB by 10·log10. With a window of 2, each output averages
    // a value with the one before it.
    const auto db = envelopeDb ({ 0.01, 0.01, 0.0001, 0.0001, 0.0, 0.0 }, 2, -60.0f);
    ASSERT_EQ (db.size(), 6u);
    EXPECT_NEAR (db[0], -20.0f, 1e-4);
    EXPECT_NEAR (db[1], -20.0f, 1e-4);
    // The values 0.01 and 0.0001 average to 0.00505, about -22.97 dB.
    EXPECT_NEAR (db[2], 10.0 * std::log10 (0.00505), 1e-4);
    EXPECT_NEAR (db[3], -40.0f, 1e-4);
    // The averaged power 0 has no logarithm, so the floor of -60 is returned.
    EXPECT_EQ (db[5], -60.0f);
}

TEST (RenderLevels, ColumnsKeepThePeaksOfTheBlocksTheyCover)
{
    const struct
    {
        std::vector<float> values;
        int columns;
        std::vector<float> expected;
    } cases[] = {
        { { 1, 5, 2, 3 }, 2, { 5, 3 } },
        { { 1, 2, 3, 4, 9, 1 }, 3, { 2, 4, 9 } },
        { { 1, 2 }, 4, { 1, 1, 2, 2 } },
        { { 7 }, 3, { 7, 7, 7 } },
        { {}, 3, {} },
    };
    // Each column keeps the largest value it covers: 1,5 | 2,3 gives 5 and 3. Fewer values than
    // columns repeat each value over its columns. No values give no columns.
    for (const auto& c : cases)
        EXPECT_EQ (columnMaxima (c.values, c.columns), c.expected) << c.values.size() << " values in " << c.columns;
}

TEST (RenderLevels, ReductionAverageAndDeepest)
{
    Timeline timeline;
    timeline.reductionDb = { 0.0f, 2.0f, 4.0f, 10.0f };
    // The mean of 0, 2, 4 and 10 is 4 and the deepest is 10. An empty timeline averages to 0.
    EXPECT_DOUBLE_EQ (timeline.averageReductionDb(), 4.0);
    EXPECT_DOUBLE_EQ (timeline.deepestReductionDb(), 10.0);
    EXPECT_DOUBLE_EQ (Timeline().averageReductionDb(), 0.0);
}

TEST (RenderLevels, TickSteps)
{
    const struct
    {
        double span;
        int ticks;
        double step;
    } cases[] = { { 6.0, 12, 0.5 }, { 3600.0, 12, 500.0 }, { 0.3, 12, 0.05 }, { 19.9, 4, 5.0 }, { 6.0, 4, 2.0 }, { 0.0, 4, 1.0 } };
    for (const auto& c : cases)
        EXPECT_NEAR (tickStep (c.span, c.ticks), c.step, c.step * 1e-9) << c.span << " in " << c.ticks;
}

//==============================================================================
namespace
{
FileReport rendered (const std::string& name)
{
    // Fixed figures for a rendered file. Peaks of -1.04 and -3.5 print as -1.0 and -3.5 in the
    // table tests.
    FileReport r;
    r.input = name;
    r.output = "out/" + name;
    r.seconds = 2.5;
    r.sampleRate = 48000;
    r.channels = 2;
    r.bits = 24;
    r.peakInDb = -1.04;
    r.peakOutDb = -3.5;
    r.averageReductionDb = 4.25;
    r.deepestReductionDb = 9.0;
    return r;
}
} // namespace

TEST (RenderReport, JsonHoldsEveryKeyWithItsOwnValue)
{
    // Every figure distinct, so that one written under another's key shows.
    FileReport r;
    // Quotes and a backslash in a name must come out escaped in the JSON.
    r.input = "say \"hi\"\\.wav";
    r.output = "out/say.wav";
    r.plot = "out/say.png";
    r.warnings = { "the header promises 10 samples, the file holds 5" };
    r.seconds = 2.5;
    r.sampleRate = 44100;
    r.channels = 2;
    r.bits = 24;
    r.peakInDb = -1.01;
    r.peakOutDb = -2.02;
    r.rmsInDb = -3.03;
    r.rmsOutDb = -4.04;
    r.loudnessIn = -5.05;
    // Negative infinity is written as null.
    r.loudnessOut = -HUGE_VAL; // silent: no loudness
    r.averageReductionDb = 6.06;
    r.deepestReductionDb = 7.07;
    r.clippedSamples = 8;
    r.renderSeconds = 0.125;
    r.rangeInLu = 11.11;
    r.rangeOutLu = 12.12;
    r.truePeakInDbtp = -13.13;
    r.truePeakOutDbtp = -14.14;
    r.momentaryMaxIn = -15.15;
    r.momentaryMaxOut = -16.16;
    r.shortTermMaxIn = -17.17;
    r.shortTermMaxOut = -HUGE_VAL; // shorter than a short-term window
    // A share of 0.2121 is written as a percentage, 21.21. A deepest limiting of 20.2 is written
    // with two decimals as 20.20.
    r.delivery = DeliveryReport { 19.19, 20.2, 0.2121, 3 };
    FileReport failed, skipped, waiting;
    failed.input = "bad.wav";
    failed.status = FileStatus::failed;
    failed.error = "No such file or directory";
    skipped.input = "old.wav";
    skipped.status = FileStatus::skipped;
    skipped.error = "out/old.wav exists";
    waiting.input = "late.wav";
    waiting.status = FileStatus::notStarted;

    // The report holds notes, settings as name/value pairs and a loudness target besides the
    // files.
    const auto json = reportJson ({ r, failed, skipped, waiting }, { "in: not rendered: 1 hidden entry" }, { { "Mode", "Limit" } },
                                  deliver::Target { -23.23, -1.25 });
    // A skipped file's text goes under "reason", a failed one's under "error", and a file not
    // started carries only its input and status. Seconds print with three decimals.
    for (const char* part : { "\"Mode\": \"Limit\"", "\"notes\": [\"in: not rendered: 1 hidden entry\"]",
                              "\"input\": \"say \\\"hi\\\"\\\\.wav\", \"status\": \"rendered\"", "\"output\": \"out/say.wav\"",
                              "\"plot\": \"out/say.png\"", "\"warnings\": [\"the header promises 10 samples, the file holds 5\"]",
                              "\"seconds\": 2.500", "\"sampleRate\": 44100", "\"channels\": 2", "\"bits\": 24",
                              "\"peakInDbfs\": -1.01", "\"peakOutDbfs\": -2.02", "\"rmsInDbfs\": -3.03", "\"rmsOutDbfs\": -4.04",
                              "\"loudnessInLufs\": -5.05", "\"loudnessOutLufs\": null", "\"bypassed\": false",
                              "\"averageReductionDb\": 6.06", "\"deepestReductionDb\": 7.07", "\"clippedSamples\": 8",
                              "\"renderSeconds\": 0.125",
                              "\"loudnessTarget\": {\"integratedLufs\": -23.23, \"truePeakDbtp\": -1.25}",
                              "\"loudnessRangeInLu\": 11.11", "\"loudnessRangeOutLu\": 12.12",
                              "\"truePeakInDbtp\": -13.13", "\"truePeakOutDbtp\": -14.14",
                              "\"momentaryMaxInLufs\": -15.15", "\"momentaryMaxOutLufs\": -16.16",
                              "\"shortTermMaxInLufs\": -17.17", "\"shortTermMaxOutLufs\": null",
                              "\"delivery\": {\"gainDb\": 19.19, \"deepestLimitingDb\": 20.20, \"limitedPercent\": 21.21, \"passes\": 3}",
                              "{\"input\": \"bad.wav\", \"status\": \"failed\", \"error\": \"No such file or directory\"}",
                              "{\"input\": \"old.wav\", \"status\": \"skipped\", \"reason\": \"out/old.wav exists\"}",
                              "{\"input\": \"late.wav\", \"status\": \"not started\"}" })
        EXPECT_TRUE (contains (json, part)) << "missing " << part << " in\n" << json;

    // Without a target: none named, and no file carries a delivery.
    r.delivery.reset();
    // Called without a target, the report names none and leaves out delivery.
    const auto plain = reportJson ({ r }, {}, {});
    EXPECT_TRUE (contains (plain, "\"loudnessTarget\": null")) << plain;
    EXPECT_FALSE (contains (plain, "delivery")) << plain;
}

TEST (RenderReport, JsonIsValidTextForAnyFileName)
{
    FileReport r;
    // A byte 0xff, a control byte and a newline in a file name.
    r.input = std::string ("take\xff\x01\n.wav");
    r.status = FileStatus::failed;
    r.error = "x";
    const auto json = reportJson ({ r }, {}, {});
    // Such bytes appear as backslash-x and two hex digits. The backslash is itself escaped in
    // JSON, so the decoded name reads take\xff\x01\x0a.wav.
    EXPECT_TRUE (contains (json, "\"take\\\\xff\\\\x01\\\\x0a.wav\"")) << json;
    // Every character of the output is a newline or printable ASCII.
    for (const char c : json)
        EXPECT_TRUE (c == '\n' || (static_cast<unsigned char> (c) >= 0x20 && static_cast<unsigned char> (c) < 0x80)) << json;
}

TEST (RenderReport, TableListsFilesWarningsFailuresAndClipping)
{
    auto clipped = rendered ("loud.wav");
    clipped.clippedSamples = 12;
    clipped.loudnessOut = -HUGE_VAL;
    clipped.warnings = { "no picture: out/loud.png: Is a directory" };
    auto bypassed = rendered ("dry.wav");
    bypassed.bypassed = true;
    auto delivered = rendered ("levelled.wav");
    delivered.bypassed = true;
    delivered.delivery = DeliveryReport { 3.0, 0.0, 0.0, 1 };
    FileReport failed, skipped;
    failed.input = "three.wav";
    failed.status = FileStatus::failed;
    failed.error = "3 channels";
    skipped.input = "done.wav";
    skipped.status = FileStatus::skipped;
    skipped.error = "out/done.wav exists";

    // A width of 0 applies no terminal limit in this test.
    const auto table = reportTable ({ rendered ("a.wav"), clipped, bypassed, delivered, failed, skipped }, { "in: not rendered: the output folder" }, 0);
    // A negative-infinity loudness shows as "-inf". A bypassed file shows 0.0 reduction even
    // though rendered() set 4.25 and 9.0. Its note says "the output is the input" without a
    // delivery and "the processor passed the input through" with one.
    for (const char* part : { "a.wav", "  -1.0   -3.5", "12 samples clipped", "  warning: no picture: out/loud.png",
                              "failed: three.wav: 3 channels", "skipped: done.wav: out/done.wav exists", "  -inf",
                              "dry.wav          -1.0   -3.5     0.0    0.0       -     -    0.00\n"
                              "  note: bypassed: the output is the input, no gain reduction reached it\n",
                              "levelled.wav     -1.0   -3.5     0.0    0.0       -     -    0.00\n"
                              "  note: bypassed: the processor passed the input through, no gain reduction reached it\n",
                              "note: in: not rendered: the output folder" })
        EXPECT_TRUE (contains (table, part)) << "missing " << part << " in\n" << table;
}

TEST (RenderReport, TableFitsTheTerminalAndAlignsByColumns)
{
    const std::string longName = "sessions/2024-05-17 interview with the mayor/take 12 (room mic, final).wav";
    // An 11-character name in 13 bytes. Columns are measured by display width, not bytes.
    const std::string accented = "\xc3\x9c" "berg\xc3\xa4" "nge.wav"; // 11 characters in 13 bytes
    for (int width : { 80, 120 })
    {
        auto delivered = rendered (accented);
        delivered.delivery = DeliveryReport { 12.5, 3.25, 0.125, 2 };
        // A long name, an accented name with delivery and a name holding an escape sequence, laid
        // out at two widths.
        const auto table = reportTable ({ rendered (longName), delivered, rendered ("x\x1b[31m.wav") }, {}, width);
        // The tables, each after a blank line: levels, loudness, delivery.
        std::vector<std::vector<size_t>> tables (1);
        // Blank lines split the text into its tables, and each line's display width is recorded
        // with its table.
        for (size_t start = 0; start < table.size();)
        {
            const auto end = table.find ('\n', start);
            const auto line = table.substr (start, end - start);
            if (line.empty())
            {
                tables.emplace_back();
                start = end + 1;
                continue;
            }
            EXPECT_LE (text::displayWidth (line), static_cast<size_t> (width)) << line;
            tables.back().push_back (text::displayWidth (line));
            start = end + 1;
        }
        // Three tables: levels, loudness and delivery.
        ASSERT_EQ (tables.size(), 3u) << table;
        // The loudness table has a title and two lines, in and out, for each of the three files: 1
        // + 3 × 2 = 7.
        EXPECT_EQ (tables[1].size(), 7u) << "a title and two lines a file:\n" << table;
        EXPECT_EQ (tables[2].size(), 2u) << "a title and the one file delivered:\n" << table;
        for (const auto& rows : tables)
            for (const auto e : rows)
                EXPECT_EQ (e, rows.front()) << "rows of unequal width:\n" << table;
        // The long name is shortened with a "…" but keeps its end.
        EXPECT_TRUE (contains (table, "\xe2\x80\xa6")) << "the long name is not shortened:\n" << table;
        EXPECT_TRUE (contains (table, ").wav  ")) << "the name's end is lost:\n" << table;
        // The escape byte in the third name must not reach the output.
        EXPECT_FALSE (contains (table, "\x1b")) << "a control character reaches the terminal";
    }
}

TEST (RenderReport, LoudnessAndDeliveryTablesHoldEachFigureInItsColumn)
{
    auto r = rendered ("take.wav");
    r.loudnessIn = -31.25;
    r.loudnessOut = -16.0;
    r.rangeInLu = 7.5;
    r.rangeOutLu = 6.25;
    r.truePeakInDbtp = -9.5;
    r.truePeakOutDbtp = -1.0;
    r.momentaryMaxIn = -24.5;
    r.momentaryMaxOut = -8.75;
    r.shortTermMaxIn = -27.5;
    r.shortTermMaxOut = -HUGE_VAL;
    r.delivery = DeliveryReport { 15.25, 4.5, 0.0375, 2 };
    // Tied figures round to an even last digit, as the rows below show. For example, -31.25 shows
    // as -31.2, 6.25 as 6.2 and -8.75 as -8.8. The share 0.0375 shows as 3.75 % and the gain
    // carries a sign.
    const auto table = reportTable ({ r, rendered ("plain.wav") }, {}, 0);
    // Titles and rows: LUFS, LRA, dBTP, M max, S max; gain, limiting, share, passes.
    for (const char* part : { "Loudness         LUFS  LRA LU    dBTP   M max   S max\n",
                              "\ntake.wav    in  -31.2     7.5    -9.5   -24.5   -27.5\n",
                              "\n           out  -16.0     6.2    -1.0    -8.8    -inf\n",
                              "\nDelivery   Gain dB  Limit dB  Limited %  Passes\n",
                              "\ntake.wav    +15.25      4.50       3.75       2\n" })
        EXPECT_TRUE (contains (table, part)) << "missing \"" << part << "\" in\n" << table;
    // Only the delivered file has a delivery row.
    EXPECT_FALSE (contains (table, "plain.wav         ")) << "a file without delivery in the delivery table:\n" << table;
    // With no file delivered the delivery table is left out entirely.
    EXPECT_FALSE (contains (reportTable ({ rendered ("plain.wav") }, {}, 0), "Delivery")) << "a delivery table without delivery";
}

TEST (RenderReport, SettingsAreListedAsTheyAreTypedAndFitTheTerminal)
{
    const std::vector<std::pair<std::string, std::string>> settings = {
        { "Input", "0.00 dB" }, { "Peak Reduction", "55.00" }, { "Mix", "0.50 %" }, { "Sidechain HPF", "60.0 Hz" }, { "Mode", "Limit" }
    };
    // Width 0 keeps all settings on one line, each value as the plug-in writes it.
    const auto wide = settingsText (settings, std::nullopt, 0);
    EXPECT_EQ (wide, "Settings: Input=0.00 dB, Peak Reduction=55.00, Mix=0.50 %, Sidechain HPF=60.0 Hz, Mode=Limit\n");
    // At width 40, lines break only between settings, and continuation lines start with two
    // spaces. "Settings: Input=0.00 dB," has 24 characters; adding " Peak Reduction=55.00," would
    // make 46. The target gets its own wrapped line.
    const auto narrow = settingsText (settings, deliver::Target { -16.0, -1.5 }, 40);
    // A setting is never split.
    EXPECT_EQ (narrow, "Settings: Input=0.00 dB,\n"
                       "  Peak Reduction=55.00, Mix=0.50 %,\n"
                       "  Sidechain HPF=60.0 Hz, Mode=Limit\n"
                       "Loudness target: -16.0 LUFS integrated,\n"
                       "  true peak at most -1.5 dBTP\n");
}

TEST (RenderReport, SummaryCountsEveryOutcome)
{
    FileReport failed, skipped, waiting;
    failed.status = FileStatus::failed;
    skipped.status = FileStatus::skipped;
    waiting.status = FileStatus::notStarted;
    auto warned = rendered ("c.wav");
    warned.warnings = { "w" };
    // Each rendered() file holds 2.5 s, so two give 5.0 s in 0.5 s, which is 10.0x.
    EXPECT_EQ (summaryLine ({ rendered ("a.wav"), rendered ("b.wav"), failed }, 0.5),
               "2 of 3 files rendered, 1 failed, 5.0 s of audio in 0.5 s (10.0x realtime)\n");
    // With no audio rendered no realtime factor is shown.
    EXPECT_EQ (summaryLine ({ failed }, 0.1), "0 of 1 files rendered, 1 failed, 0.0 s of audio in 0.1 s\n");
    // Warnings, skips and files not started each get their own count.
    EXPECT_EQ (summaryLine ({ warned, skipped, waiting, waiting }, 0.5),
               "1 of 4 files rendered (1 with warnings), 1 skipped, 2 files not started, 2.5 s of audio in 0.5 s (5.0x realtime)\n");
}

TEST (RenderReport, ProgressLineFitsItsWidth)
{
    for (int width : { 20, 60, 100 })
    {
        // Three of eight files, 42 % done, 37.5x realtime and 65 s left, fitted into each width
        // counted in bytes.
        const auto line = progressLine (3, 8, 0.42, 37.5, 65.0, width);
        EXPECT_LE ((int) line.size(), width) << line;
        EXPECT_TRUE (contains (line, "3/8 files")) << line;
    }
    const auto wide = progressLine (3, 8, 0.42, 37.5, 65.0, 100);
    EXPECT_TRUE (contains (wide, " 42%")) << wide;
    EXPECT_TRUE (contains (wide, "37.5x realtime")) << wide;
    // The 65 seconds left show as minutes and seconds, 1:05.
    EXPECT_TRUE (contains (wide, "1:05 left")) << wide;
    // At width 100 there is room for the progress bar.
    EXPECT_TRUE (contains (wide, "[################")) << wide;
}
