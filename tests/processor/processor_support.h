#pragma once

// Helpers shared by the processor tests: setting parameters in their own
// units, test signals and running audio through the processor block by block.

#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>
#include <vector>

namespace tovotest
{

// The process's numeric locale switched for a scope, as a host may switch it.
struct ScopedNumericLocale
{
    explicit ScopedNumericLocale (const char* name) : previous (std::setlocale (LC_NUMERIC, nullptr))
    {
        active = std::setlocale (LC_NUMERIC, name) != nullptr;
    }
    ~ScopedNumericLocale() { std::setlocale (LC_NUMERIC, previous.c_str()); }

    std::string previous;
    bool active = false;
};

inline juce::RangedAudioParameter& param (TovoProcessor& p, const char* id)
{
    auto* parameter = p.parameters.getParameter (id);
    if (parameter == nullptr)
        ADD_FAILURE() << "no parameter " << id;
    return *parameter;
}

// Sets a parameter in its own units (dB, per cent, Hz, choice index, 0/1).
inline void setReal (TovoProcessor& p, const char* id, float value)
{
    auto& parameter = param (p, id);
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
}

inline float getReal (TovoProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

template <typename Sample>
using Channels = std::vector<std::vector<Sample>>;

// Deterministic, music-like material: a few partials with a moving envelope
// plus noise bursts, different on each channel, peaks around 0.8.
template <typename Sample>
Channels<Sample> makeMusic (int channels, int frames, double sampleRate = 48000.0, int seed = 7)
{
    juce::Random random (seed);
    Channels<Sample> out ((size_t) channels, std::vector<Sample> ((size_t) frames));
    constexpr double twoPi = 6.283185307179586;

    for (int c = 0; c < channels; ++c)
    {
        double burst = 0.0;
        for (int i = 0; i < frames; ++i)
        {
            const double t = i / sampleRate;
            const double envelope = 0.35 + 0.3 * std::sin (twoPi * 1.3 * t + c);
            if (i % 6000 == 0)
                burst = 0.5;
            burst *= 0.9993;
            const double tone = std::sin (twoPi * 110.0 * t) + 0.5 * std::sin (twoPi * 220.7 * t + c)
                              + 0.25 * std::sin (twoPi * 1234.0 * t);
            const double noise = (random.nextDouble() * 2.0 - 1.0) * burst;
            out[(size_t) c][(size_t) i] = static_cast<Sample> (0.45 * envelope * tone + 0.4 * noise);
        }
    }
    return out;
}

template <typename Sample>
Channels<Sample> makeSine (int channels, int frames, double amplitude, double hz, double sampleRate = 48000.0)
{
    Channels<Sample> out ((size_t) channels, std::vector<Sample> ((size_t) frames));
    for (auto& channel : out)
        for (int i = 0; i < frames; ++i)
            channel[(size_t) i] = static_cast<Sample> (amplitude * std::sin (6.283185307179586 * hz * i / sampleRate));
    return out;
}

// Runs `input` through the processor in blocks of `blockSize` frames, in a
// buffer of `bufferChannels` channels (the input's channels first, the rest
// filled with `extraValue`). Returns every buffer channel.
template <typename Sample>
Channels<Sample> run (TovoProcessor& p, const Channels<Sample>& input, int blockSize, bool bypassed = false,
                      int bufferChannels = -1, Sample extraValue = 0)
{
    const int inChannels = (int) input.size();
    const int channels = bufferChannels < 0 ? inChannels : bufferChannels;
    const int frames = inChannels > 0 ? (int) input[0].size() : 0;
    Channels<Sample> out ((size_t) channels, std::vector<Sample> ((size_t) frames));
    juce::AudioBuffer<Sample> buffer (channels, blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < frames; start += blockSize)
    {
        const int n = juce::jmin (blockSize, frames - start);
        buffer.setSize (channels, n, false, false, true);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample (c, i, c < inChannels ? input[(size_t) c][(size_t) (start + i)] : extraValue);

        if (bypassed)
            p.processBlockBypassed (buffer, midi);
        else
            p.processBlock (buffer, midi);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                out[(size_t) c][(size_t) (start + i)] = buffer.getSample (c, i);
    }
    return out;
}

// Layout helper: `in` and `out` as the main buses.
inline juce::AudioProcessor::BusesLayout layoutOf (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}

} // namespace tovotest
