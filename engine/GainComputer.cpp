// The ramps, the detector and the gain computer (envelope, static curve, gain
// cell and gain delay): the whole frame on the frame path, and the frame-serial
// steps of a chunk on the block path.

#include "Conditioning.h"
#include "OutputStage.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>

namespace vantrel::tovo
{

using stage::clampTo;
using stage::flush;
using stage::pick;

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
        derived.hpfPole = math::exp<math::Rounded> (-stage::twoPi * hpf / sampleRate);
    }
    v.inGain = derived.inGain;
    v.hpfPole = derived.hpfPole;

    // 6. The static curve's settings. With the fade (never negative) inside
    // the cap, the target is min (rise * knee, cap).
    const double fade = std::min (pr / 5.0, 1.0);
    v.curve.kneeStart = (-6.0 - 0.48 * pr) - 6.0;
    v.curve.fade = fade;
    v.curve.rise = (ratio - 1.0) * fade;
    v.curve.riseInKnee = v.curve.rise / 24.0;
    v.curve.cap = 48.0 * fade;
    constexpr double decibelsToSteps = stage::ln10Over20 * math::stepsPerUnit;
    v.curve.toSteps = -fade * decibelsToSteps;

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

namespace
{
// One step of the detector's high-pass: its low-pass state moves on, and the
// input less that state is the high-passed sample.
inline double sidechainStep (double& low, double pole, double gained) noexcept
{
    low = flush (pole * low + (1.0 - pole) * gained);
    return std::abs (gained - low);
}
} // namespace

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
    const double highL = sidechainStep (channels[0].sidechainLow, a, d.gainedL);
    const double highR = sidechainStep (channels[1].sidechainLow, a, d.gainedR);
    d.peak = std::max (highL, highR);
    return d;
}

// Each frame waits on the one before through the feedback gain: feedback gain,
// envelope, level, target, gain, in that order. The steps are written so that
// this chain is short: everything else, also the choices of coefficients, is
// worked out beside it, and the branches are predicted. On clang always
// inlined: the fused chain's multiply-adds become instructions only inside the
// loop built for FMA, and clang 14's flatten reaches only the loop's own calls
// (GCC's reaches all).
template <typename Arith>
#if defined(__clang__)
__attribute__ ((always_inline))
#endif
inline void Engine::gainComputer (GainState& g, double peak, const Curve& curve) noexcept
{
    // 4. The detector sees the signal through the present reduction.
    const double fb = g.feedbackGain;
    const double det = peak * fb;

    // 5. Envelope: keep * envelope + take * det, the feedback gain taken last.
    const OnePole& e = pick (det > g.envelope, envelopeUp, envelopeDown);
    g.envelope = flush (Arith::mulAdd (e.take * peak, fb, e.keep * g.envelope));

    // 6. Static curve, in u = level - threshold + 6 dB: the knee spans u = 0 to 12.
    double envelope = g.envelope;
    if (envelope < 1e-12)
    {
        stage::keepBranch();
        envelope = 1e-12;
    }
    const double u = math::decibelsAbove<Arith> (envelope, curve.kneeStart);
    // The target, and beside it the same as slope * along + lift, so that
    // the exponent below waits on u alone, not on the target's own steps.
    double target = 0.0, slope = 0.0, along = 0.0, lift = 0.0;
    if (u >= 12.0)
    {
        stage::keepBranch();
        target = (u - 6.0) * curve.rise;
        slope = curve.rise;
        along = u;
        lift = -6.0 * curve.rise;
    }
    else if (u > 0.0)
    {
        stage::keepBranch();
        along = u * u;
        target = along * curve.riseInKnee;
        slope = curve.riseInKnee;
    }
    if (target > curve.cap)
    {
        stage::keepBranch();
        target = curve.cap;
        slope = 0.0;
        lift = curve.cap;
    }

    // 7. Gain cell: three stages with their own attack and release, each
    // keep * stage + take * target.
    const OnePole& fast = pick (g.cellFast < target, fastUp, fastDown);
    const OnePole& slow = pick (g.cellSlow < target, slowUp, slowDown);
    const OnePole& memory = pick (target > g.cellMemory, memoryUp, memoryDown);

    // 8. Reduction: the stages' weighted sum after their steps, as held + taken * target.
    const double held = fast.keepWeighted * g.cellFast + slow.keepWeighted * g.cellSlow
                        + memory.keepWeighted * g.cellMemory;
    const double taken = fast.takeWeighted + slow.takeWeighted + memory.takeWeighted;
    double r = Arith::mulAdd (taken, target, held);
    // Its gain's exponent, in exp2Steps' steps.
    const double takenSteps = taken * curve.toSteps;
    double exponent = Arith::mulAdd (takenSteps * slope, along, Arith::mulAdd (takenSteps, lift, held * curve.toSteps));
    if (r < 0.0 || r > 48.0)
    {
        stage::keepBranch();
        r = clampTo (r, 0.0, 48.0);
        exponent = r * curve.toSteps;
    }
    g.cellFast = flush (Arith::mulAdd (fast.take, target, fast.keep * g.cellFast));
    g.cellSlow = flush (Arith::mulAdd (slow.take, target, slow.keep * g.cellSlow));
    g.cellMemory = flush (Arith::mulAdd (memory.take, target, memory.keep * g.cellMemory));
    g.reductionDb = r * curve.fade;

    // 9. Gain delay: the new gain, dbToGain (-reductionDb), goes in the slot
    // whose gain this frame's 4x samples take (read before), for the frame 56 on.
    g.feedbackGain = math::exp2Steps<Arith> (exponent);
    gainDelay[gainDelayIndex] = g.feedbackGain;
    gainDelayIndex = gainDelayIndex == gainDelayLength - 1 ? 0 : gainDelayIndex + 1;
}

