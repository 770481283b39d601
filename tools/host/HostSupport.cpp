/*
 * Loads the Tovo VST3 bundle through JUCE's VST3 hosting and makes test audio for it. describe
 * scans the bundle with a VST3PluginFormat and keeps the first plug-in description it finds. load
 * calls describe, builds its own format manager, creates an instance from that description and
 * prepares it, so the caller receives an instance that is ready to process. userBundle gives the
 * default install path, and makeMaterial generates a fixed stereo test signal normalised to -1
 * dBFS.
 */
#include "HostSupport.h"

#include <cmath>

namespace tovohost
{

bool describe (const juce::File& bundle, juce::PluginDescription& result, juce::String& error)
{
    // Checks existence first so that a wrong path gets its own message rather than the vaguer
    // "exposes no VST3 plug-in" one.
    if (! bundle.exists())
    {
        error = "No plug-in bundle at " + bundle.getFullPathName();
        return false;
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());

    if (found.isEmpty())
    {
        error = "The bundle " + bundle.getFullPathName() + " exposes no VST3 plug-in";
        return false;
    }

    // A bundle can list several classes; only the first description found is used.
    result = *found.getFirst();
    return true;
}

std::unique_ptr<juce::AudioPluginInstance> load (const juce::File& bundle, double sampleRate,
                                                 int blockSize, juce::String& error)
{
    juce::PluginDescription description;
    if (! describe (bundle, description, error))
        return nullptr;

    // Each call builds a fresh format manager holding only the VST3 format, so nothing is shared
    // between loads.
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());

    auto instance = formats.createPluginInstance (description, sampleRate, blockSize, error);
    // On failure createPluginInstance leaves the result null with its reason in error, and only a
    // successful instance is prepared.
    if (instance != nullptr)
        instance->prepareToPlay (sampleRate, blockSize);
    return instance;
}

juce::File userBundle()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
        .getChildFile (".vst3")
        .getChildFile ("Tovo.vst3");
}

// A short piece of music-like material: a bass line, a chord pad with a
// moving envelope and a few drum hits, so that the leveller has work to do.
juce::AudioBuffer<float> makeMaterial (double rate, double seconds)
{
    constexpr double twoPi = 6.283185307179586;
    // Truncated to whole frames, e.g. 48000 Hz for 6 s gives 288000 frames.
    const int frames = (int) (rate * seconds);
    juce::AudioBuffer<float> buffer (2, frames);
    // A fixed seed makes the drum noise, and so the whole buffer, identical on every run.
    juce::Random random (2024);
    const double bass[] = { 55.0, 55.0, 65.41, 49.0 };
    const double chord[] = { 220.0, 277.18, 329.63 };
    const double beat = 0.5; // seconds per beat
    double hit = 0.0;

    for (int i = 0; i < frames; ++i)
    {
        const double t = i / rate;
        const int beatIndex = (int) (t / beat);
        const double inBeat = t - beatIndex * beat;
        // The drum envelope restarts only on the first frame of each 0.5 s beat: 1.0 on even beats
        // and 0.6 on odd ones, giving an accent on every other beat.
        if (i == (int) (beatIndex * beat * rate))
            hit = (beatIndex % 2 == 0) ? 1.0 : 0.6;
        // Multiplying by exp(-1/(0.04*rate)) on every frame makes each hit fall to 1/e after 0.04
        // s, whatever the rate.
        hit *= std::exp (-1.0 / (0.04 * rate));

        // The bass note changes every two beats (1 s) and cycles through the four values; within
        // each beat it decays as exp(-2 t).
        const double b = 0.35 * std::sin (twoPi * bass[(beatIndex / 2) % 4] * t) * std::exp (-inBeat * 2.0);
        double pad = 0.0;
        for (double f : chord)
            pad += std::sin (twoPi * f * t) / 3.0;
        // The pad's level moves between 0.03 and 0.27 over a 4 s period (0.25 Hz), which gives the
        // leveller a slow swell to follow.
        const double swell = 0.15 + 0.12 * std::sin (twoPi * 0.25 * t);
        const double drum = hit * (0.6 * std::sin (twoPi * 60.0 * inBeat) + 0.3 * (random.nextDouble() * 2.0 - 1.0));

        buffer.setSample (0, i, (float) (b + swell * pad + drum * 0.9));
        // The right channel mixes the pad and drum a little lower than the left, so the two
        // channels differ.
        buffer.setSample (1, i, (float) (b + swell * pad * 0.8 + drum * 0.8));
    }
    // A 10 ms fade-in (480 frames at 48 kHz) avoids a click at the first frame.
    buffer.applyGainRamp (0, (int) (0.01 * rate), 0.0f, 1.0f);

    // Peaks at -1 dBFS, so that the 24-bit file holds it unclipped.
    const float peak = juce::jmax (buffer.getMagnitude (0, 0, frames), buffer.getMagnitude (1, 0, frames));
    // A silent buffer has peak 0 and is left as it is instead of being divided by zero; otherwise
    // each sample is scaled so that the louder channel's peak lands at -1 dBFS (about 0.891).
    if (peak > 0.0f)
        buffer.applyGain (juce::Decibels::decibelsToGain (-1.0f) / peak);
    return buffer;
}

} // namespace tovohost
