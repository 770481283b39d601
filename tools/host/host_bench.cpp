// tovo-host-bench: the CPU a host spends on one Tovo instance, measured
// through JUCE's VST3 hosting as a host would load the built bundle.
//
//   tovo-host-bench [--bundle <Tovo.vst3>] [--vs <other Tovo.vst3>] [--rate 48000] [--seconds 20]
//                   [--block 512] [--repeats 5]
//
// Feeds the given seconds of stereo music-like material at the given rate in
// blocks of the given size, timing each processBlock call with the thread's
// CPU clock, and prints milliseconds of CPU per second of audio for every
// repeat and their median. The bundle defaults to the one installed for the
// user. With --vs, a second bundle (another build) runs beside the first,
// the two taking turns block by block, and each repeat's ratio is printed:
// on a machine whose speed drifts, the ratios hold where the times alone do
// not (each instance's state then meets a cache the other has used, as in a
// session with many instances).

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

    const int otherAt = args.indexOf ("--vs");
    juce::Array<juce::File> bundles { bundle };
    if (otherAt >= 0)
        bundles.add (juce::File::getCurrentWorkingDirectory().getChildFile (args[otherAt + 1]));

    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    for (const auto& file : bundles)
    {
        juce::String error;
        auto instance = tovohost::load (file, rate, blockFrames, error);
        if (instance == nullptr)
        {
            std::fprintf (stderr, "could not load %s: %s\n", file.getFullPathName().toRawUTF8(), error.toRawUTF8());
            return 1;
        }
        instances.push_back (std::move (instance));
    }

    const juce::AudioBuffer<float> material = tovohost::makeMaterial (rate, seconds);
    const int frames = material.getNumSamples();
    juce::MidiBuffer midi;

    // One pass of the material through every instance, block by block, the
    // instances taking turns on each block (the first first on even blocks):
    // milliseconds of CPU per second of audio, for each.
    std::vector<juce::AudioBuffer<float>> blocks (instances.size(), juce::AudioBuffer<float> (2, blockFrames));
    auto pass = [&]
    {
        std::vector<double> cpu (instances.size(), 0.0);
        for (auto& instance : instances)
            instance->reset();
        for (int at = 0, index = 0; at < frames; at += blockFrames, ++index)
        {
            const int n = std::min (blockFrames, frames - at);
            for (size_t k = 0; k < instances.size(); ++k)
            {
                const size_t i = index % 2 == 0 ? k : instances.size() - 1 - k;
                auto& block = blocks[i];
                block.setSize (2, n, false, false, true);
                for (int ch = 0; ch < 2; ++ch)
                    block.copyFrom (ch, 0, material, ch, at, n);
                const double start = threadCpuSeconds();
                instances[i]->processBlock (block, midi);
                cpu[i] += threadCpuSeconds() - start;
            }
        }
        for (auto& c : cpu)
            c = 1000.0 * c / seconds;
        return cpu;
    };

    for (size_t i = 0; i < instances.size(); ++i)
        std::printf ("%s%s, %.0f s of %g kHz stereo in blocks of %d frames\n", i == 0 ? "" : "vs ",
                     bundles[(int) i].getFullPathName().toRawUTF8(), seconds, rate / 1000.0, blockFrames);
    std::vector<double> msPerSecond[2], ratios;
    for (int r = 0; r < repeats; ++r)
    {
        const std::vector<double> ms = pass();
        for (size_t i = 0; i < ms.size(); ++i)
            msPerSecond[i].push_back (ms[i]);
        if (ms.size() == 1)
        {
            std::printf ("repeat %d: %.2f ms of CPU per second of audio\n", r + 1, ms[0]);
        }
        else
        {
            ratios.push_back (ms[0] / ms[1]);
            std::printf ("repeat %d: %.2f against %.2f ms of CPU per second of audio, %.3f of it\n", r + 1, ms[0],
                         ms[1], ratios.back());
        }
    }
    std::printf ("median: %.2f ms of CPU per second of audio (%.1f %% of one core)\n", median (msPerSecond[0]),
                 median (msPerSecond[0]) / 10.0);
    if (! ratios.empty())
        std::printf ("against the other build: %.2f ms; this build costs %.3f of it (median of the repeats' ratios, %.2fx as fast)\n",
                     median (msPerSecond[1]), median (ratios), 1.0 / median (ratios));
    for (auto& instance : instances)
        instance->releaseResources();
    return 0;
}
