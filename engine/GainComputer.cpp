// The frame path: the gain computer (input guard, ramps, detector, envelope,
// static curve, gain cell and gain delay) and the whole frame around it.

#include "Conditioning.h"

#include <algorithm>

namespace vantrel::tovo
{

using stage::clampTo;
using stage::flush;

Engine::FrameControl Engine::control (double left, double right) noexcept
{
    FrameControl c = controlFront (left, right);
    c.gain = gainComputer (c.detected, c.reduction, c.ratio);
    return c;
}

Engine::FrameControl Engine::controlFront (double left, double right) noexcept
{
    FrameControl c;

    // 1. Input guard.
    const double xL = stage::finiteInput (left);
    const double xR = stage::finiteInput (right);
    c.xL = xL;
    c.xR = xR;

    // 2. Ramps, in a fixed order.
    const double inDb = inputRamp.next();
    c.reduction = reductionRamp.next();
    c.outDb = outputRamp.next();
    const double ch = characterRamp.next();
    c.mix = mixRamp.next();
    const double hpf = sidechainRamp.next();
    c.ratio = ratioRamp.next();
    c.bypass = bypassRamp.next();
    c.autoGain = autoGainRamp.next();

    // 3. Per-frame values; each is recomputed only when its ramp has moved.
    if (inDb != derived.inDb)
    {
        derived.inDb = inDb;
        derived.inGain = dbToGain (inDb);
    }
    if (hpf != derived.hpf)
    {
        derived.hpf = hpf;
        derived.hpfPole = std::exp (-stage::twoPi * hpf / sampleRate);
    }
    const double inGain = derived.inGain;
    const double a = derived.hpfPole;

    // 4. Detector: first-order high-pass of each channel. The feedback gain
    // (never negative) scales both, so the larger before scaling is the larger after.
    const double gainedL = xL * inGain;
    const double gainedR = xR * inGain;
    c.gainedL = gainedL;
    c.gainedR = gainedR;
    {
        Channel& cl = channels[0];
        cl.sidechainLow = flush (a * cl.sidechainLow + (1.0 - a) * gainedL);
        Channel& cr = channels[1];
        cr.sidechainLow = flush (a * cr.sidechainLow + (1.0 - a) * gainedR);
        c.detected = std::max (std::abs (gainedL - cl.sidechainLow), std::abs (gainedR - cr.sidechainLow));
    }

    // 10. Colour constants.
    if (ch != derived.character)
    {
        derived.character = ch;
        colourConstants (ch, derived.colorOffset, derived.colorScale);
    }
    c.amount = ch;
    c.offset = derived.colorOffset;
    c.scale = derived.colorScale;
    return c;
}

double Engine::gainComputer (double detected, double pr, double ratio) noexcept
{
    // 4. The detector sees the signal through the present reduction.
    const double det = detected * feedbackGain;

    // 5. Envelope.
    {
        const double k = det > envelope ? envelopeAttack : envelopeRelease;
        envelope = flush ((envelope - det) * k + det);
    }

    // 6. Static curve.
    const double level = 20.0 * std::log10 (std::max (envelope, 1e-12));
    const double threshold = -6.0 - 0.48 * pr;
    const double knee = stage::softPositive (level - threshold, 12.0);
    const double fade = std::min (pr / 5.0, 1.0);
    const double target = std::min ((ratio - 1.0) * knee, 48.0) * fade;

    // 7. Gain cell: three stages with their own attack and release.
    cellFast = flush ((cellFast - target) * (cellFast < target ? fastAttack : fastRelease) + target);
    cellSlow = flush ((cellSlow - target) * (cellSlow < target ? slowAttack : slowRelease) + target);
    cellMemory = flush ((cellMemory - target) * (target > cellMemory ? memoryRise : memoryFall) + target);

    // 8. Reduction.
    const double r = clampTo (0.78 * cellFast + 0.17 * cellSlow + 0.05 * cellMemory, 0.0, 48.0);
    reductionDb = r * fade;

    // 9. Gain delay: the 4x signal lags the detector by 56 frames.
    const double gain = gainDelay[gainDelayIndex];
    feedbackGain = dbToGain (-reductionDb);
    gainDelay[gainDelayIndex] = feedbackGain;
    gainDelayIndex = gainDelayIndex == gainDelayLength - 1 ? 0 : gainDelayIndex + 1;
    return gain;
}

void Engine::colourConstants (double amount, double& offset, double& scale) noexcept
{
    const double g = 0.16 * amount;
    // As the output stage computes q / sqrt (q * q + 1), so that it passes 0 exactly.
    offset = block::softClip (g);
    scale = std::pow (1.0 + g * g, 1.5) / (1.6 * amount + 0.45);
}

Frame Engine::processFrame (double left, double right) noexcept
{
    storeBlockHistories();
    const FrameControl c = control (left, right);

    // 11. Dry delay and the oversampled wet path, per channel.
    double dry[2], section[2];
    const double guarded[2] = { c.xL, c.xR };
    const double gained[2] = { c.gainedL, c.gainedR };
    for (int i = 0; i < 2; ++i)
    {
        Channel& ch = channels[i];
        dry[i] = delayDry (ch, guarded[i]);
        section[i] = runSection (ch, gained[i], [&] (const double phases[4], double shaped[4]) noexcept
                                 { block::shapeFrame (phases, ch.colorLow, lowPass, c.gain, c.amount, c.offset, c.scale, shaped); });
    }
    return finish (c, dry, section);
}

} // namespace vantrel::tovo
