// Signal conditioning around the 4x section: the input guard, the knee and
// the two colour stages (their formulas are inline in Stages.h, where the
// frame and block loops read them).

#include "Stages.h"

namespace vantrel::tovo
{

double Engine::finiteInput (double x) noexcept { return stage::finiteInput (x); }

double Engine::softPositive (double x, double width) noexcept { return stage::softPositive (x, width); }

double Engine::colorInput (Channel& channel, double x, double amount) const noexcept
{
    return stage::colorInput (channel.colorLow, colorPole, x, amount);
}

double Engine::colorOutput (double x, double amount, double offset, double scale) noexcept
{
    return stage::colorOutput (x, amount, offset, scale);
}

} // namespace vantrel::tovo
