#include "Loudness.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tovorender::deliver
{

namespace
{
typedef double Pair __attribute__ ((vector_size (16)));

constexpr double lufsOffset = -0.691;
constexpr double absoluteGateLufs = -70.0;
constexpr double binWidthLu = 0.01;
// Up to +50 LUFS: float signals may go far past full scale. Louder blocks
// share the top bin, whose energy sum stays exact.
constexpr int binCount = 12000;

double lufsToEnergy (double lufs) noexcept
{
    return std::pow (10.0, (lufs - lufsOffset) / 10.0);
}

const double absoluteGateEnergy = lufsToEnergy (absoluteGateLufs);

double binFloorLufs (std::size_t bin) noexcept
{
    return absoluteGateLufs + binWidthLu * static_cast<double> (bin);
}

// The K-weighting of `frames` frames (the standard's shelf, then its
// high-pass) and the sum of its squares, per lane: double for mono, Pair for
// stereo. Two frames a step, the second one's output written in terms of the
// outputs before the first, so that each step waits only once on the last.
template <typename Lanes, typename Biquad, typename Load>
inline void kWeightedEnergy (const Biquad& shelf, const Biquad& highPass, Lanes (&h)[6], int frames, Load load,
                             Lanes& energy) noexcept
{
    Lanes x1 = h[0], x2 = h[1], y1 = h[2], y2 = h[3], z1 = h[4], z2 = h[5];
    Lanes sum {};
    const double shelfC = shelf.a1 * shelf.a1 - shelf.a2, shelfD = shelf.a1 * shelf.a2;
    const double highPassC = highPass.a1 * highPass.a1 - highPass.a2, highPassD = highPass.a1 * highPass.a2;
    int i = 0;
    for (; i + 2 <= frames; i += 2)
    {
        const Lanes xa = load (i), xb = load (i + 1);
        const Lanes ga = shelf.b0 * xa + shelf.b1 * x1 + shelf.b2 * x2;
        const Lanes gb = shelf.b0 * xb + shelf.b1 * xa + shelf.b2 * x1;
        const Lanes ya = (ga - shelf.a2 * y2) - shelf.a1 * y1;
        const Lanes yb = ((gb - shelf.a1 * ga) + shelfD * y2) + shelfC * y1;
        // The high-pass numerator is 1, -2, 1.
        const Lanes ha = ya - 2.0 * y1 + y2;
        const Lanes hb = yb - 2.0 * ya + y1;
        const Lanes za = (ha - highPass.a2 * z2) - highPass.a1 * z1;
        const Lanes zb = ((hb - highPass.a1 * ha) + highPassD * z2) + highPassC * z1;
        sum += za * za + zb * zb;
        x2 = xa, x1 = xb, y2 = ya, y1 = yb, z2 = za, z1 = zb;
    }
    if (i < frames)
    {
        const Lanes x = load (i);
        const Lanes y = (shelf.b0 * x + shelf.b1 * x1 + shelf.b2 * x2 - shelf.a2 * y2) - shelf.a1 * y1;
        const Lanes z = ((y - 2.0 * y1 + y2) - highPass.a2 * z2) - highPass.a1 * z1;
        sum += z * z;
        x2 = x1, x1 = x, y2 = y1, y1 = y, z2 = z1, z1 = z;
    }
    h[0] = x1, h[1] = x2, h[2] = y1, h[3] = y2, h[4] = z1, h[5] = z2;
    energy = sum;
}

double gainToDb (double gain) noexcept
{
    return gain > 0.0 ? 20.0 * std::log10 (gain) : -std::numeric_limits<double>::infinity();
}
} // namespace

double energyToLufs (double energy) noexcept
{
    return energy > 0.0 ? 10.0 * std::log10 (energy) + lufsOffset : -std::numeric_limits<double>::infinity();
}

//==============================================================================
GatedHistogram::GatedHistogram() : bins (binCount) {}

void GatedHistogram::add (double energy)
{
    if (! (energy >= absoluteGateEnergy))
        return;
    const double position = (energyToLufs (energy) - absoluteGateLufs) / binWidthLu;
    const auto bin = static_cast<std::size_t> (std::clamp (position, 0.0, static_cast<double> (binCount - 1)));
    bins[bin].count += 1;
    bins[bin].energy += energy;
    total += 1;
    energySum += energy;
}

std::size_t GatedHistogram::firstAtOrAbove (double relativeGateLu) const noexcept
{
    const double gateLufs = energyToLufs (energySum / static_cast<double> (total)) + relativeGateLu;
    const double gateEnergy = lufsToEnergy (gateLufs);
    for (std::size_t i = 0; i < bins.size(); ++i)
    {
        if (bins[i].count == 0)
            continue;
        // The bin the gate cuts goes by its mean: its blocks lie within one
        // bin width of the gate.
        if (binFloorLufs (i) >= gateLufs || bins[i].energy / static_cast<double> (bins[i].count) >= gateEnergy)
            return i;
    }
    return bins.size();
}

double GatedHistogram::gatedLoudness (double relativeGateLu) const noexcept
{
    if (total == 0)
        return -std::numeric_limits<double>::infinity();
    double energy = 0.0;
    std::int64_t count = 0;
    for (std::size_t i = firstAtOrAbove (relativeGateLu); i < bins.size(); ++i)
    {
        energy += bins[i].energy;
        count += bins[i].count;
    }
    return count > 0 ? energyToLufs (energy / static_cast<double> (count)) : -std::numeric_limits<double>::infinity();
}

double GatedHistogram::loudnessRange() const noexcept
{
    if (total == 0)
        return 0.0;
    constexpr double relativeGateLu = -20.0;
    const std::size_t first = firstAtOrAbove (relativeGateLu);
    std::int64_t count = 0;
    for (std::size_t i = first; i < bins.size(); ++i)
        count += bins[i].count;
    if (count == 0)
        return 0.0;

    // Nearest ranks, rounded as libebur128 rounds them.
    const auto rank = [count] (double fraction) {
        return static_cast<std::int64_t> (static_cast<double> (count - 1) * fraction + 0.5);
    };
    const auto loudnessAtRank = [&] (std::int64_t wanted) {
        std::int64_t below = 0;
        for (std::size_t i = first; i < bins.size(); ++i)
        {
            below += bins[i].count;
            if (below > wanted)
                return energyToLufs (bins[i].energy / static_cast<double> (bins[i].count));
        }
        return 0.0;
    };
    return loudnessAtRank (rank (0.95)) - loudnessAtRank (rank (0.10));
}

//==============================================================================
LoudnessAnalyser::LoudnessAnalyser (int channels, double sampleRate) : LoudnessAnalyser (channels, sampleRate, Options {})
{
}

LoudnessAnalyser::LoudnessAnalyser (int channels, double sampleRate, Options options)
    : channelCount (std::clamp (channels, 1, maxChannels)),
      rate (sampleRate),
      measureTruePeak (options.truePeak),
      rangeStep (std::max (1, options.rangeStep)),
      segmentFrames (static_cast<int> ((std::lround (sampleRate) + 5) / 10)),
      interpolator (channelCount, sampleRate)
{
    // The filters of ITU-R BS.1770-4, redrawn for this rate from the
    // analogue prototypes that give its 48 kHz coefficients.
    constexpr double pi = 3.14159265358979323846;
    {
        const double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
        const double k = std::tan (pi * f0 / sampleRate);
        const double vh = std::pow (10.0, gainDb / 20.0);
        const double vb = std::pow (vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        shelf = { (vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
                  2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };
    }
    {
        const double f0 = 38.13547087602444, q = 0.5003270373238773;
        const double k = std::tan (pi * f0 / sampleRate);
        const double a0 = 1.0 + k / q + k * k;
        highPass = { 1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };
    }
}

void LoudnessAnalyser::add (const float* const* input, int frames)
{
    if (frames <= 0)
        return;
    filter (input, frames);
    if (measureTruePeak)
        interpolator.channelPeaks (input, frames, truePeaks);
    frameCount += frames;
}

void LoudnessAnalyser::filter (const float* const* input, int frames)
{
    // Pieces of at most 10 ms, each ending at the latest with its segment:
    // short enough that a flushed state never reaches denormals within one.
    const int longest = std::max (1, segmentFrames / 10);
    for (int done = 0; done < frames;)
    {
        const int n = std::min ({ frames - done, segmentFrames - framesInSegment, longest });
        if (channelCount == 2)
        {
            Pair h[6];
            for (int k = 0; k < 6; ++k)
                h[k] = Pair { state[k][0], state[k][1] };
            const float* left = input[0] + done;
            const float* right = input[1] + done;
            Pair sum;
            kWeightedEnergy (shelf, highPass, h, n, [=] (int i) { return Pair { static_cast<double> (left[i]), static_cast<double> (right[i]) }; }, sum);
            for (int k = 0; k < 6; ++k)
                state[k][0] = h[k][0], state[k][1] = h[k][1];
            segmentEnergy += sum[0] + sum[1];
        }
        else
        {
            double h[6];
            for (int k = 0; k < 6; ++k)
                h[k] = state[k][0];
            const float* mono = input[0] + done;
            double sum;
            kWeightedEnergy (shelf, highPass, h, n, [=] (int i) { return static_cast<double> (mono[i]); }, sum);
            for (int k = 0; k < 6; ++k)
                state[k][0] = h[k];
            segmentEnergy += sum;
        }
        // A decaying tail would otherwise end in denormals, which are slow;
        // what is cut (below -400 dBFS) lies far under the absolute gate.
        for (auto& row : state)
            for (auto& value : row)
                value = std::abs (value) < 1e-20 ? 0.0 : value;

        done += n;
        framesInSegment += n;
        if (framesInSegment == segmentFrames)
            endSegment();
    }
}

void LoudnessAnalyser::endSegment()
{
    recentSegments[segments % shortTermSegments] = segmentEnergy;
    segmentEnergy = 0.0;
    framesInSegment = 0;
    ++segments;

    // The sum over the last `count` segments, divided by their frames.
    const auto windowEnergy = [this] (int count) {
        double sum = 0.0;
        for (int k = 1; k <= count; ++k)
            sum += recentSegments[(segments - k) % shortTermSegments];
        return sum / (static_cast<double> (count) * segmentFrames);
    };
    // Blocks of 400 ms overlapping by 75 %, and 3 s windows every 100 ms
    // (EBU Tech 3342 asks for at least 10 a second).
    if (segments >= momentarySegments)
    {
        const double energy = windowEnergy (momentarySegments);
        momentaryMax = std::max (momentaryMax, energy);
        blocks.add (energy);
    }
    if (segments >= shortTermSegments)
    {
        const double energy = windowEnergy (shortTermSegments);
        shortTermMax = std::max (shortTermMax, energy);
        if ((segments - shortTermSegments) % rangeStep == 0)
            shortTerms.add (energy);
    }
}

double LoudnessAnalyser::integratedLufs() const noexcept
{
    return blocks.gatedLoudness (-10.0);
}

double LoudnessAnalyser::truePeakDbtp() const noexcept
{
    if (! measureTruePeak)
        return std::numeric_limits<double>::quiet_NaN();
    float tail[maxChannels] {};
    interpolator.tailPeaks (tail);
    float peak = 0.0f;
    for (int c = 0; c < channelCount; ++c)
        peak = std::max ({ peak, truePeaks[c], tail[c] });
    return gainToDb (static_cast<double> (peak));
}

LoudnessSummary LoudnessAnalyser::summary() const
{
    return { integratedLufs(), energyToLufs (momentaryMax), energyToLufs (shortTermMax), shortTerms.loudnessRange(),
             truePeakDbtp(),   frameCount };
}

} // namespace tovorender::deliver