// A chunk before its 4x section: the ramps, input guard, detector and dry
// delay (every input is read here, before any output is written), and the
// gains its 4x samples take, put in the delay 56 frames before by earlier
// chunks. In passes over the chunk, with the frame path's arithmetic: only
// the detector's high-pass waits from frame to frame, and the dry delay moves
// as whole runs.
void Engine::detectChunk (const double* inLeft, const double* inRight, int frames) noexcept
{
    Scratch& s = scratch;
    const int at = blockStart + block::historyFrames; // where this chunk's frames go
    s.rampsSettled = rampsSettled();
    s.ramps[0] = advanceRamps();
    if (! s.rampsSettled)
        for (int t = 1; t < frames; ++t)
            s.ramps[t] = advanceRamps();
    // Settled ramps give every frame the first frame's values.
    const int rampStep = s.rampsSettled ? 0 : 1;

    for (int t = 0; t < frames; ++t)
    {
        const RampValues& v = s.ramps[t * rampStep];
        s.amount[t] = v.amount;
        s.scale[t] = v.scale;
    }

    // 1. Input guard and the Input gain, and 4. the detector as detect
    // computes it: the high-pass's wait from frame to frame leaves room for the rest.
    double lowL = channels[0].sidechainLow, lowR = channels[1].sidechainLow;
    for (int t = 0; t < frames; ++t)
    {
        const RampValues& v = s.ramps[t * rampStep];
        const double xL = stage::finiteInput (inLeft[t]);
        const double xR = stage::finiteInput (inRight[t]);
        s.input[0][t] = xL;
        s.input[1][t] = xR;
        const double gainedL = xL * v.inGain;
        const double gainedR = xR * v.inGain;
        s.history[0][at + t] = gainedL;
        s.history[1][at + t] = gainedR;
        const double highL = sidechainStep (lowL, v.hpfPole, gainedL);
        const double highR = sidechainStep (lowR, v.hpfPole, gainedR);
        s.peak[t] = std::max (highL, highR);
    }
    channels[0].sidechainLow = lowL;
    channels[1].sidechainLow = lowR;

    // 11. Dry delay: a chunk is never longer than the delay, so its dry
    // samples are all in the ring already, and its inputs go where they were.
    for (int i = 0; i < 2; ++i)
    {
        Channel& c = channels[i];
        const int first = std::min (frames, latency - c.dryIndex);
        const auto bytes = [] (int n) noexcept { return sizeof (double) * static_cast<std::size_t> (n); };
        std::memcpy (s.dry[i], c.dryDelay + c.dryIndex, bytes (first));
        std::memcpy (s.dry[i] + first, c.dryDelay, bytes (frames - first));
        std::memcpy (c.dryDelay + c.dryIndex, s.input[i], bytes (first));
        std::memcpy (c.dryDelay, s.input[i] + first, bytes (frames - first));
        c.dryIndex = (c.dryIndex + frames) % latency;
    }

    for (int t = 0, slot = gainDelayIndex; t < frames; ++t, slot = slot == gainDelayLength - 1 ? 0 : slot + 1)
        s.gain[t] = gainDelay[slot];
}

