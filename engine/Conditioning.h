#pragma once

// Signal conditioning, internal to engine/: the input guard, the knee, the
// dry delay and one frame of the 4x section, with the numeric helpers every
// stage uses (the colour stages are the kernels' shapeFrame). Inline, so that the frame and block loops
// compile them in, whichever stage's file the loop lives in.

#include "ChainMath.h"
#include "Engine.h"

#include <cmath>

namespace vantrel::tovo
{
namespace stage
{
constexpr double ln10Over20 = 0.11512925464970228;
constexpr double twoPi = 6.283185307179586;
constexpr double pi = 3.141592653589793;

// Keeps the branch it stands in a branch. A recurrence waits on a select (a
// compare and a blend, 5 to 7 cycles a step) but not on a branch the
// processor predicts; compilers would make some branches selects but for the
// empty asm statement, which they cannot run ahead.
inline void keepBranch() noexcept
{
#if defined(__GNUC__) || defined(__clang__)
    asm volatile ("");
#endif
}

// One of two, chosen by a branch: the processor predicts it and runs on,
// where a select would put the comparison on the chain waiting for the choice.
template <typename T>
inline const T& pick (bool first, const T& a, const T& b) noexcept
{
    if (first)
    {
        keepBranch();
        return a;
    }
    return b;
}

// Recursive states below this are stored as exact zeros: silence decays to
// true zeros and no denormal arithmetic arises. Seldom true: a branch.
inline double flush (double v) noexcept
{
    if (std::abs (v) < 1e-24)
    {
        keepBranch();
        return 0.0;
    }
    return v;
}

inline double clampTo (double v, double lo, double hi) noexcept { return v < lo ? lo : (v > hi ? hi : v); }

inline double finiteInput (double x) noexcept
{
    return std::isfinite (x) ? clampTo (x, -128.0, 128.0) : 0.0;
}

inline double softPositive (double x, double width) noexcept
{
    const double half = width * 0.5;
    if (x <= -half)
        return 0.0;
    if (x >= half)
        return x;
    return (x + half) * (x + half) / (2.0 * width);
}

} // namespace stage

inline double Engine::dbToGain (double dB) noexcept { return math::exp<math::Rounded> (dB * stage::ln10Over20); }

inline double Engine::delayDry (Channel& c, double x) noexcept
{
    const double dry = c.dryDelay[c.dryIndex];
    c.dryDelay[c.dryIndex] = x;
    c.dryIndex = c.dryIndex == latency - 1 ? 0 : c.dryIndex + 1;
    return dry;
}

template <typename Process>
double Engine::runSection (Channel& c, double x, Process&& process) noexcept
{
    c.upHistory[c.upIndex] = x;
    c.upHistory[c.upIndex + upLength] = x;

    // The doubled rings hold each filter's window as one run, oldest first.
    double phases[4], shaped[4];
    block::interpolateFrame (c.upHistory + c.upIndex + 1, folded, phases);
    process (phases, shaped);

    auto write = [&c] (double s) noexcept
    {
        c.downHistory[c.downIndex] = s;
        c.downHistory[c.downIndex + tapCount] = s;
    };

    write (shaped[0]);

    const double y = block::decimateFrame (c.downHistory + c.downIndex + 1, folded);

    for (int p = 1; p < 4; ++p)
    {
        c.downIndex = c.downIndex == tapCount - 1 ? 0 : c.downIndex + 1;
        write (shaped[p]);
    }

    c.upIndex = c.upIndex == upLength - 1 ? 0 : c.upIndex + 1;
    c.downIndex = c.downIndex == tapCount - 1 ? 0 : c.downIndex + 1;
    return y;
}

} // namespace vantrel::tovo
