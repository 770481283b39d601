// The output stage: DC blocker, auto gain, output gain, mix, bypass and the
// meter values.

#include "Conditioning.h"

#include <algorithm>

namespace vantrel::tovo
{

using stage::flush;

inline Frame Engine::finish (OutputState& o, const Detected& in, const RampValues& c, const double dry[2],
                             const double section[2]) noexcept
{
    // DC blocker on each section output.
    double wet[2];
    for (int i = 0; i < 2; ++i)
    {
        const double out = flush ((dcPole + 1.0) * (section[i] - o.dcIn[i]) * 0.5 + dcPole * o.dcOut[i]);
        o.dcIn[i] = section[i];
        o.dcOut[i] = out;
        wet[i] = out;
    }

    // 12. Output stage. Level measurement runs whether Auto Gain is on or not.
    const double pd = (dry[0] * dry[0] + dry[1] * dry[1]) / 2.0;
    const double pw = (wet[0] * wet[0] + wet[1] * wet[1]) / 2.0;
    o.dryPower = flush ((o.dryPower - pd) * powerPole + pd);
    o.wetPower = flush ((o.wetPower - pw) * powerPole + pw);

    // Frozen in near-silence rather than driven to an extreme.
    if (o.dryPower > 1e-6 && o.wetPower > 1e-10)
    {
        const double d = stage::clampTo (10.0 * math::log10 (o.dryPower / o.wetPower), -24.0, 24.0);
        o.autoGainDb = flush ((o.autoGainDb - d) * autoGainPole + d);
    }

    const double wetShare = c.mix * (1.0 - c.bypass);
    const double manualDb = c.outDb * (1.0 - c.autoGain);
    if (manualDb != derived.outDb)
    {
        derived.outDb = manualDb;
        derived.manualGain = dbToGain (manualDb);
    }
    const double automaticDb = o.autoGainDb * c.autoGain;
    if (automaticDb != derived.autoDb)
    {
        derived.autoDb = automaticDb;
        derived.autoGain = dbToGain (automaticDb);
    }
    const double manual = derived.manualGain;
    const double automatic = derived.autoGain;

    Frame result;
    result.left = dry[0] + wetShare * (wet[0] * automatic * manual - dry[0]);
    result.right = dry[1] + wetShare * (wet[1] * automatic * manual - dry[1]);

    o.meterReduction = gainState.reductionDb;
    o.meterInput = std::max (o.meterInput * meterFall, std::max (std::abs (in.xL), std::abs (in.xR)));
    o.meterOutput = std::max (o.meterOutput * meterFall, std::max (std::abs (result.left), std::abs (result.right)));

    return result;
}

Frame Engine::finishFrame (const Detected& in, const RampValues& ramps, const double dry[2],
                           const double section[2]) noexcept
{
    return finish (output, in, ramps, dry, section);
}

// The chunk's output stage, its state carried in registers from frame to frame.
void Engine::finishChunk (double* outLeft, double* outRight, int frames) noexcept
{
    const Scratch& s = scratch;
    OutputState o = output;
    for (int t = 0; t < frames; ++t)
    {
        const double dry[2] = { s.dry[0][t], s.dry[1][t] };
        const double section[2] = { s.section[0][t], s.section[1][t] };
        const Frame f = finish (o, s.detected[t], s.ramps[s.rampsSettled ? 0 : t], dry, section);
        outLeft[t] = f.left;
        if (outRight != nullptr)
            outRight[t] = f.right;
    }
    output = o;
}

} // namespace vantrel::tovo
