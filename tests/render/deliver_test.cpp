// Delivery's core: the loudness analyser and true-peak meter against
// libebur128 and the EBU test sequences, the true-peak limiter, and the
// search for the gain that meets a loudness target under a ceiling.

#include "Delivery.h"
#include "DeliveryMaterial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace tovorender::deliver;
using namespace testsignals;

namespace
{
std::string describe (const std::string& name, const Audio& audio)
{
    // Any channel count above one is labelled stereo.
    return name + ", " + std::to_string ((int) audio.rate) + " Hz, " + (audio.channelCount() == 1 ? "mono" : "stereo");
}

// A 1 kHz sine in steps of (seconds, dBFS), as the EBU test sequences build
// them: the level is each channel's peak.
Audio sineSteps (double rate, int channels, const std::vector<std::pair<double, double>>& steps)
{
    Audio audio { rate, std::vector<std::vector<float>> ((std::size_t) channels) };
    // The sample index runs on across steps, so the sine's phase is continuous and only its
    // amplitude jumps at a step boundary.
    std::size_t n = 0;
    for (const auto& [seconds, db] : steps)
    {
        const auto count = (std::size_t) std::lround (seconds * rate);
        // The dB value sets the peak amplitude. For example, -23 dBFS gives about 0.0708.
        const double amplitude = dbToGain (db);
        for (std::size_t i = 0; i < count; ++i, ++n)
            for (auto& channel : audio.channels)
                channel.push_back ((float) (amplitude * std::sin (twoPi * 1000.0 * (double) n / rate)));
    }
    return audio;
}

Audio repeated (const Audio& piece, int times)
{
    // The piece is the first copy, and times - 1 more are appended. A count of one or less returns
    // the piece unchanged.
    Audio audio { piece.rate, piece.channels };
    for (int k = 1; k < times; ++k)
        for (std::size_t c = 0; c < audio.channels.size(); ++c)
            audio.channels[c].insert (audio.channels[c].end(), piece.channels[c].begin(), piece.channels[c].end());
    return audio;
}

// Noise, different in each channel, lowpassed once (brown enough to be
// unlike white noise), in steps of (seconds, dB).
Audio noiseSteps (double rate, int channels, const std::vector<std::pair<double, double>>& steps, unsigned seed)
{
    Audio audio { rate, std::vector<std::vector<float>> ((std::size_t) channels) };
    std::mt19937 random (seed);
    std::normal_distribution<double> normal;
    for (auto& channel : audio.channels)
    {
        // The filter state restarts for each channel. The generator does not, so every channel
        // draws different noise.
        double low = 0.0;
        for (const auto& [seconds, db] : steps)
            for (long i = 0; i < std::lround (seconds * rate); ++i)
            {
                const double white = normal (random);
                // A one-pole lowpass with coefficient 0.3. The sample mixes the white draw with
                // twice the lowpassed value, tilting the spectrum toward the bass.
                low += (white - low) * 0.3;
                channel.push_back ((float) (dbToGain (db) * 0.3 * (white + 2.0 * low)));
            }
    }
    return audio;
}

// Feeds `audio` to `feed` in uneven pieces, as a file's blocks would come.
void inPieces (const Audio& audio, const std::function<void (const float* const*, int)>& feed)
{
    const std::size_t frames = audio.frames();
    // Piece sizes follow size * 7 mod 4099 + 1, starting at 3: 3, 22, 155, 1086, 3504, 4034 and so
    // on. They always stay between 1 and 4099, and the last piece is cut to what remains.
    for (std::size_t start = 0, size = 3; start < frames; start += size, size = size * 7 % 4099 + 1)
    {
        const auto n = std::min (size, frames - start);
        // Only the first and last channels are passed. A mono signal gives the same pointer twice,
        // so every caller is limited to one or two channels.
        const float* at[] = { audio.channels[0].data() + start, audio.channels.back().data() + start };
        feed (at, (int) n);
    }
}

// The analyser is fed in the uneven pieces above, so its readings must not depend on where a block
// boundary falls.
LoudnessSummary ours (const Audio& audio, LoudnessAnalyser::Options options = {})
{
    LoudnessAnalyser analyser (audio.channelCount(), audio.rate, options);
    inPieces (audio, [&] (const float* const* at, int n) { analyser.add (at, n); });
    return analyser.summary();
}

// Both meters agree within what the delivery promises. The loudness range
// is compared as libebur128 reads it, a short-term loudness a second. True
// peaks: the two interpolators differ in the top octave, where the
// standard's ripples by 0.2 dB; at 8 and 11 kHz, where noise fills that
// octave, by up to 0.35 dB. From 96 kHz the reference oversamples less than
// 4x and reads lower, never higher.
std::pair<LoudnessSummary, Reference> expectAgreement (const Audio& audio, const std::string& name)
{
    const auto mine = ours (audio);
    const auto theirs = reference (audio);
    EXPECT_NEAR (mine.integratedLufs, theirs.integrated, 0.01) << name;
    EXPECT_NEAR (mine.momentaryMaxLufs, theirs.momentaryMax, 0.01) << name;
    EXPECT_NEAR (mine.shortTermMaxLufs, theirs.shortTermMax, 0.01) << name;
    // The range is read again with the options { true, 10 } and compared with libebur128's within
    // 0.1 LU. The other measures use the default options.
    EXPECT_NEAR (ours (audio, { true, 10 }).loudnessRangeLu, theirs.range, 0.1) << name;
    // Below 44.1 kHz, meaning the 8 and 11.025 kHz rates, the true-peak tolerance is 0.35 dB, and
    // 0.2 dB otherwise. From 96 kHz only a lower bound is checked: ours may read higher, but not
    // more than 0.01 dB lower.
    if (audio.rate < 96000.0)
    {
        EXPECT_NEAR (mine.truePeakDbtp, theirs.truePeakDbtp, audio.rate < 44100.0 ? 0.35 : 0.2) << name;
    }
    else
    {
        EXPECT_GE (mine.truePeakDbtp, theirs.truePeakDbtp - 0.01) << name;
    }
    return { mine, theirs };
}

const double inf = std::numeric_limits<double>::infinity();
} // namespace

