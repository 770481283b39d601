#pragma once

// Material for the delivery tests, in process and through tovo-render:
// speech- and music-like signals, and libebur128's reading of a signal (the
// reference this project did not write).

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace testsignals
{
const double twoPi = 6.283185307179586;

struct Audio
{
    double rate = 48000.0;
    std::vector<std::vector<float>> channels;

    std::size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
    int channelCount() const { return (int) channels.size(); }
};

inline double dbToGain (double db)
{
    return std::pow (10.0, db / 20.0);
}

// The same signal in every channel.
inline Audio fill (double rate, int channels, double seconds, const std::function<double (double)>& at)
{
    Audio audio { rate, {} };
    std::vector<float> samples ((std::size_t) std::lround (seconds * rate));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = (float) at ((double) i / rate);
    audio.channels.assign ((std::size_t) channels, samples);
    return audio;
}

// Speech-like: syllables of a voiced buzz (harmonics of a wandering pitch)
// under a smooth envelope, some with a plosive click at their start, about
// five a second in phrases of two to three seconds between pauses, over a
// faint room tone. `db` sets the syllables' level.
inline Audio speechLike (double rate, int channels, double seconds, double db, unsigned seed)
{
    const auto frames = (std::size_t) std::lround (seconds * rate);
    std::vector<double> signal (frames, 0.0);
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> uniform (0.0, 1.0);
    std::normal_distribution<double> normal;
    const double level = dbToGain (db);
    double t = 0.3;
    while (t < seconds - 0.5)
    {
        const double phraseEnd = std::min (seconds - 0.3, t + 2.0 + uniform (random));
        while (t < phraseEnd)
        {
            const double length = 0.12 + 0.1 * uniform (random);
            const double pitch = 110.0 + 80.0 * uniform (random);
            const double loudness = level * (0.6 + 0.4 * uniform (random));
            const bool plosive = uniform (random) < 0.3;
            const auto start = (std::size_t) (t * rate);
            const auto count = (std::size_t) (length * rate);
            for (std::size_t i = 0; i < count && start + i < frames; ++i)
            {
                const double u = (double) i / (double) count;
                const double envelope = std::sin (3.14159265358979 * u) * std::sin (3.14159265358979 * u);
                const double phase = twoPi * pitch * (1.0 + 0.1 * u) * (double) i / rate;
                double voice = 0.0;
                for (int h = 1; h <= 12; ++h)
                    voice += std::sin (h * phase) / h * (h == 3 || h == 4 ? 2.0 : 1.0);
                double x = loudness * envelope * voice * 0.3;
                if (plosive && (double) i < 0.008 * rate)
                    x += loudness * 1.2 * normal (random) * (1.0 - (double) i / (0.008 * rate));
                signal[start + i] += x;
            }
            t += length + 0.03 + 0.05 * uniform (random);
        }
        t += 0.4 + 0.5 * uniform (random);
    }
    Audio audio { rate, std::vector<std::vector<float>> ((std::size_t) channels, std::vector<float> (frames)) };
    for (std::size_t c = 0; c < audio.channels.size(); ++c)
        for (std::size_t i = 0; i < frames; ++i)
            audio.channels[c][i] = (float) (signal[i] * (c == 0 ? 1.0 : 0.8) + 0.0005 * level * normal (random));
    return audio;
}

// Music-like: a drum-like train (a kick with a falling pitch, a snare of
// noise, a hi-hat of bright noise) at 120 beats a minute over a tonal mix
// (a bass line and a chord of detuned saw-like tones). `db` sets the level.
inline Audio musicLike (double rate, int channels, double seconds, double db, unsigned seed)
{
    const auto frames = (std::size_t) std::lround (seconds * rate);
    const double level = dbToGain (db);
    std::mt19937 random (seed);
    std::normal_distribution<double> normal;
    Audio audio { rate, std::vector<std::vector<float>> ((std::size_t) channels, std::vector<float> (frames)) };
    double bright = 0.0;
    for (std::size_t i = 0; i < frames; ++i)
    {
        const double t = (double) i / rate;
        const double beat = std::fmod (t, 0.5), bar = std::fmod (t, 2.0);
        // A sine falling from 90 to 50 Hz, decaying, twice a bar.
        const double kick = bar < 0.25 || (bar >= 1.0 && bar < 1.25)
                              ? std::sin (twoPi * (50.0 * beat + 40.0 * (1.0 - std::exp (-beat * 30.0)) / 30.0)) * std::exp (-beat * 12.0)
                              : 0.0;
        const double noise = normal (random);
        const double snare = (bar >= 0.5 && bar < 0.75) || (bar >= 1.5 && bar < 1.75) ? noise * std::exp (-beat * 25.0) : 0.0;
        bright = noise - bright * 0.6;
        const double hat = std::exp (-std::fmod (t, 0.25) * 80.0) * bright * 0.3;
        const double bassPitch = (bar < 1.0 ? 55.0 : 73.4);
        const double bass = 0.5 * std::sin (twoPi * bassPitch * t) + 0.2 * std::sin (twoPi * 2.0 * bassPitch * t);
        double chord = 0.0;
        for (double pitch : { 220.0, 277.2, 329.6, 440.5 })
            for (int h = 1; h <= 8; ++h)
                chord += std::sin (twoPi * pitch * h * t + h) / (h * 8.0);
        const double mix = 0.5 * kick + 0.3 * snare + 0.12 * hat + 0.3 * bass + 0.6 * chord;
        for (std::size_t c = 0; c < audio.channels.size(); ++c)
            audio.channels[c][i] = (float) (level * (mix + (c == 0 ? 0.05 : -0.05) * chord));
    }
    return audio;
}

struct Reference
{
    double integrated, momentaryMax, shortTermMax, range, truePeakDbtp;
};

// libebur128 over the same audio, its momentary and short-term loudness
// read every 100 ms once their windows are full.
inline Reference reference (const Audio& audio)
{
    const auto channels = (unsigned) audio.channelCount();
    auto* state = ebur128_init (channels, (unsigned long) audio.rate,
                                EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
    const auto step = (std::size_t) ((std::lround (audio.rate) + 5) / 10);
    std::vector<float> interleaved (step * channels);
    Reference result { 0.0, -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 0.0, 0.0 };
    std::size_t steps = 0;
    for (std::size_t start = 0; start < audio.frames(); start += step)
    {
        const auto n = std::min (step, audio.frames() - start);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t c = 0; c < channels; ++c)
                interleaved[i * channels + c] = audio.channels[c][start + i];
        ebur128_add_frames_float (state, interleaved.data(), n);
        if (n < step)
            break;
        double value = 0.0;
        if (++steps >= 4 && ebur128_loudness_momentary (state, &value) == EBUR128_SUCCESS)
            result.momentaryMax = std::max (result.momentaryMax, value);
        if (steps >= 30 && ebur128_loudness_shortterm (state, &value) == EBUR128_SUCCESS)
            result.shortTermMax = std::max (result.shortTermMax, value);
    }
    ebur128_loudness_global (state, &result.integrated);
    ebur128_loudness_range (state, &result.range);
    double peak = 0.0;
    for (unsigned c = 0; c < channels; ++c)
    {
        double channelPeak = 0.0;
        ebur128_true_peak (state, c, &channelPeak);
        peak = std::max (peak, channelPeak);
    }
    result.truePeakDbtp = 20.0 * std::log10 (peak);
    ebur128_destroy (&state);
    return result;
}

} // namespace testsignals
