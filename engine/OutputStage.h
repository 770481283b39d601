#pragma once

// The output stage for one frame: DC blocker, auto gain, output gain, mix,
// bypass and the meter values. Internal to engine/, inline: the frame path and
// the gain computer's chunk loop both run it.

#include "Conditioning.h"

#include <algorithm>

namespace vantrel::tovo
{

// Always inlined: the chunk loops (one for settled ramps, one for moving)
// carry its state in registers only where it is.
#if defined(__GNUC__) || defined(__clang__)
__attribute__ ((always_inline))
#endif
inline Frame Engine::finish (OutputState& o, double reductionDb, const double input[2], const RampValues& c,
                             const double dry[2], const double section[2]) noexcept
{
    // DC blocker on each section output.
    double wet[2];
    for (int i = 0; i < 2; ++i)
    {
        const double out = stage::flush ((dcPole + 1.0) * (section[i] - o.dcIn[i]) * 0.5 + dcPole * o.dcOut[i]);
        o.dcIn[i] = section[i];
        o.dcOut[i] = out;
        wet[i] = out;
    }

    // 12. Output stage. Level measurement runs whether Auto Gain is on or not.
    const double pd = (dry[0] * dry[0] + dry[1] * dry[1]) / 2.0;
    const double pw = (wet[0] * wet[0] + wet[1] * wet[1]) / 2.0;
    o.dryPower = stage::flush ((o.dryPower - pd) * powerPole + pd);
    o.wetPower = stage::flush ((o.wetPower - pw) * powerPole + pw);

    // Frozen in near-silence rather than driven to an extreme.
    if (o.dryPower > 1e-6 && o.wetPower > 1e-10)
    {
        const double d = stage::clampTo (0.5 * math::decibelsAbove<math::Rounded> (o.dryPower / o.wetPower, 0.0), -24.0, 24.0);
        o.autoGainDb = stage::flush ((o.autoGainDb - d) * autoGainPole + d);
    }

    const double wetShare = c.mix * (1.0 - c.bypass);
    const double manualDb = c.outDb * (1.0 - c.autoGain);
    if (manualDb != o.manualDb)
    {
        o.manualDb = manualDb;
        o.manualGain = dbToGain (manualDb);
    }
    const double automaticDb = o.autoGainDb * c.autoGain;
    if (automaticDb != o.automaticDb)
    {
        o.automaticDb = automaticDb;
        o.automaticGain = dbToGain (automaticDb);
    }
    const double manual = o.manualGain;
    const double automatic = o.automaticGain;

    Frame result;
    result.left = dry[0] + wetShare * (wet[0] * automatic * manual - dry[0]);
    result.right = dry[1] + wetShare * (wet[1] * automatic * manual - dry[1]);

    o.meterReduction = reductionDb;
    o.meterInput = std::max (o.meterInput * meterFall, std::max (std::abs (input[0]), std::abs (input[1])));
    o.meterOutput = std::max (o.meterOutput * meterFall, std::max (std::abs (result.left), std::abs (result.right)));

    return result;
}

} // namespace vantrel::tovo