//==============================================================================
TEST (DeliverLoudness, EbuTestSequencesReadAsTheStandardsExpect)
{
    // EBU Tech 3341 (momentary, short-term, integrated) and Tech 3342
    // (loudness range): stereo 1 kHz sines, with the expected value and the
    // tolerance the documents give. NaN: that measure is not checked.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        const char* name;
        std::function<Audio (double)> make;
        double integrated, momentaryMax, shortTermMax, range, tolerance;
    } cases[] = {
        { "-23 dBFS", [] (double r) { return sineSteps (r, 2, { { 20.0, -23.0 } }); }, -23.0, -23.0, -23.0, nan, 0.1 },
        { "-33 dBFS", [] (double r) { return sineSteps (r, 2, { { 20.0, -33.0 } }); }, -33.0, -33.0, -33.0, nan, 0.1 },
        { "-36, -23, -36 dBFS", [] (double r) { return sineSteps (r, 2, { { 10.0, -36.0 }, { 60.0, -23.0 }, { 10.0, -36.0 } }); },
          -23.0, nan, nan, nan, 0.1 },
        { "-72 to -23 and back: the absolute gate",
          [] (double r) { return sineSteps (r, 2, { { 10.0, -72.0 }, { 10.0, -36.0 }, { 60.0, -23.0 }, { 10.0, -36.0 }, { 10.0, -72.0 } }); },
          -23.0, nan, nan, nan, 0.1 },
        { "-26, -20, -26 dBFS", [] (double r) { return sineSteps (r, 2, { { 20.0, -26.0 }, { 20.1, -20.0 }, { 20.0, -26.0 } }); },
          -23.0, nan, nan, nan, 0.1 },
        { "1.34 s at -20 and 1.66 s at -30, five times: short-term constant",
          [] (double r) { return repeated (sineSteps (r, 2, { { 1.34, -20.0 }, { 1.66, -30.0 } }), 5); }, nan, nan, -23.0, nan, 0.1 },
        { "0.18 s at -20 and 0.22 s at -30, 25 times: momentary constant",
          [] (double r) { return repeated (sineSteps (r, 2, { { 0.18, -20.0 }, { 0.22, -30.0 } }), 25); }, nan, -23.0, nan, nan, 0.1 },
        { "range: -20, -30 dBFS", [] (double r) { return sineSteps (r, 2, { { 20.0, -20.0 }, { 20.0, -30.0 } }); }, nan, nan, nan, 10.0, 1.0 },
        { "range: -20, -15 dBFS", [] (double r) { return sineSteps (r, 2, { { 20.0, -20.0 }, { 20.0, -15.0 } }); }, nan, nan, nan, 5.0, 1.0 },
        { "range: -40, -20 dBFS", [] (double r) { return sineSteps (r, 2, { { 20.0, -40.0 }, { 20.0, -20.0 } }); }, nan, nan, nan, 20.0, 1.0 },
        { "range: -50 to -20 and back: the relative gate",
          [] (double r) { return sineSteps (r, 2, { { 20.0, -50.0 }, { 20.0, -35.0 }, { 20.0, -20.0 }, { 20.0, -35.0 }, { 20.0, -50.0 } }); },
          nan, nan, nan, 15.0, 1.0 },
    };
    // Every sequence runs at 44.1, 48 and 96 kHz, and each run is also checked against libebur128.
    for (const auto& test : cases)
        for (double rate : { 44100.0, 48000.0, 96000.0 })
        {
            const auto audio = test.make (rate);
            const auto name = describe (test.name, audio);
            const auto [mine, theirs] = expectAgreement (audio, name);
            // With the default options the range must still match libebur128 within 0.1 LU,
            // besides the check made with the other options.
            EXPECT_NEAR (mine.loudnessRangeLu, theirs.range, 0.1) << name << ": range, ten a second";
            const double expected[] = { test.integrated, test.momentaryMax, test.shortTermMax, test.range };
            const double measured[] = { mine.integratedLufs, mine.momentaryMaxLufs, mine.shortTermMaxLufs, mine.loudnessRangeLu };
            const char* what[] = { "integrated", "momentary max", "short-term max", "range" };
            for (int k = 0; k < 4; ++k)
            {
                // NaN marks a measure the sequence does not define. For example, the -26, -20, -26
                // steps check only the integrated reading of -23 LUFS.
                if (! std::isnan (expected[k]))
                {
                    EXPECT_NEAR (measured[k], expected[k], test.tolerance) << name << ": " << what[k];
                }
            }
        }
}

