#include "Limiter.h"

#include <algorithm>
#include <cmath>

namespace tovorender::deliver
{

namespace
{
constexpr int chunk = 1024;

// Frames either side of a point whose gain stays flat beyond what the
// interpolator reads, so a peak is scaled, not reshaped.
constexpr int flatMargin = 2;

double coefficient (double seconds, double sampleRate)
{
    return 1.0 - std::exp (-1.0 / (seconds * sampleRate));
}

std::size_t powerOfTwoAtLeast (std::size_t n)
{
    std::size_t size = 1;
    while (size < n)
        size *= 2;
    return size;
}
} // namespace

TruePeakLimiter::TruePeakLimiter (int channels, double sampleRate, double ceilingDbtp, double gainDb)
    : channelCount (std::clamp (channels, 1, maxChannels)),
      staticGain (static_cast<float> (std::pow (10.0, gainDb / 20.0))),
      // 0.005 dB under the ceiling: the gains and products are rounded to float.
      threshold (std::pow (10.0, (ceilingDbtp - 0.005) / 20.0)),
      // 3 ms: a ramp long enough not to be heard as a click on low notes.
      attack (std::max (1, static_cast<int> (std::lround (0.003 * sampleRate)))),
      // A point's value reads the frames 5 back and 6 ahead of its interval;
      // every frame the attack's average takes in must hold its requirement.
      window (attack + TruePeakInterpolator::taps - 1 + 2 * flatMargin),
      delay (attack + TruePeakInterpolator::delay + 4 + flatMargin),
      fastRelease (coefficient (0.05, sampleRate)),
      slowRelease (coefficient (1.5, sampleRate)),
      averaging (coefficient (1.0, sampleRate)),
      // At most 0.003 dB a frame: over the twelve frames a point reads, the
      // gain then varies too little to reshape it by more than riseMargin.
      maxRise (std::pow (10.0, 0.003 / 20.0)),
      riseMargin (std::pow (10.0, -0.03 / 20.0)),
      interpolator (channelCount),
      peaks (chunk),
      queue (static_cast<std::size_t> (window) + 1),
      recent (static_cast<std::size_t> (attack), 1.0),
      recentSum (static_cast<double> (attack))
{
    const std::size_t lineSize = powerOfTwoAtLeast (static_cast<std::size_t> (delay) + 1);
    lineMask = lineSize - 1;
    for (int c = 0; c < channelCount; ++c)
    {
        scratch[c].assign (chunk, 0.0f);
        line[c].assign (lineSize, 0.0f);
    }
}

double TruePeakLimiter::deepestReductionDb() const noexcept
{
    return -20.0 * std::log10 (deepest);
}

// The release, never above the window's minimum requirement. While that
// requirement is below 1 the gain, coming from below, stops a margin under
// it: a rising gain across a peak's frames would reshape the peak.
double TruePeakLimiter::envelope (double windowMinimum) noexcept
{
    if (env == 1.0 && windowMinimum == 1.0)
    {
        average += (1.0 - average) * averaging;
        return 1.0;
    }
    double rise = env < average ? env + (average - env) * fastRelease : env + (1.0 - env) * slowRelease;
    rise = std::min (rise, env * maxRise);
    if (rise > 1.0 - 1e-6)
        rise = 1.0;
    if (windowMinimum < 1.0 && rise > windowMinimum * riseMargin)
        rise = std::max (env, windowMinimum * riseMargin);
    env = std::min (windowMinimum, rise);
    average += (env - average) * averaging;
    return env;
}

void TruePeakLimiter::process (const float* const* input, float* const* output, int frames)
{
    const double attackFrames = static_cast<double> (attack);
    const auto recentSize = static_cast<std::size_t> (attack);
    const auto queueCapacity = queue.size();
    for (int done = 0; done < frames;)
    {
        const int n = std::min (chunk, frames - done);
        const float* gained[maxChannels] {};
        for (int c = 0; c < channelCount; ++c)
        {
            float* z = scratch[c].data();
            const float* x = input[c] + done;
            for (int i = 0; i < n; ++i)
                z[i] = x[i] * staticGain;
            gained[c] = z;
        }
        interpolator.intervalPeaks (gained, n, peaks.data());

        for (int i = 0; i < n; ++i, ++position)
        {
            // The requirement of the interval starting at `t`.
            const std::int64_t t = position - TruePeakInterpolator::delay;
            const double peak = static_cast<double> (peaks[static_cast<std::size_t> (i)]);
            if (peak > threshold)
            {
                const double required = threshold / peak;
                while (queueSize > 0 && queue[(queueFront + queueSize - 1) % queueCapacity].gain >= required)
                    --queueSize;
                queue[(queueFront + queueSize) % queueCapacity] = { required, t };
                ++queueSize;
            }
            while (queueSize > 0 && queue[queueFront].at <= t - window)
            {
                queueFront = (queueFront + 1) % queueCapacity;
                --queueSize;
            }
            const double windowMinimum = queueSize > 0 ? queue[queueFront].gain : 1.0;

            // The attack: the envelope's average over `attack` frames, so
            // the gain ramps down before a requirement and holds it across.
            const double e = envelope (windowMinimum);
            const double leaving = recent[recentAt];
            recent[recentAt] = e;
            recentAt = recentAt + 1 == recentSize ? 0 : recentAt + 1;
            recentBelowOne += (e < 1.0 ? 1 : 0) - (leaving < 1.0 ? 1 : 0);
            double g = 1.0;
            if (recentBelowOne == 0)
                recentSum = attackFrames;
            else
            {
                recentSum += e - leaving;
                g = std::min (1.0, recentSum / attackFrames);
            }
            if (g < 1.0)
            {
                ++limited;
                deepest = std::min (deepest, g);
            }

            const float gainNow = static_cast<float> (g);
            const std::size_t in = static_cast<std::size_t> (position) & lineMask;
            const std::size_t out = static_cast<std::size_t> (position - delay) & lineMask;
            for (int c = 0; c < channelCount; ++c)
            {
                float* ring = line[c].data();
                ring[in] = gained[c][i];
                output[c][done + i] = ring[out] * gainNow;
            }
        }
        done += n;
    }
}

} // namespace tovorender::deliver
