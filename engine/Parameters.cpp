// Ramps and preparation: the parameter record, its ramps, the constructor,
// prepare (rate and time constants), reset and setParameters.

#include "Conditioning.h"
#include "Isa.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <type_traits>

namespace vantrel::tovo
{

// A plain value: a copy taken mid-stream continues exactly like the original.
static_assert (std::is_trivially_copyable_v<Engine>);

using stage::clampTo;

namespace
{
inline double repair (double v, double lo, double hi, double fallback) noexcept
{
    return std::isfinite (v) ? clampTo (v, lo, hi) : fallback;
}

inline double onePole (double seconds, double fs) noexcept { return std::exp (-1.0 / (seconds * fs)); }

constexpr double unset = std::numeric_limits<double>::quiet_NaN();
} // namespace

//==============================================================================
void Engine::Ramp::snap (double value) noexcept
{
    current = target = value;
    step = 0.0;
    remaining = 0;
}

void Engine::Ramp::set (double newTarget, int frames) noexcept
{
    if (newTarget == target)
        return;

    target = newTarget;
    remaining = std::max (frames, 1);
    step = (target - current) / remaining;
}

//==============================================================================
Engine::Engine() noexcept
{
    std::memset (channels, 0, sizeof (channels));
    std::memset (taps, 0, sizeof (taps));
    std::fill (std::begin (gainDelay), std::end (gainDelay), 0.0);
    // Kernels read a few lanes past the frames they produce: keep those defined.
    std::memset (&scratch, 0, sizeof (scratch));
    prepare (48000.0, Parameters {});
}

Parameters Engine::sanitize (const Parameters& p) noexcept
{
    const Parameters d;
    Parameters s = p;
    s.inputDb = repair (p.inputDb, -18.0, 18.0, d.inputDb);
    s.peakReduction = repair (p.peakReduction, 0.0, 100.0, d.peakReduction);
    s.outputDb = repair (p.outputDb, -24.0, 18.0, d.outputDb);
    s.character = repair (p.character, 0.0, 100.0, d.character);
    s.mix = repair (p.mix, 0.0, 100.0, d.mix);
    s.sidechainHz = repair (p.sidechainHz, 20.0, 180.0, d.sidechainHz);
    return s;
}

void Engine::prepare (double newSampleRate, const Parameters& p) noexcept
{
    sampleRate = std::isfinite (newSampleRate) ? clampTo (newSampleRate, 8000.0, 384000.0) : 48000.0;
    rampLength = static_cast<std::int32_t> (std::lround (0.02 * sampleRate));

    const double fs = sampleRate;
    colorPole = std::exp (-1005.3096491487338 / (4.0 * fs));
    lowPass.keep[0] = colorPole;
    for (int power = 1; power < 4; ++power)
        lowPass.keep[power] = lowPass.keep[power - 1] * colorPole;
    lowPass.take = 1.0 - colorPole;
    dcPole = std::exp (-25.132741228718345 / fs);
    meterFall = onePole (0.3, fs);
    powerPole = onePole (0.4, fs);
    autoGainPole = onePole (2.0, fs);
    // The envelope's and the gain cell's one-pole steps; the cell's carry their
    // stage's weight in the reduction.
    auto step = [fs] (double seconds, double weight) noexcept
    {
        const double keep = onePole (seconds, fs);
        return OnePole { keep, 1.0 - keep, weight * keep, weight * (1.0 - keep) };
    };
    envelopeUp = step (0.0015, 1.0);
    envelopeDown = step (0.018, 1.0);
    fastUp = step (0.008, 0.78);
    fastDown = step (0.06, 0.78);
    slowUp = step (0.08, 0.17);
    slowDown = step (1.2, 0.17);
    memoryUp = step (0.6, 0.05);
    memoryDown = step (4.0, 0.05);

    // The instruction set is chosen here, away from the audio thread.
    blockKernels = &isa::kernels (isa::active());

    designFilter();
    setParameters (p);
    reset();
}

void Engine::reset() noexcept
{
    std::memset (channels, 0, sizeof (channels));
    historiesInBlocks = false;

    gainState = GainState {};
    output = OutputState {};

    std::fill (std::begin (gainDelay), std::end (gainDelay), 1.0);
    gainDelayIndex = 0;

    for (Ramp* r : { &inputRamp, &reductionRamp, &outputRamp, &characterRamp, &mixRamp,
                     &sidechainRamp, &ratioRamp, &bypassRamp, &autoGainRamp })
        r->snap (r->target);

    derived = { unset, 0.0, unset, 0.0, unset, 0.0 };
}

void Engine::setParameters (const Parameters& p) noexcept
{
    const Parameters s = sanitize (p);
    params = s;

    inputRamp.set (s.inputDb, rampLength);
    reductionRamp.set (s.peakReduction, rampLength);
    outputRamp.set (s.outputDb, rampLength);
    characterRamp.set (s.character * 0.01, rampLength);
    mixRamp.set (s.mix * 0.01, rampLength);
    sidechainRamp.set (s.sidechainHz, rampLength);
    ratioRamp.set (s.limit ? 10.0 : 3.5, rampLength);
    bypassRamp.set (s.bypass ? 1.0 : 0.0, rampLength);
    autoGainRamp.set (s.autoGain ? 1.0 : 0.0, rampLength);
}

} // namespace vantrel::tovo