TEST (DeliverLoudness, AgreesWithTheReferenceOverNoiseRatesAndLayouts)
{
    // Noise in steps across both gates, and speech- and music-like material,
    // at every rate the renderer takes, mono and stereo.
    const struct
    {
        const char* name;
        std::function<Audio (double, int)> make;
    } cases[] = {
        { "noise in steps",
          [] (double r, int c) { return noiseSteps (r, c, { { 4.0, -20.0 }, { 3.0, -32.0 }, { 5.0, -14.0 }, { 2.0, -80.0 }, { 4.0, -26.0 } }, 5); } },
        { "speech-like", [] (double r, int c) { return speechLike (r, c, 20.0, -20.0, 7); } },
        { "music-like", [] (double r, int c) { return musicLike (r, c, 12.0, -12.0, 9); } },
    };
    // Three materials at seven rates in two layouts make 42 runs, from 8 kHz up to 384 kHz.
    for (const auto& test : cases)
        for (double rate : { 8000.0, 11025.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0 })
            for (int channels : { 1, 2 })
            {
                const auto audio = test.make (rate, channels);
                expectAgreement (audio, describe (test.name, audio));
            }
}

TEST (DeliverLoudness, TruePeakFindsCrestsBetweenSamples)
{
    // Sines whose samples miss their crest by a known amount, as in EBU Tech
    // 3341's true-peak signals: the reading is the crest, within +0.2/-0.4
    // dB, at 4x whatever the rate; libebur128 agrees within 0.2 dB.
    const struct
    {
        const char* name;
        // The sample points fall off the crest by a fixed amount. A quarter of the rate at 45
        // degrees samples at ±0.707 of the crest, 3.01 dB under it. A sixth at 60 degrees reaches
        // 0.866, or -1.25 dB. An eighth at 67.5 degrees reaches 0.924, or -0.69 dB. The last case
        // puts samples at exactly ±1.0 with the crest at +3.01 dBTP.
        double cycleFraction, phase, crestDb;
    } cases[] = {
        { "a quarter of the rate, crests on samples", 0.25, 0.0, -6.0 },
        { "a quarter of the rate, 45 degrees off", 0.25, 0.25 * 3.14159265358979, -6.0 },
        { "a sixth of the rate, 60 degrees off", 1.0 / 6.0, 3.14159265358979 / 3.0, -6.0 },
        { "an eighth of the rate, 67.5 degrees off", 0.125, 0.375 * 3.14159265358979, -6.0 },
        { "samples at full scale, crests 3 dB over", 0.25, 0.25 * 3.14159265358979, 3.0103 },
    };
    for (const auto& test : cases)
        for (double rate : { 44100.0, 48000.0 })
        {
            // Faded in and out over 20 ms: a sine that starts or stops at
            // once overshoots between its first or last samples.
            const auto audio = fill (rate, 2, 1.0, [&] (double t) {
                // The fade is squared. At t = 10 ms it is 0.5 before squaring, so the level there
                // is a quarter of the full level.
                const double fade = std::min ({ 1.0, t / 0.02, (1.0 - t) / 0.02 });
                return fade * fade * dbToGain (test.crestDb) * std::sin (twoPi * test.cycleFraction * t * rate + test.phase);
            });
            const auto name = describe (test.name, audio);
            const double reading = ours (audio).truePeakDbtp;
            EXPECT_LE (reading, test.crestDb + 0.2) << name;
            EXPECT_GE (reading, test.crestDb - 0.4) << name;
            EXPECT_NEAR (reading, reference (audio).truePeakDbtp, 0.2) << name;
        }

    // One full-scale sample: the reading never falls under the sample peak.
    auto click = fill (48000.0, 1, 0.1, [] (double) { return 0.0; });
    // A single sample of -1.0 has magnitude 1, so the true peak must read 0 dBTP within 1e-6. The
    // interpolation may not pull it below the sample peak.
    click.channels[0][100] = -1.0f;
    EXPECT_NEAR (ours (click).truePeakDbtp, 0.0, 1e-6);
}

TEST (DeliverLoudness, TruePeakReadsTheSameBitsInPiecesOfAnySize)
{
    // Pieces of one and three frames go through the plain path only, four
    // through 128-bit registers, eight and more through 256-bit ones where
    // the processor has them: every interval's peak must come out the same.
    for (double rate : { 48000.0, 96000.0 })
    {
        const auto audio = musicLike (rate, 2, 0.5, -3.0, 8);
        // Holds the peaks from pieces of one frame. Each later piece size must reproduce them
        // exactly.
        std::vector<float> first;
        for (std::size_t piece : { 1, 3, 4, 8, 13, 1024, 5000 })
        {
            TruePeakInterpolator interpolator (2, rate);
            std::vector<float> peaks (audio.frames());
            for (std::size_t start = 0; start < audio.frames(); start += piece)
            {
                const auto n = std::min (piece, audio.frames() - start);
                const float* at[] = { audio.channels[0].data() + start, audio.channels[1].data() + start };
                // Each call writes one interval peak per input frame, at the same offset as the
                // frames it was given.
                interpolator.intervalPeaks (at, (int) n, peaks.data() + start);
            }
            if (first.empty())
                first = peaks;
            // Vector equality compares each float exactly, so any rounding difference between code
            // paths fails the test.
            EXPECT_EQ (peaks, first) << rate << " Hz, pieces of " << piece;
        }
    }
}