// After the 4x section: the gain computer and the output stage, frame by frame
// in one loop, both carrying their state in registers. The gain computer's
// chain waits on itself from frame to frame; the output stage's work runs in
// those waits. A fused path's block path fuses the chain's multiply-adds.
void Engine::finishChunk (double* outLeft, double* outRight, int frames) noexcept
{
#if TOVO_X86_KERNELS
    struct Fused
    {
        // Built for FMA with every step inlined, and only run on the paths
        // taken where the processor has reported FMA.
        __attribute__ ((target ("fma"), flatten)) static void run (Engine& e, double* left, double* right, int n) noexcept
        {
            e.finishChunkWith<math::Fused> (left, right, n);
        }
    };
    if (blockKernels->fused)
    {
        Fused::run (*this, outLeft, outRight, frames);
        return;
    }
#endif
    finishChunkWith<math::Rounded> (outLeft, outRight, frames);
}

template <typename Arith>
void Engine::finishChunkWith (double* outLeft, double* outRight, int frames) noexcept
{
    if (scratch.rampsSettled)
        finishFrames<Arith, false> (outLeft, outRight, frames);
    else
        finishFrames<Arith, true> (outLeft, outRight, frames);
}

// While the ramps are settled, their values are the loop's own copy: stores
// to the output or the gain delay cannot change it, so it need not be read
// again (nor its frame's record found) every frame.
template <typename Arith, bool rampsMove>
void Engine::finishFrames (double* outLeft, double* outRight, int frames) noexcept
{
    const Scratch& s = scratch;
    const RampValues settled = s.ramps[0];
    GainState g = gainState;
    OutputState o = output;
    for (int t = 0; t < frames; ++t)
    {
        const RampValues& v = rampsMove ? s.ramps[t] : settled;
        const double input[2] = { s.input[0][t], s.input[1][t] };
        const double dry[2] = { s.dry[0][t], s.dry[1][t] };
        const double section[2] = { s.section[0][t], s.section[1][t] };
        // The output stage first: its work does not wait on the chain, so
        // it runs while the frame before's chain finishes, and the chain's
        // waiting steps that follow do not crowd it out of the scheduler.
        const Frame f = finish (o, g.reductionDb, input, v, dry, section);
        outLeft[t] = f.left;
        if (outRight != nullptr)
            outRight[t] = f.right;
        gainComputer<Arith> (g, s.peak[t], v.curve);
    }
    o.meterReduction = g.reductionDb; // the last frame's, as the frame path leaves it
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
    gainComputer<math::Rounded> (gainState, in.peak, v.curve);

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
    return finish (output, gainState.reductionDb, guarded, v, dry, section);
}

} // namespace vantrel::tovo
