// The ramps, the detector and the gain computer (envelope, static curve, gain
// cell and gain delay): the whole frame on the frame path, and the frame-serial
// steps of a chunk on the block path.

#include "Conditioning.h"
#include "OutputStage.h"

#include <algorithm>
#include <initializer_list>

namespace vantrel::tovo
{

using stage::clampTo;
using stage::flush;

bool Engine::rampsSettled() const noexcept
{
    for (const Ramp* r : { &inputRamp, &reductionRamp, &outputRamp, &characterRamp, &mixRamp,
                           &sidechainRamp, &ratioRamp, &bypassRamp, &autoGainRamp })
        if (r->remaining > 0)
            return false;
    return true;
}

Engine::RampValues Engine::advanceRamps() noexcept
{
    RampValues v;

    // 2. Ramps, in a fixed order.
    const double inDb = inputRamp.next();
    const double pr = reductionRamp.next();
    v.outDb = outputRamp.next();
    const double ch = characterRamp.next();
    v.mix = mixRamp.next();
    const double hpf = sidechainRamp.next();
    const double ratio = ratioRamp.next();
    v.bypass = bypassRamp.next();
    v.autoGain = autoGainRamp.next();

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
    v.inGain = derived.inGain;
    v.hpfPole = derived.hpfPole;

    // 6. The static curve's settings.
    v.curve.threshold = -6.0 - 0.48 * pr;
    v.curve.fade = std::min (pr / 5.0, 1.0);
    v.curve.slope = ratio - 1.0;

    // 10. Colour constants.
    if (ch != derived.character)
    {
        derived.character = ch;
        derived.colorScale = colourScale (ch);
    }
    v.amount = ch;
    v.scale = derived.colorScale;
    return v;
}

inline Engine::Detected Engine::detect (double left, double right, const RampValues& ramps) noexcept
{
    Detected d;

    // 1. Input guard.
    d.xL = stage::finiteInput (left);
    d.xR = stage::finiteInput (right);

    // 4. Detector: first-order high-pass of each channel. The feedback gain
    // (never negative) scales both, so the larger before scaling is the larger after.
    const double a = ramps.hpfPole;
    d.gainedL = d.xL * ramps.inGain;
    d.gainedR = d.xR * ramps.inGain;
    Channel& cl = channels[0];
    cl.sidechainLow = flush (a * cl.sidechainLow + (1.0 - a) * d.gainedL);
    Channel& cr = channels[1];
    cr.sidechainLow = flush (a * cr.sidechainLow + (1.0 - a) * d.gainedR);
    d.peak = std::max (std::abs (d.gainedL - cl.sidechainLow), std::abs (d.gainedR - cr.sidechainLow));
    return d;
}

// The feedback gain stays in a register on its way to the next frame.
inline void Engine::gainComputer (GainState& g, double peak, const Curve& curve) noexcept
{
    // 4. The detector sees the signal through the present reduction.
    const double det = peak * g.feedbackGain;

    // 5. Envelope.
    {
        const double k = det > g.envelope ? envelopeAttack : envelopeRelease;
        g.envelope = flush ((g.envelope - det) * k + det);
    }

    // 6. Static curve.
    const double level = 20.0 * math::log10 (std::max (g.envelope, 1e-12));
    const double knee = stage::softPositive (level - curve.threshold, 12.0);
    const double target = std::min (curve.slope * knee, 48.0) * curve.fade;

    // 7. Gain cell: three stages with their own attack and release.
    g.cellFast = flush ((g.cellFast - target) * (g.cellFast < target ? fastAttack : fastRelease) + target);
    g.cellSlow = flush ((g.cellSlow - target) * (g.cellSlow < target ? slowAttack : slowRelease) + target);
    g.cellMemory = flush ((g.cellMemory - target) * (target > g.cellMemory ? memoryRise : memoryFall) + target);

    // 8. Reduction.
    const double r = clampTo (0.78 * g.cellFast + 0.17 * g.cellSlow + 0.05 * g.cellMemory, 0.0, 48.0);
    g.reductionDb = r * curve.fade;

    // 9. Gain delay: the new gain goes in the slot whose gain this frame's 4x
    // samples take (read before), for the frame 56 on.
    g.feedbackGain = dbToGain (-g.reductionDb);
    gainDelay[gainDelayIndex] = g.feedbackGain;
    gainDelayIndex = gainDelayIndex == gainDelayLength - 1 ? 0 : gainDelayIndex + 1;
}

// A chunk before its 4x section: the ramps, input guard, detector and dry
// delay, frame by frame (every input is read here, before any output is
// written), and the gains its 4x samples take, put in the delay 56 frames
// before by earlier chunks.
void Engine::detectChunk (const double* inLeft, const double* inRight, int frames) noexcept
{
    Scratch& s = scratch;
    const int at = blockStart + block::historyFrames; // where this chunk's frames go
    s.rampsSettled = rampsSettled();
    RampValues v = advanceRamps();
    s.ramps[0] = v;
    for (int t = 0; t < frames; ++t)
    {
        if (t > 0 && ! s.rampsSettled)
        {
            v = advanceRamps();
            s.ramps[t] = v;
        }
        const Detected in = detect (inLeft[t], inRight[t], v);
        s.detected[t] = in;
        s.history[0][at + t] = in.gainedL;
        s.history[1][at + t] = in.gainedR;
        s.amount[t] = v.amount;
        s.scale[t] = v.scale;
        s.dry[0][t] = delayDry (channels[0], in.xL);
        s.dry[1][t] = delayDry (channels[1], in.xR);
    }
    for (int t = 0, slot = gainDelayIndex; t < frames; ++t, slot = slot == gainDelayLength - 1 ? 0 : slot + 1)
        s.gain[t] = gainDelay[slot];
}

// After the 4x section: the gain computer and the output stage, frame by frame
// in one loop, both carrying their state in registers. The gain computer's
// chain waits on itself from frame to frame; the output stage's work runs in
// those waits.
void Engine::finishChunk (double* outLeft, double* outRight, int frames) noexcept
{
    const Scratch& s = scratch;
    GainState g = gainState;
    OutputState o = output;
    for (int t = 0; t < frames; ++t)
    {
        const RampValues& v = s.ramps[s.rampsSettled ? 0 : t];
        gainComputer (g, s.detected[t].peak, v.curve);
        const double dry[2] = { s.dry[0][t], s.dry[1][t] };
        const double section[2] = { s.section[0][t], s.section[1][t] };
        const Frame f = finish (o, g.reductionDb, s.detected[t], v, dry, section);
        outLeft[t] = f.left;
        if (outRight != nullptr)
            outRight[t] = f.right;
    }
    gainState = g;
    output = o;
}

double Engine::colourScale (double amount) noexcept
{
    const double g = 0.16 * amount;
    return std::pow (1.0 + g * g, 1.5) / (1.6 * amount + 0.45);
}

Frame Engine::processFrame (double left, double right) noexcept
{
    storeBlockHistories();
    const RampValues v = advanceRamps();
    const Detected in = detect (left, right, v);
    const double gain = gainDelay[gainDelayIndex]; // computed 56 frames ago
    gainComputer (gainState, in.peak, v.curve);

    // 11. Dry delay and the oversampled wet path, per channel.
    double dry[2], section[2];
    const double guarded[2] = { in.xL, in.xR };
    const double gained[2] = { in.gainedL, in.gainedR };
    for (int i = 0; i < 2; ++i)
    {
        Channel& ch = channels[i];
        dry[i] = delayDry (ch, guarded[i]);
        section[i] = runSection (ch, gained[i], [&] (const double phases[4], double shaped[4]) noexcept
                                 { block::shapeFrame (phases, ch.colorLow, lowPass, gain, v.amount, v.scale, shaped); });
    }
    return finish (output, gainState.reductionDb, in, v, dry, section);
}

} // namespace vantrel::tovo