TEST (DeliverLoudness, SilenceAndShortSignalsReadAsNothingMeasured)
{
    const struct
    {
        const char* name;
        Audio audio;
        bool momentary, shortTerm, integrated;
    } cases[] = {
        { "no frames", Audio { 48000.0, { {}, {} } }, false, false, false },
        { "ten seconds of silence", fill (48000.0, 2, 10.0, [] (double) { return 0.0; }), false, false, false },
        { "ten seconds under the absolute gate", fill (48000.0, 2, 10.0, [] (double t) { return 2e-4 * std::sin (twoPi * 1000.0 * t); }), true, true, false },
        { "300 ms: shorter than a block", fill (44100.0, 1, 0.3, [] (double t) { return 0.5 * std::sin (twoPi * 1000.0 * t); }), false, false, false },
        { "a second: blocks but no 3 s window", fill (44100.0, 1, 1.0, [] (double t) { return 0.5 * std::sin (twoPi * 1000.0 * t); }), true, false, true },
    };
    for (const auto& test : cases)
    {
        const auto summary = ours (test.audio);
        EXPECT_EQ (std::isfinite (summary.momentaryMaxLufs), test.momentary) << test.name;
        EXPECT_EQ (std::isfinite (summary.shortTermMaxLufs), test.shortTerm) << test.name;
        EXPECT_EQ (std::isfinite (summary.integratedLufs), test.integrated) << test.name;
        // The loudness range reads exactly 0 LU in every case, including those with finite
        // readings.
        EXPECT_EQ (summary.loudnessRangeLu, 0.0) << test.name;
        EXPECT_EQ (summary.frames, (std::int64_t) test.audio.frames()) << test.name;
    }
    // Pure silence reads minus infinity exactly, not a large negative number.
    EXPECT_EQ (ours (cases[1].audio).truePeakDbtp, -inf);
    // An amplitude of 0.5 is 20 log10(0.5), which is -6.02 dB. The true peak is read even where
    // loudness is not.
    EXPECT_NEAR (ours (cases[3].audio).truePeakDbtp, -6.02, 0.05) << "a short signal still has its true peak";
}

//==============================================================================
namespace
{
// The limiter over the whole signal, its delay taken out: every input frame
// gives the output frame aligned with it.
Audio limited (const Audio& audio, double ceilingDbtp, double gainDb)
{
    TruePeakLimiter limiter (audio.channelCount(), audio.rate, ceilingDbtp, gainDb);
    // The limiter delays its output by this many frames. The helper removes the delay so each
    // output frame lines up with its input frame.
    const auto latency = (std::size_t) limiter.latencyFrames();
    Audio in = audio, out = audio;
    for (std::size_t c = 0; c < in.channels.size(); ++c)
    {
        // The input is padded with latency zeros, so every real input frame comes out of the delay
        // line.
        in.channels[c].resize (audio.frames() + latency, 0.0f);
        // The output is prefilled with 1.0. The check that the delay is silence then cannot pass
        // just because memory started at zero.
        out.channels[c].assign (in.channels[c].size(), 1.0f);
    }
    // The running count lives in the mutable lambda. Each piece is written where the last one
    // ended.
    inPieces (in, [&, done = std::size_t { 0 }] (const float* const* at, int n) mutable {
        float* to[] = { out.channels[0].data() + done, out.channels.back().data() + done };
        limiter.process (at, to, n);
        done += (std::size_t) n;
    });
    for (auto& channel : out.channels)
    {
        for (std::size_t i = 0; i < latency; ++i)
            EXPECT_EQ (channel[i], 0.0f) << "the delay is silence";
        // Dropping the first latency frames makes output frame i belong to input frame i.
        channel.erase (channel.begin(), channel.begin() + (std::ptrdiff_t) latency);
    }
    return out;
}

// The gain the limiter applied to each frame beyond the static gain, in dB,
// read from the output over the input (0 where the input is silent).
std::vector<double> appliedGainDb (const Audio& in, const Audio& out, double gainDb)
{
    std::vector<double> gains (in.frames());
    // The static gain is rounded to float before use, and only channel 0 is read.
    const double staticGain = (double) (float) dbToGain (gainDb);
    for (std::size_t i = 0; i < gains.size(); ++i)
        if (in.channels[0][i] != 0.0f)
            gains[i] = 20.0 * std::log10 (out.channels[0][i] / (staticGain * in.channels[0][i]));
    return gains;
}

struct LimiterCase
{
    const char* name;
    std::function<Audio (double, int)> make;
    double gainDb;
};

// Signals made to test a true-peak limiter: dense peaks, crests between
// samples, content near the top of the band, transients, and material.
const LimiterCase hardCases[] = {
    { "white noise, 12 dB over", [] (double r, int c) { return noiseSteps (r, c, { { 3.0, -6.0 } }, 3); }, 12.0 },
    { "square wave at full scale, 6 dB over",
      [] (double r, int c) { return fill (r, c, 2.0, [] (double t) { return std::fmod (t * 997.0, 1.0) < 0.5 ? 1.0 : -1.0; }); }, 6.0 },
    { "sine at 0.45 of the rate, 6 dB over",
      [] (double r, int c) { return fill (r, c, 2.0, [r] (double t) { return std::sin (twoPi * 0.45 * r * t); }); }, 6.0 },
    { "sine at a sixth of the rate, crests between samples",
      [] (double r, int c) { return fill (r, c, 2.0, [r] (double t) { return std::sin (twoPi * r / 6.0 * t + 1.047); }); }, 6.0 },
    { "sine with a slow swell, 10 dB over at most",
      [] (double r, int c) { return fill (r, c, 4.0, [] (double t) { return std::sin (t * 1.5) * std::sin (twoPi * 2500.0 * t); }); }, 10.0 },
    { "drum-like and tonal mix, 16 dB of gain", [] (double r, int c) { return musicLike (r, c, 8.0, -18.0, 4); }, 16.0 },
    { "speech-like, 24 dB of gain", [] (double r, int c) { return speechLike (r, c, 12.0, -30.0, 5); }, 24.0 },
};
} // namespace

