// tovo-host-bench: the CPU a host spends on one Tovo instance, measured
// through JUCE's VST3 hosting as a host would load the built bundle.
//
//   tovo-host-bench [--bundle <Tovo.vst3>] [--rate 48000] [--seconds 20] [--block 512] [--repeats 5]
//
// Feeds the given seconds of stereo music-like material at the given rate in
// blocks of the given size, timing each processBlock call with the thread's
// CPU clock, and prints milliseconds of CPU per second of audio for every
// repeat and their median. The bundle defaults to the one installed for the
// user.

#include "HostSupport.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace
{
double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + 1e-9 * (double) ts.tv_nsec;
}

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// An option's value after `name`, or `fallback`; false in `ok` if it is not a positive number.
double option (const juce::StringArray& args, const char* name, double fallback, bool& ok)
{
    const int at = args.indexOf (name);
    if (at < 0)
        return fallback;
    const juce::String text = args[at + 1];
    const double value = text.getDoubleValue();
    if (! text.containsOnly ("0123456789.") || value <= 0.0)
    {
        std::fprintf (stderr, "%s needs a positive number, got \"%s\"\n", name, text.toRawUTF8());
        ok = false;
    }
    return value;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);

    bool ok = true;
    const double rate = option (args, "--rate", 48000.0, ok);
    const double seconds = option (args, "--seconds", 20.0, ok);
    const int blockFrames = (int) option (args, "--block", 512.0, ok);
    const int repeats = (int) option (args, "--repeats", 5.0, ok);
    if (! ok || blockFrames < 1 || repeats < 1)
        return 2;
    const int bundleAt = args.indexOf ("--bundle");
    const juce::File bundle = bundleAt >= 0 ? juce::File::getCurrentWorkingDirectory().getChildFile (args[bundleAt + 1])
                                            : tovohost::userBundle();

    juce::String error;
    auto instance = tovohost::load (bundle, rate, blockFrames, error);
    if (instance == nullptr)
    {
        std::fprintf (stderr, "could not load %s: %s\n", bundle.getFullPathName().toRawUTF8(), error.toRawUTF8());
        return 1;
    }

    const juce::AudioBuffer<float> material = tovohost::makeMaterial (rate, seconds);
    const int frames = material.getNumSamples();
    juce::AudioBuffer<float> block (2, blockFrames);
    juce::MidiBuffer midi;

    std::printf ("%s, %.0f s of %g kHz stereo in blocks of %d frames\n", bundle.getFullPathName().toRawUTF8(),
                 seconds, rate / 1000.0, blockFrames);
    std::vector<double> msPerSecond;
    for (int r = 0; r < repeats; ++r)
    {
        instance->reset();
        double cpu = 0.0;
        for (int at = 0; at < frames; at += blockFrames)
        {
            const int n = std::min (blockFrames, frames - at);
            block.setSize (2, n, false, false, true);
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, material, ch, at, n);
            const double start = threadCpuSeconds();
            instance->processBlock (block, midi);
            cpu += threadCpuSeconds() - start;
        }
        msPerSecond.push_back (1000.0 * cpu / seconds);
        std::printf ("repeat %d: %.2f ms of CPU per second of audio\n", r + 1, msPerSecond.back());
    }
    std::printf ("median: %.2f ms of CPU per second of audio (%.1f %% of one core)\n", median (msPerSecond),
                 median (msPerSecond) / 10.0);
    instance->releaseResources();
    return 0;
}
