#include "Limiter.h"

#include <algorithm>
#include <cmath>

namespace tovorender::deliver
{

namespace
{
constexpr int chunk = 1024;
constexpr double dbPerNeper = 8.685889638065035; // 20 / ln 10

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

TruePeakLimiter::TruePeakLimiter (int channels, double rate, double ceilingDbtp, double gainDb)
    : channelCount (std::clamp (channels, 1, maxChannels)),
      staticGain (static_cast<float> (std::pow (10.0, gainDb / 20.0))),
      // 0.005 dB under the ceiling: the gains and products are rounded to float.
      threshold (std::pow (10.0, (ceilingDbtp - 0.005) / 20.0)),
      // 3 ms: a ramp long enough not to be heard as a click on low notes.
      attack (std::max (1, static_cast<int> (std::lround (0.003 * rate)))),
      // A point reads the frames from reachBack before its interval to
      // reachAhead after: each of their gains, and every frame the attack's
      // average takes into them, must hold the point's requirement.
      window (attack + TruePeakInterpolator::reachBack + TruePeakInterpolator::reachAhead + 2 * flatMargin),
      delay (attack + TruePeakInterpolator::reachBack - 1 + flatMargin + TruePeakInterpolator::delay),
      sampleRate (rate),
      densityKeep (std::exp (-rateUpdateFrames / rate)), // a one-second average
      // A pause: the peaks of the last 20 ms or so 24 dB under the ceiling.
      levelDecay (1.0 - coefficient (0.02, rate)),
      quietLevel (threshold * 0.063),
      // At most 0.003 dB a frame: over the frames a point reads, the gain
      // then varies too little to reshape it by more than riseMargin.
      maxRise (0.003 / dbPerNeper),
      riseMargin (std::pow (10.0, -0.03 / 20.0)),
      logRiseMargin (std::log (riseMargin)),
      interpolator (channelCount, rate),
      peaks (chunk),
      queue (powerOfTwoAtLeast (static_cast<std::size_t> (window) + 1)),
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
    return deepest < 1.0 ? -20.0 * std::log10 (deepest) : 0.0;
}

// The release: in dB, so evenly from any depth; never above the window's
// minimum requirement. While that requirement is below 1 the gain, coming
// from below, stops a margin under it: a rising gain across a peak's frames
// would reshape the peak.
inline double TruePeakLimiter::envelope (double minimum, bool quiet) noexcept
{
    const bool engaged = minimum < 1.0;
    engagedFrames += engaged ? 1 : 0;
    if (--framesToRateUpdate <= 0)
        updateRelease();
    if (env == 1.0 && ! engaged)
        return 1.0;

    const auto logOf = [this] (double gain) {
        if (gain != loggedGain)
            loggedGain = gain, loggedLog = std::log (gain);
        return loggedLog;
    };
    double rise = env, logRise = logEnv;
    // Where the limiter works often, the gain holds through pauses (between
    // syllables): rising there would only raise the room tone.
    if (! (quiet && busy > 0.0))
    {
        // e^y for the tiny y of one frame's rise (at most maxRise), to within
        // 1e-11: the two forms of the envelope stay together.
        const double y = std::min (-logEnv * releaseRate, maxRise);
        logRise = logEnv + y;
        rise = env * (1.0 + y * (1.0 + 0.5 * y));
        if (logRise > -1e-6)
            rise = 1.0, logRise = 0.0;
    }
    if (engaged && rise > minimum * riseMargin)
    {
        const double cap = minimum * riseMargin;
        if (cap > env)
            rise = cap, logRise = logOf (minimum) + logRiseMargin;
        else
            rise = env, logRise = logEnv;
    }
    if (minimum < rise)
        rise = minimum, logRise = logOf (minimum);
    env = rise;
    logEnv = logRise;
    return env;
}

// How often a requirement was in the window, a one-second average taken
// every few frames (it moves slowly), and the release that follows from it:
// 30 ms after a lone transient; 500 ms once a requirement is there 15 % of
// the time or more (a syllable's or a beat's peaks hold it about that much),
// between the two from 2 %.
void TruePeakLimiter::updateRelease() noexcept
{
    const double fraction = static_cast<double> (engagedFrames) / static_cast<double> (rateUpdateFrames);
    density = density * densityKeep + fraction * (1.0 - densityKeep);
    engagedFrames = 0;
    framesToRateUpdate = rateUpdateFrames;

    constexpr double fastSeconds = 0.03, slowSeconds = 0.5, sparse = 0.02, dense = 0.15;
    busy = std::clamp ((density - sparse) / (dense - sparse), 0.0, 1.0);
    releaseRate = 1.0 / ((fastSeconds + (slowSeconds - fastSeconds) * busy) * sampleRate);
}

void TruePeakLimiter::process (const float* const* input, float* const* output, int frames)
{
    const double attackFrames = static_cast<double> (attack), perAttackFrame = 1.0 / attackFrames;
    const auto recentSize = static_cast<std::size_t> (attack);
    const auto queueMask = queue.size() - 1;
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

        // Frame i of the chunk into the delay line, and the frame leaving it
        // out, times the gain; returns the energy that left.
        const auto delayFrame = [&] (int i, float gainNow) noexcept
        {
            const std::size_t in = static_cast<std::size_t> (position) & lineMask;
            const std::size_t out = static_cast<std::size_t> (position - delay) & lineMask;
            float energy = 0.0f;
            for (int c = 0; c < channelCount; ++c)
            {
                float* ring = line[c].data();
                ring[in] = gained[c][i];
                const float y = ring[out] * gainNow;
                output[c][done + i] = y;
                energy += y * y;
            }
            return energy;
        };

        // Nothing held and no peak over the ceiling: the frames pass as they
        // are, with the same bookkeeping as below, frame by frame.
        const float loudest = *std::max_element (peaks.begin(), peaks.begin() + n);
        if (queueSize == 0 && env == 1.0 && recentBelowOne == 0 && static_cast<double> (loudest) <= threshold)
        {
            for (int i = 0; i < n; ++i, ++position)
            {
                level = std::max (static_cast<double> (peaks[static_cast<std::size_t> (i)]), level * levelDecay);
                if (--framesToRateUpdate <= 0)
                    updateRelease();
                outputEnergy += static_cast<double> (delayFrame (i, 1.0f));
            }
            recentAt = (recentAt + static_cast<std::size_t> (n)) % recentSize;
            done += n;
            continue;
        }

        for (int i = 0; i < n; ++i, ++position)
        {
            // The requirement of the interval starting at `t`.
            const std::int64_t t = position - TruePeakInterpolator::delay;
            const double peak = static_cast<double> (peaks[static_cast<std::size_t> (i)]);
            level = std::max (peak, level * levelDecay);
            if (peak > threshold)
            {
                const double required = threshold / peak;
                while (queueSize > 0 && queue[(queueFront + queueSize - 1) & queueMask].gain >= required)
                    --queueSize;
                queue[(queueFront + queueSize) & queueMask] = { required, t };
                ++queueSize;
            }
            while (queueSize > 0 && queue[queueFront].at <= t - window)
            {
                queueFront = (queueFront + 1) & queueMask;
                --queueSize;
            }
            const double minimum = queueSize > 0 ? queue[queueFront].gain : 1.0;

            // The attack: the envelope's average over `attack` frames, so
            // the gain ramps down before a requirement and holds it across.
            const double e = envelope (minimum, level < quietLevel);
            const double leaving = recent[recentAt];
            recent[recentAt] = e;
            recentAt = recentAt + 1 == recentSize ? 0 : recentAt + 1;
            recentBelowOne += (e < 1.0 ? 1 : 0) - (leaving < 1.0 ? 1 : 0);
            double g = 1.0;
            if (recentBelowOne == 0)
                recentSum = attackFrames; // exactly, whatever rounding the sum gathered
            else
            {
                recentSum += e - leaving;
                g = std::min (1.0, recentSum * perAttackFrame);
                ++limited;
                deepest = std::min (deepest, g);
            }

            const float energy = delayFrame (i, static_cast<float> (g));
            outputEnergy += static_cast<double> (energy);
            if (g < 1.0)
                limitedEnergy += static_cast<double> (energy);
        }
        done += n;
    }
}

} // namespace tovorender::deliver