TEST (DeliverLimiter, EveryInterSamplePeakStaysUnderTheCeiling)
{
    // By this meter, exactly; by libebur128 (another interpolator) within
    // 0.1 dB. Both ceilings the named targets use.
    double widest = 0.0;
    // Seven signals at three rates, two layouts and two ceilings make 84 runs. Ours must be at or
    // under the ceiling with no tolerance. libebur128 may read up to 0.1 dB over. Ours must also
    // read within 0.5 dB of the ceiling, so the limiter has pushed the peaks up to it.
    for (const auto& test : hardCases)
        for (double rate : { 44100.0, 48000.0, 96000.0 })
            for (int channels : { 1, 2 })
                for (double ceiling : { -1.0, -2.0 })
                {
                    const auto in = test.make (rate, channels);
                    const auto out = limited (in, ceiling, test.gainDb);
                    const auto name = describe (test.name, in) + ", ceiling " + std::to_string (ceiling);
                    const double mine = ours (out).truePeakDbtp, theirs = reference (out).truePeakDbtp;
                    EXPECT_LE (mine, ceiling) << name;
                    EXPECT_LE (theirs, ceiling + 0.1) << name;
                    EXPECT_GT (mine, ceiling - 0.5) << name << ": limited, not merely quieter";
                    widest = std::max (widest, std::abs (mine - theirs));
                }
    // The widest disagreement is printed rather than asserted, to record the margin between the
    // meters.
    std::printf ("The two true-peak meters differ by up to %.3f dB on the limited signals\n", widest);
}

TEST (DeliverLimiter, UnderTheCeilingTheOutputIsTheInputTimesTheGainBitForBit)
{
    const LimiterCase cases[] = {
        { "speech-like, 6 dB of gain", [] (double r, int c) { return speechLike (r, c, 6.0, -24.0, 2); }, 6.0 },
        { "music-like, 3 dB down", [] (double r, int c) { return musicLike (r, c, 6.0, -6.0, 3); }, -3.0 },
        { "noise just under the ceiling", [] (double r, int c) { return noiseSteps (r, c, { { 2.0, -16.0 } }, 6); }, 0.0 },
    };
    for (const auto& test : cases)
        for (double rate : { 44100.0, 48000.0, 96000.0 })
            for (int channels : { 1, 2 })
            {
                const auto in = test.make (rate, channels);
                const auto name = describe (test.name, in);
                // This precondition makes sure the case truly stays under the ceiling at its gain.
                // Without it, a limited frame could be blamed on the pass-through path.
                ASSERT_LT (ours (in).truePeakDbtp + test.gainDb, -1.0) << name << ": never reaches the ceiling";
                const auto out = limited (in, -1.0, test.gainDb);
                // The expected output is the input times this one float gain, compared exactly.
                const float gain = (float) dbToGain (test.gainDb);
                std::size_t differing = 0;
                for (std::size_t c = 0; c < in.channels.size(); ++c)
                    for (std::size_t i = 0; i < in.frames(); ++i)
                        differing += out.channels[c][i] != in.channels[c][i] * gain ? 1 : 0;
                EXPECT_EQ (differing, 0u) << name;
            }
}

