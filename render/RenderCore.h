#pragma once

// The pure part of tovo-render: command line, value texts, output naming,
// word-length reduction, level statistics and the texts of the report. Plain
// C++ without the framework, so that tests reach every rule directly.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovorender
{

//==============================================================================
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

//==============================================================================
struct Options
{
    std::vector<std::string> inputs;
    std::string outputFolder;
    std::string presetFile;
    std::vector<std::string> settings; // "Name=value text", in order
    std::optional<FileFormat> format;
    int bits = 0;  // 0: keep the input's
    int jobs = 0;  // 0: one per core
    std::string jsonFile;
    bool recursive = false;
    bool overwrite = false;
    bool quiet = false;
    bool plot = false;
    bool listParameters = false;
    bool help = false;
};

struct ParsedArguments
{
    Options options;
    std::string error; // empty when the command line is usable
};

ParsedArguments parseArguments (const std::vector<std::string>& arguments);
std::string usageText();

//==============================================================================
// A parameter as the plug-in shows it. Choice and switch parameters carry
// their value texts by index; real ones a range in their own units.
struct ParameterInfo
{
    std::string name;
    std::string label;                // unit, may be empty
    double start = 0.0, end = 1.0;    // real units (index for choices)
    double defaultValue = 0.0;
    std::vector<std::string> choices; // empty for real parameters
    std::string startText, endText, defaultText;
};

struct Setting
{
    int parameterIndex = -1;
    double value = 0.0; // real units, or the choice index
};

// "Peak Reduction=70" against the plug-in's parameters: names and value texts
// match without regard to case; a real value may carry its unit. An error
// text when the name is unknown or the text does not parse or lies outside
// the range (values are never clamped silently).
std::string parseSetting (const std::vector<ParameterInfo>& parameters, const std::string& text, Setting& result);

std::string parameterListText (const std::vector<ParameterInfo>& parameters);

//==============================================================================
// TPDF dither and rounding to a signed integer of `bits` bits, left-justified
// in 32 bits (the writers' integer input). Deterministic: one generator per
// channel, seeded the same for every file.
class Quantiser
{
public:
    explicit Quantiser (int bits, int channel);

    std::int32_t next (float sample) noexcept;
    std::int64_t clippedSamples() const noexcept { return clipped; }

    // `count` frames of `channels` channels, channel c through quantisers[c]:
    // the same words as next() sample by sample, with the channels' generators
    // running side by side.
    static void quantise (Quantiser* quantisers, int channels, const float* const* samples,
                          std::int32_t* const* target, int count) noexcept;

private:
    // One word from the generator state and clip count given, which the
    // block path keeps in registers.
    std::int32_t word (float sample, std::uint64_t& generator, std::int64_t& clips) const noexcept;

    int shift;
    double scale, lowest, highest, aboveHighest;
    std::uint64_t state;
    std::int64_t clipped = 0;
};

//==============================================================================
// The level and loudness work runs in 256-bit registers where the processor
// has AVX, else in 128-bit ones, with the same bits either way. useAvx (false)
// picks the 128-bit form on any machine, for tests; useAvx (true) goes back
// to what the processor allows. Set it while no render runs.
bool avxAvailable() noexcept;
void useAvx (bool on) noexcept;

//==============================================================================
// Peak and RMS over a whole file, all channels together.
struct LevelStats
{
    double peak = 0.0;
    double sumSquares = 0.0;
    std::int64_t samples = 0;

    // Adds `count` samples; returns their sum of squares.
    double add (const float* data, int count) noexcept;
    double peakDb() const noexcept;
    double rmsDb() const noexcept;
};

double gainToDb (double gain) noexcept; // -inf for 0

//==============================================================================
// Integrated loudness in LUFS: K-weighting at the file's rate, 400 ms blocks
// every 100 ms, an absolute gate at -70 LUFS and a relative one 10 LU below
// the blocks that pass it. Mono and stereo channels weigh 1.
class LoudnessMeter
{
public:
    LoudnessMeter (int channels, double sampleRate);

    // `frames` frames, one pointer per channel.
    void add (const float* const* channels, int frames);

    // a.add (aInput, frames) and b.add (bInput, frames) with the same
    // results, computed together (a file's input and output).
    static void addSideBySide (LoudnessMeter& a, const float* const* aInput, LoudnessMeter& b,
                               const float* const* bInput, int frames);

    // -inf when no block passes the gates (silence, or shorter than 400 ms).
    double integratedLufs() const noexcept;

private:
    int pieceFrames (int frames) const noexcept;
    void finishPiece (int frames, double energy);

    struct Biquad
    {
        double b0, b1, b2, a1, a2;
    };

    int channels;
    int segmentFrames; // 100 ms
    int framesInSegment = 0;
    Biquad shelf {}, highPass {};
    double history[6][maxChannels] {}; // input, shelf and high-pass outputs, one and two frames back
    double segmentSum = 0.0;
    double lastSegments[4] {}; // the block's 100 ms parts, oldest first
    std::int64_t segmentsSeen = 0;
    std::vector<double> blockEnergies; // above the absolute gate
};

// Per block of the timeline: mean squares of input and output and the gain
// reduction the processor reported, in dB (0 or more).
struct Timeline
{
    double secondsPerBlock = 0.01;
    std::vector<double> inputMeanSquare, outputMeanSquare;
    std::vector<float> reductionDb;

    double averageReductionDb() const noexcept; // over the whole file
    double deepestReductionDb() const noexcept;
};

// A short-term level in dBFS per block: the RMS over the `window` blocks that
// end with it. Floors at floorDb.
std::vector<float> envelopeDb (const std::vector<double>& meanSquares, int window, float floorDb);

// `values` reduced to `columns` points: each column takes the largest value
// of the blocks it covers, so that short peaks stay visible.
std::vector<float> columnMaxima (const std::vector<float>& values, int columns);

// A step of 1, 2 or 5 times a power of ten that puts at most maxTicks ticks
// on an axis of length `span`.
double tickStep (double span, int maxTicks);

//==============================================================================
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
