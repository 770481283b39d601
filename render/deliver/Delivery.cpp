#include "Delivery.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace tovorender::deliver
{

std::optional<Target> namedTarget (std::string_view name)
{
    const struct
    {
        std::string_view name;
        Target target;
    } named[] = {
        { "podcast", { -16.0, -1.0 } },
        { "ebu", { -23.0, -1.0 } },  // EBU R128
        { "atsc", { -24.0, -2.0 } }, // ATSC A/85
        { "streaming", { -14.0, -1.0 } },
    };
    for (const auto& n : named)
        if (n.name.size() == name.size()
            && std::equal (name.begin(), name.end(), n.name.begin(),
                           [] (char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; }))
            return n.target;
    return std::nullopt;
}

//==============================================================================
DeliveryPass::DeliveryPass (int channels, double sampleRate, Target target, double gainDb, LoudnessAnalyser::Options measure)
    : limiter (channels, sampleRate, target.truePeakDbtp, gainDb), meter (channels, sampleRate, measure)
{
}

int DeliveryPass::process (const float* const* input, float* const* output, int frames)
{
    if (frames <= 0)
        return 0;
    limiter.process (input, output, frames);
    framesIn += frames;
    // The limiter's first frames are its delay, not signal.
    const auto skip = static_cast<int> (std::clamp<std::int64_t> (latencyFrames() - (framesIn - frames), 0, frames));
    const int kept = frames - skip;
    const int channels = meter.channels();
    if (skip > 0)
        for (int c = 0; c < channels; ++c)
            std::memmove (output[c], output[c] + skip, static_cast<std::size_t> (kept) * sizeof (float));
    meter.add (output, kept);
    return kept;
}

int DeliveryPass::finish (float* const* output)
{
    // As many frames of silence as the delay bring out exactly the frames
    // still owed: after them, as many have come out as went in.
    const int latency = latencyFrames();
    std::vector<float> silence (static_cast<std::size_t> (latency), 0.0f);
    const float* zeros[maxChannels] = { silence.data(), silence.data() };
    return process (zeros, output, latency);
}

//==============================================================================
std::optional<double> GainSearch::staticGainDb (Target target, double integratedLufs)
{
    if (! std::isfinite (integratedLufs))
        return std::nullopt;
    return target.loudnessLufs - integratedLufs;
}

GainSearch::GainSearch (Target wanted, const LoudnessSummary& processed)
    : target (wanted), firstGainDb (staticGainDb (wanted, processed.integratedLufs))
{
    nextGainDb = firstGainDb.value_or (0.0);
}

GainSearch::Verdict GainSearch::settle (const LoudnessSummary& output, double limitedShare)
{
    ++passCount;
    const double gain = nextGainDb;
    if (! measurable() || ! std::isfinite (output.integratedLufs))
    {
        lastMissLu = measurable() ? -std::numeric_limits<double>::infinity() : 0.0;
        return Verdict::keep;
    }
    const double miss = output.integratedLufs - target.loudnessLufs;
    lastMissLu = miss;
    if (passCount == 1 || std::abs (miss) < std::abs (bestMissLu))
    {
        bestGainDb = gain;
        bestMissLu = miss;
    }
    if (std::abs (miss) <= loudnessToleranceLu || rerunningBest)
        return Verdict::keep;

    // A few passes at most; then the best of them again, unless this was it.
    constexpr int mostPasses = 5;
    if (passCount >= mostPasses)
    {
        if (bestGainDb == gain)
            return Verdict::keep;
        rerunningBest = true;
        nextGainDb = bestGainDb;
        return Verdict::again;
    }

    // The limiter only ever takes loudness away, so the loudness rises by
    // at most the gain: the slope lies between 0 and 1. Measured between the
    // last two passes. Before that, from the share of the output the limiter
    // held down: on speech- and music-like material with 3 to 15 dB of
    // limiting the loudness rose by 1 - 0.4 x that share per dB, within 0.1.
    // Kept from vanishing where the limiter takes nearly all of any gain.
    double slope = 1.0 - 0.4 * limitedShare;
    if (passCount > 1 && gain != previousGainDb)
        slope = (output.integratedLufs - previousLufs) / (gain - previousGainDb);
    slope = std::clamp (slope, 0.1, 1.0);
    previousGainDb = gain;
    previousLufs = output.integratedLufs;
    nextGainDb = gain - std::clamp (miss / slope, -20.0, 20.0);
    return Verdict::again;
}

} // namespace tovorender::deliver