TEST (DeliverLimiter, TheOutputDoesNotDependOnTheBlockSize)
{
    // Stretches with nothing to limit take a shorter way through than those
    // with peaks; where a block starts must not change a bit of the output.
    const auto in = speechLike (48000.0, 2, 6.0, -20.0, 13);
    std::vector<std::vector<float>> first;
    // Six frames of speech-like material at 48 kHz make 288000 frames. Blocks of 100000 therefore
    // give three calls, and blocks of 1 give one call per frame.
    for (int block : { 1, 64, 500, 1024, 4096, 100000 })
    {
        TruePeakLimiter limiter (2, in.rate, -1.0, 20.0);
        std::vector<std::vector<float>> out (2, std::vector<float> (in.frames()));
        for (std::size_t start = 0; start < in.frames(); start += (std::size_t) block)
        {
            const auto n = std::min ((std::size_t) block, in.frames() - start);
            const float* at[] = { in.channels[0].data() + start, in.channels[1].data() + start };
            float* to[] = { out[0].data() + start, out[1].data() + start };
            limiter.process (at, to, (int) n);
        }
        // With 20 dB of gain the limiter must act somewhere. Otherwise only the short path would
        // be compared.
        ASSERT_GT (limiter.limitedFrames(), 0);
        if (first.empty())
            first = out;
        EXPECT_EQ (out, first) << "blocks of " << block;
    }
}

TEST (DeliverLimiter, ReleaseLeavesNoHoleAfterATransientAndDoesNotPumpOnSyllables)
{
    const double rate = 48000.0;
    // Converts seconds to a frame index, truncating. For example, 1.003 s at 48 kHz is frame
    // 48144.
    const auto at = [rate] (double seconds) { return (std::size_t) (seconds * rate); };
    // Averages the dB gains over frames from..to-1.
    const auto meanDb = [] (const std::vector<double>& gains, std::size_t from, std::size_t to) {
        double sum = 0.0;
        for (std::size_t i = from; i < to; ++i)
            sum += gains[i];
        return sum / (double) (to - from);
    };

    // A steady tone and one loud click: 250 ms later the tone is back.
    {
        auto in = fill (rate, 2, 3.0, [] (double t) { return 0.25 * std::sin (twoPi * 440.0 * t); });
        // The 3 ms click is 144 frames of ±1.5 alternating every sample, added on top of the 0.25
        // tone.
        for (std::size_t i = at (1.0); i < at (1.003); ++i)
            for (auto& channel : in.channels)
                channel[i] += (float) (i % 2 == 0 ? 1.5 : -1.5);
        const auto gains = appliedGainDb (in, limited (in, -1.0, 0.0), 0.0);
        EXPECT_LT (meanDb (gains, at (1.0), at (1.003)), -3.0) << "the click is limited";
        EXPECT_GT (meanDb (gains, at (1.25), at (1.3)), -0.1) << "the tone after it is not";
        // Up to 10 ms before the click, the gain must be exactly 0 dB, not merely close to it.
        EXPECT_EQ (meanDb (gains, 0, at (0.99)), 0.0) << "nor before it";
    }

    // Syllables five a second, each pushed 8 dB into the limiter, over a
    // faint room tone: the gain in the gaps stays near that of the
    // syllables instead of swinging back up between them.
    {
        // One syllable every 200 ms: a 120 ms sine-squared swell of 0.7 at 150 Hz. A faint 1234.5
        // Hz tone keeps the input non-zero in the gaps, so the applied gain can be read there.
        auto in = fill (rate, 1, 5.0, [] (double t) {
            const double inSyllable = std::fmod (t, 0.2);
            const double envelope = inSyllable < 0.12 ? std::sin (3.14159265 * inSyllable / 0.12) : 0.0;
            return envelope * envelope * 0.7 * std::sin (twoPi * 150.0 * t) + 0.001 * std::sin (twoPi * 1234.5 * t + 0.3);
        });
        // A peak of 0.7 is -3.1 dBFS. Plus 10 dB gives +6.9 dB, so about 7.9 dB must come off at a
        // syllable's crest to meet -1 dBTP. That is why the check expects less than -6 dB.
        const double gainDb = 10.0;
        const auto gains = appliedGainDb (in, limited (in, -1.0, gainDb), gainDb);
        double widestSwing = 0.0, deepest = 0.0;
        // Fourteen syllables from 2 s on. Each syllable is read 50 to 70 ms in, around its crest
        // at 60 ms, and each gap 150 to 190 ms in.
        for (double start = 2.0; start < 4.8; start += 0.2)
        {
            const double syllable = meanDb (gains, at (start + 0.05), at (start + 0.07));
            const double gap = meanDb (gains, at (start + 0.15), at (start + 0.19));
            widestSwing = std::max (widestSwing, gap - syllable);
            deepest = std::min (deepest, syllable);
        }
        EXPECT_LT (deepest, -6.0) << "the syllables are limited";
        EXPECT_LT (widestSwing, 1.5) << "between them the gain holds";
    }
}

//==============================================================================
TEST (DeliverPlan, NamedTargets)
{
    const struct
    {
        const char* name;
        std::optional<Target> target;
    } cases[] = {
        { "podcast", Target { -16.0, -1.0 } }, { "EBU", Target { -23.0, -1.0 } }, { "atsc", Target { -24.0, -2.0 } },
        { "Streaming", Target { -14.0, -1.0 } }, { "radio", std::nullopt }, { "", std::nullopt }, { "ebu ", std::nullopt },
    };
    // The lookup ignores case ("EBU", "Streaming"). It still refuses a trailing space, an empty
    // name and unknown names.
    for (const auto& test : cases)
    {
        const auto found = namedTarget (test.name);
        ASSERT_EQ (found.has_value(), test.target.has_value()) << test.name;
        if (found)
        {
            EXPECT_EQ (found->loudnessLufs, test.target->loudnessLufs) << test.name;
            EXPECT_EQ (found->truePeakDbtp, test.target->truePeakDbtp) << test.name;
        }
    }
    EXPECT_EQ (defaultTruePeakDbtp, -1.0);
}

TEST (DeliverPlan, TheSearchMakesUpWhatTheLimiterTakes)
{
    // The search against a model of a limited signal: the output follows
    // the gain until the peaks reach the ceiling (the knee), then rises
    // only by `above` for each dB more; or never past the knee.
    const double measured = -30.0;
    // When `above` is below zero, the output saturates and can never exceed measured + knee + 3
    // dB. Otherwise a softplus gives about measured + gain under the knee, and measured + knee +
    // above × (gain - knee) far past it.
    const auto limitedLoudness = [measured] (double knee, double above, double gainDb) {
        const double over = gainDb - knee;
        if (above < 0.0)
            return measured + knee + 3.0 * (1.0 - std::exp (-std::max (over, 0.0) / 3.0)) + std::min (over, 0.0);
        return measured + gainDb - (1.0 - above) * std::log1p (std::exp (over));
    };
    const struct
    {
        const char* name;
        double target, knee, above;
        bool reachable;
    } cases[] = {
        { "never limited", -16.0, 30.0, 0.5, true },
        { "a little limiting", -16.0, 12.0, 0.5, true },
        { "heavy limiting", -16.0, 6.0, 0.3, true },
        { "coming down", -40.0, -20.0, 0.5, true },
        { "louder than the ceiling allows", -5.0, 0.0, -1.0, false },
    };
    for (const auto& test : cases)
    {
        // Only the integrated loudness is set. The other measures stay 0 throughout.
        GainSearch search ({ test.target, -1.0 }, LoudnessSummary { measured, 0, 0, 0, 0, 0 });
        ASSERT_TRUE (search.measurable());
        // The first gain is the plain difference: -16 - (-30) = 14 dB.
        EXPECT_EQ (search.gainDb(), test.target - measured) << test.name << ": first, the gain to the target";
        // The guard stops the loop after 20 settle calls, whatever the search decides.
        int guard = 0;
        LoudnessSummary output { 0, 0, 0, 0, 0, 0 };
        do
        {
            // Each pass feeds back only the model's integrated loudness at the search's current
            // gain.
            output.integratedLufs = limitedLoudness (test.knee, test.above, search.gainDb());
        } while (search.settle (output) == GainSearch::Verdict::again && ++guard < 20);
        // A reachable target must settle within four passes, and an unreachable one within six. In
        // the unreachable case the model's output tops out at -27 LUFS against -5.
        EXPECT_LE (search.passes(), test.reachable ? 4 : 6) << test.name;
        EXPECT_EQ (search.onTarget(), test.reachable) << test.name;
        // Compared exactly, so the miss reported is that of the last pass fed in, not of an
        // earlier, closer one.
        EXPECT_EQ (search.missLu(), output.integratedLufs - test.target) << test.name << ": the kept pass is the last";
        if (test.reachable)
        {
            EXPECT_NEAR (output.integratedLufs, test.target, loudnessToleranceLu) << test.name;
        }
    }

    // Nothing to measure: no gain, one pass.
    GainSearch silent ({ -16.0, -1.0 }, LoudnessSummary { -inf, -inf, -inf, 0, -inf, 0 });
    EXPECT_FALSE (silent.measurable());
    // A summary with nothing measured starts at 0 dB and is kept after a single settle.
    EXPECT_EQ (silent.gainDb(), 0.0);
    EXPECT_EQ (silent.settle (LoudnessSummary { -inf, -inf, -inf, 0, -inf, 0 }), GainSearch::Verdict::keep);
}

namespace
{
struct Delivered
{
    Audio output;
    double gainDb;
    int passes;
    double deepestReductionDb;
    bool measurable, onTarget;
};

// The renderer's loop: a pass that measures, then passes that deliver
// until the search keeps one; each reads the signal again, block by block.
Delivered deliver (const Audio& in, Target target)
{
    // The search starts from one measuring pass over the whole input.
    GainSearch search (target, ours (in));
    Delivered result { in, 0.0, 0, 0.0, search.measurable(), false };
    for (;;)
    {
        // A new pass is built for each gain the search proposes and reads the input from its first
        // frame.
        DeliveryPass pass (in.channelCount(), in.rate, target, search.gainDb());
        // The output starts as a copy of the input, so it already has the right length and channel
        // count before the pass overwrites it.
        Audio out = in;
        std::size_t written = 0;
        inPieces (in, [&] (const float* const* at, int n) {
            float* to[] = { out.channels[0].data() + written, out.channels.back().data() + written };
            // process returns fewer frames than it takes while its delay fills. `written` counts
            // output frames, not input frames.
            written += (std::size_t) pass.process (at, to, n);
        });
        std::vector<std::vector<float>> rest ((std::size_t) in.channelCount(), std::vector<float> ((std::size_t) pass.latencyFrames()));
        float* restAt[] = { rest[0].data(), rest.back().data() };
        // finish flushes what is still in the delay into `rest`. It returns how many frames it
        // wrote, which is at most latencyFrames.
        const int tail = pass.finish (restAt);
        for (std::size_t c = 0; c < out.channels.size(); ++c)
            std::copy (rest[c].begin(), rest[c].begin() + tail, out.channels[c].begin() + (std::ptrdiff_t) written);
        // What process wrote plus the flushed tail must be exactly the input length.
        EXPECT_EQ (written + (std::size_t) tail, in.frames()) << "as long as the input";
        EXPECT_EQ (pass.measured().summary().frames, (std::int64_t) in.frames());

        // Filled before settle, so when the search keeps this pass, the result holds its output,
        // gain and limiting.
        result = { out, search.gainDb(), search.passes() + 1, pass.limiting().deepestReductionDb(), search.measurable(), false };
        // settle receives the pass's own measurement and the share of frames the limiter touched.
        // A keep verdict ends the loop.
        if (search.settle (pass.measured().summary(), pass.limiting().limitedShare()) == GainSearch::Verdict::keep)
            break;
    }
    result.onTarget = search.onTarget();
    return result;
}
} // namespace

TEST (DeliverPlan, SpeechAndMusicMeetTheTargetUnderTheCeiling)
{
    // Material that needs 20 dB and more of gain (much of it into the
    // limiter) and material that must come down, at the delivery targets.
    const struct
    {
        const char* name;
        std::function<Audio (double, int)> make;
        const char* target;
    } cases[] = {
        { "quiet speech-like, 20 dB up", [] (double r, int c) { return speechLike (r, c, 30.0, -20.0, 21); }, "podcast" },
        { "speech-like to broadcast", [] (double r, int c) { return speechLike (r, c, 30.0, -12.0, 22); }, "ebu" },
        { "loud music-like, down", [] (double r, int c) { return musicLike (r, c, 20.0, 3.0, 23); }, "streaming" },
        { "quiet music-like, up", [] (double r, int c) { return musicLike (r, c, 20.0, -28.0, 24); }, "atsc" },
    };
    // Four cases at three rates in two layouts make 24 runs. Both meters must put the output
    // within 0.1 LU of the target. Ours must hold the ceiling exactly, and libebur128 within 0.1
    // dB of it.
    for (const auto& test : cases)
        for (double rate : { 44100.0, 48000.0, 96000.0 })
            for (int channels : { 1, 2 })
            {
                const auto in = test.make (rate, channels);
                // Dereferenced without a check, because every case names a target the lookup test
                // already covers.
                const auto target = *namedTarget (test.target);
                const auto name = describe (test.name, in) + " to " + test.target;
                const auto delivered = deliver (in, target);
                const auto mine = ours (delivered.output);
                const auto theirs = reference (delivered.output);
                EXPECT_TRUE (delivered.onTarget) << name;
                EXPECT_NEAR (mine.integratedLufs, target.loudnessLufs, 0.1) << name;
                EXPECT_NEAR (theirs.integrated, target.loudnessLufs, 0.1) << name;
                EXPECT_LE (mine.truePeakDbtp, target.truePeakDbtp) << name;
                EXPECT_LE (theirs.truePeakDbtp, target.truePeakDbtp + 0.1) << name;
                std::printf ("%-40s in %6.2f LUFS %6.2f dBTP | gain %+6.2f dB, limiting to %5.2f dB, %d passes | out %6.2f / %6.2f LUFS, "
                             "%5.2f / %5.2f dBTP (ours / libebur128)\n",
                             name.c_str(), ours (in).integratedLufs, ours (in).truePeakDbtp, delivered.gainDb,
                             delivered.deepestReductionDb, delivered.passes, mine.integratedLufs, theirs.integrated,
                             mine.truePeakDbtp, theirs.truePeakDbtp);
            }
}

TEST (DeliverPlan, ShortAndSilentInputsGetNoGainAndStillKeepTheCeiling)
{
    const struct
    {
        const char* name;
        Audio audio;
    } cases[] = {
        { "silence", fill (48000.0, 2, 2.0, [] (double) { return 0.0; }) },
        { "a 200 ms burst over the ceiling", fill (48000.0, 2, 0.2, [] (double t) { return 1.2 * std::sin (twoPi * 3000.0 * t); }) },
        { "five frames", fill (44100.0, 1, 5.0 / 44100.0, [] (double) { return 0.99; }) },
        { "no frames", Audio { 48000.0, { {} } } },
    };
    // None of these can be measured: silence, a burst shorter than a 400 ms block, five frames, or
    // nothing at all. Each gets 0 dB and one pass. The 1.2-amplitude burst, about +1.6 dBFS, must
    // still come out at or under -1 dBTP.
    for (const auto& test : cases)
    {
        const auto delivered = deliver (test.audio, { -16.0, -1.0 });
        EXPECT_FALSE (delivered.measurable) << test.name;
        EXPECT_EQ (delivered.gainDb, 0.0) << test.name;
        EXPECT_EQ (delivered.passes, 1) << test.name;
        EXPECT_LE (ours (delivered.output).truePeakDbtp, -1.0) << test.name;
    }
}
