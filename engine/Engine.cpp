/*
 * Turns stereo input into compressed, coloured output. A per-frame control pass guards the input,
 * applies the ramped input gain, runs a high-passed, linked detector that is fed back through the
 * current reduction, and passes it through an envelope, a soft-knee static curve and a three-stage
 * gain cell. The resulting gain is delayed and applied between two colour stages inside a 4x
 * oversampled section; a DC blocker, automatic or manual output gain and a dry/wet mix follow.
 * processFrame takes this path one frame at a time through ring histories, while processBlock
 * splits the input into chunks and uses linear scratch histories and vector kernels.
 * loadBlockHistories and storeBlockHistories copy the filter histories between the two forms, and
 * historiesInBlocks records which one is current, so calls to the two paths can be interleaved
 * freely.
 */
#include "Engine.h"
#include "Isa.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <type_traits>

namespace vantrel::tovo
{

// A plain value: a copy taken mid-stream continues exactly like the original.
static_assert (std::is_trivially_copyable_v<Engine>);

namespace
{
constexpr double ln10Over20 = 0.11512925464970228;
constexpr double twoPi = 6.283185307179586;
constexpr double pi = 3.141592653589793;

// Recursive states below this are stored as exact zeros: silence decays to
// true zeros and no denormal arithmetic arises.
inline double flush (double v) noexcept { return std::abs (v) < 1e-24 ? 0.0 : v; }

inline double clampTo (double v, double lo, double hi) noexcept { return v < lo ? lo : (v > hi ? hi : v); }

// A non-finite value (NaN or infinity) gets the fallback, and a finite one is clamped. For
// example, repair (25, -18, 18, d) gives 18.
inline double repair (double v, double lo, double hi, double fallback) noexcept
{
    return std::isfinite (v) ? clampTo (v, lo, hi) : fallback;
}

// Sums the series (q^k / (k!)^2) with q = (x/2)^2, building each term from the previous one by
// multiplying by q / k^2. It stops once a term falls below 1e-16 of the sum, or after 39 terms.
// For x = 0 the first term is already 0, so the result is 1.
inline double besselI0 (double x) noexcept
{
    const double q = (x * 0.5) * (x * 0.5);
    double term = 1.0, sum = 1.0;
    for (int k = 1; k <= 39; ++k)
    {
        term = term * q / (double (k) * double (k));
        sum += term;
        if (term < sum * 1e-16)
            break;
    }
    return sum;
}

// Coefficient of a one-pole smoother with the given time constant. For 0.0015 s at 48000 Hz it is
// exp (-1/72), about 0.9862.
inline double onePole (double seconds, double fs) noexcept { return std::exp (-1.0 / (seconds * fs)); }

// NaN compares unequal to everything, including itself, so any cache key holding it fails its !=
// test and is recomputed on the next frame.
constexpr double unset = std::numeric_limits<double>::quiet_NaN();
} // namespace

//==============================================================================
void Engine::Ramp::snap (double value) noexcept
{
    current = target = value;
    step = 0.0;
    remaining = 0;
}

// Setting the same target again leaves a running ramp alone, so repeated setParameters calls do
// not restart fades. frames below 1 count as 1, so the target is reached on the next call.
// Example: going from 0 to 6 over 960 frames gives a step of 0.00625.
void Engine::Ramp::set (double newTarget, int frames) noexcept
{
    if (newTarget == target)
        return;

    target = newTarget;
    remaining = std::max (frames, 1);
    step = (target - current) / remaining;
}

double Engine::Ramp::next() noexcept
{
    if (remaining <= 0)
        return current;

    current += step;
    // The last step assigns the target exactly, so rounding errors that built up in the sum of
    // steps leave no residue.
    if (--remaining == 0)
        current = target;
    return current;
}

//==============================================================================
Engine::Engine() noexcept
{
    std::memset (channels, 0, sizeof (channels));
    std::memset (taps, 0, sizeof (taps));
    // reset, called through prepare, refills this delay with unity gain.
    std::fill (std::begin (gainDelay), std::end (gainDelay), 0.0);
    // Kernels read a few lanes past the frames they produce: keep those defined.
    std::memset (&scratch, 0, sizeof (scratch));
    // prepare ends in reset, which snaps every ramp to its target, so a new engine starts at the
    // default settings instead of fading towards them.
    prepare (48000.0, Parameters {});
}

// e^(dB * ln 10 / 20) = 10^(dB / 20). For example, -6 dB gives about 0.501.
double Engine::dbToGain (double dB) noexcept { return std::exp (dB * ln10Over20); }

// Each listed field is taken from a default Parameters if it is not finite and clamped to its
// range otherwise. Every other field is copied unchanged.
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
    // A rate that is not finite becomes 48000 Hz. rampLength is 20 ms, which is 960 frames at
    // 48000 Hz.
    sampleRate = std::isfinite (newSampleRate) ? clampTo (newSampleRate, 8000.0, 384000.0) : 48000.0;
    rampLength = (std::int32_t) std::lround (0.02 * sampleRate);

    const double fs = sampleRate;
    envelopeAttack = onePole (0.0015, fs);
    envelopeRelease = onePole (0.018, fs);
    fastAttack = onePole (0.008, fs);
    fastRelease = onePole (0.06, fs);
    slowAttack = onePole (0.08, fs);
    slowRelease = onePole (1.2, fs);
    memoryRise = onePole (0.6, fs);
    memoryFall = onePole (4.0, fs);
    // Computed at four times the rate, because the input colour low-pass runs on the oversampled
    // samples. The DC pole below runs at the base rate.
    colorPole = std::exp (-1005.3096491487338 / (4.0 * fs));
    dcPole = std::exp (-25.132741228718345 / fs);
    meterFall = onePole (0.3, fs);
    powerPole = onePole (0.4, fs);
    autoGainPole = onePole (2.0, fs);

    // The filter and the coefficients must exist before reset clears the state and snaps the
    // ramps, so prepare always restarts from silence at the new settings.
    designFilter();
    setParameters (p);
    reset();
}

void Engine::reset() noexcept
{
    // Zeroing the channels clears their rings, indices, dry delays and filter states. Setting
    // historiesInBlocks to false makes the next chunk reload its linear histories from these
    // zeroed rings instead of reusing old scratch contents.
    std::memset (channels, 0, sizeof (channels));
    historiesInBlocks = false;

    envelope = cellFast = cellSlow = cellMemory = reductionDb = 0.0;
    dryPower = wetPower = autoGainDb = 0.0;
    meterReduction = meterInput = meterOutput = 0.0;

    // Unity gain here means the delayed gain passes the section through unreduced until the delay
    // fills. Setting feedbackGain to 1 lets the detector see the input unreduced.
    std::fill (std::begin (gainDelay), std::end (gainDelay), 1.0);
    gainDelayIndex = 0;
    feedbackGain = 1.0;

    for (Ramp* r : { &inputRamp, &reductionRamp, &outputRamp, &characterRamp, &mixRamp,
                     &sidechainRamp, &ratioRamp, &bypassRamp, &autoGainRamp })
        r->snap (r->target);

    // The NaN keys force each cached value (gain, pole, colour constants) to be computed on the
    // first frame.
    derived = { unset, 0.0, unset, 0.0, unset, 0.0, 0.0, unset, 0.0, unset, 0.0 };
}

// Percentages become 0 to 1, and limit picks a ratio of 10 instead of 3.5. The boolean settings
// ramp between 0 and 1, so switching bypass or auto gain crossfades over rampLength frames instead
// of clicking.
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

//==============================================================================
void Engine::designFilter() noexcept
{
    // A Kaiser-windowed sinc low-pass filter. The window and the sinc are both even in n, so the
    // taps mirror about the middle tap. The n = 0 value 0.237 matches the limit a/pi of sin (a n)
    // / (pi n), where a = 0.7446.
    constexpr double beta = 8.6;
    const double i0Beta = besselI0 (beta);

    double sum = 0.0;
    for (int i = 0; i < tapCount; ++i)
    {
        const int n = i - (tapCount - 1) / 2;
        const double r = n / 224.0;
        const double w = besselI0 (beta * std::sqrt (std::max (1.0 - r * r, 0.0))) / i0Beta;
        const double h = n == 0 ? 0.237 : std::sin (0.744557458900781 * n) / (pi * n);
        taps[i] = w * h;
        sum += taps[i];
    }

    // The taps are normalised to sum to 1, which gives the decimator unity gain at DC.
    for (double& t : taps)
        t /= sum;

    // Polyphase rows, folded on the symmetry (both filters read the same taps).
    for (int q = 0; q < 57; ++q)
        folded.row0[q] = taps[4 * q];
    for (int q = 0; q < 56; ++q)
        folded.row2[q] = taps[4 * q + 2];
    for (int q = 0; q < 112; ++q)
        folded.row1[q] = taps[4 * q + 1];
    for (int q = 0; q < 56; ++q)
    {
        // Pairs each row1 tap with its mirror at 111 - q, so a kernel can apply the pair's sum and
        // difference instead of two separate taps.
        folded.sum13[q] = folded.row1[q] + folded.row1[111 - q];
        folded.diff13[q] = folded.row1[q] - folded.row1[111 - q];
    }
}

// Walks upHistory backward from upIndex, the newest sample, and takes taps phase, phase + 4, and
// so on. Multiplying by 4 restores the level lost because only every fourth sample of the
// zero-stuffed upsampled signal is nonzero. A phase outside the tap range gives 0.
double Engine::interpolate (const Channel& channel, int phase) const noexcept
{
    if (phase < 0 || phase >= tapCount)
        return 0.0;

    double sum = 0.0;
    int slot = channel.upIndex;
    for (int k = phase; k < tapCount; k += 4)
    {
        sum += taps[k] * channel.upHistory[slot];
        slot = slot == 0 ? upLength - 1 : slot - 1;
    }
    return sum * 4.0;
}

// The full convolution, reading downHistory newest first and wrapping at the start of the ring.
double Engine::decimate (const Channel& channel) const noexcept
{
    double sum = 0.0;
    int slot = channel.downIndex;
    for (int k = 0; k < tapCount; ++k)
    {
        sum += taps[k] * channel.downHistory[slot];
        slot = slot == 0 ? tapCount - 1 : slot - 1;
    }
    return sum;
}

double Engine::finiteInput (double x) noexcept
{
    return std::isfinite (x) ? clampTo (x, -128.0, 128.0) : 0.0;
}

double Engine::softPositive (double x, double width) noexcept
{
    const double half = width * 0.5;
    if (x <= -half)
        return 0.0;
    if (x >= half)
        return x;
    return (x + half) * (x + half) / (2.0 * width);
}

double Engine::colorInput (Channel& channel, double x, double amount) const noexcept
{
    // The one-pole low-pass is updated before it is used, so each oversampled sample feeds its own
    // saturation.
    channel.colorLow = flush (colorPole * channel.colorLow + (1.0 - colorPole) * x);
    const double v = 1.4 * x + 0.12 * channel.colorLow;
    // v / sqrt (v^2 + 1) - v is how far the soft saturation pulls v back. Scaling it by amount
    // means amount 0 returns x unchanged.
    return x + (v / std::sqrt (v * v + 1.0) - v) * (0.14 * amount) / 1.4;
}

double Engine::colorOutput (double x, double amount, double offset, double scale) noexcept
{
    // Amount 0 skips the curve entirely, so a character of zero costs no sqrt.
    if (amount == 0.0)
        return x;
    const double q = (1.6 * amount + 0.45) * x + 0.16 * amount;
    return x + amount * (scale * (q / std::sqrt (q * q + 1.0) - offset) - x);
}

//==============================================================================
template <typename Process>
double Engine::runSection (Channel& c, double x, Process&& process) noexcept
{
    // Each sample is written at slot and at slot + upLength, so the window ending at the newest
    // sample is one contiguous run starting at upIndex + 1.
    c.upHistory[c.upIndex] = x;
    c.upHistory[c.upIndex + upLength] = x;

    // The doubled rings hold each filter's window as one run, oldest first.
    double phases[4];
    block::interpolateFrame (c.upHistory + c.upIndex + 1, folded, phases);

    auto write = [&c] (double s) noexcept
    {
        c.downHistory[c.downIndex] = s;
        c.downHistory[c.downIndex + tapCount] = s;
    };

    // Phase 0 enters the ring before the decimator reads it, so this frame's output has it as its
    // newest tap. Phases 1 to 3 are written afterwards and reach the output from the next frame
    // onward.
    write (process (phases[0]));

    const double y = block::decimateFrame (c.downHistory + c.downIndex + 1, folded);

    for (int p = 1; p < 4; ++p)
    {
        const double s = process (phases[p]);
        c.downIndex = c.downIndex == tapCount - 1 ? 0 : c.downIndex + 1;
        write (s);
    }

    // Per frame, upIndex moves on by 1 and downIndex by 4, counting the three moves inside the
    // loop.
    c.upIndex = c.upIndex == upLength - 1 ? 0 : c.upIndex + 1;
    c.downIndex = c.downIndex == tapCount - 1 ? 0 : c.downIndex + 1;
    return y;
}

double Engine::passThroughSection (Channel& c, double x) noexcept
{
    // The identity process leaves only the interpolation and decimation filters in the path.
    return runSection (c, x, [] (double s) noexcept { return s; });
}

// Every value here is a recurrence, covering the ramps, detector, envelope, gain cell and gain
// delay. It must therefore run exactly once per frame, in frame order, on both paths.
Engine::FrameControl Engine::control (double left, double right) noexcept
{
    FrameControl c;

    // 1. Input guard.
    const double xL = finiteInput (left);
    const double xR = finiteInput (right);
    c.xL = xL;
    c.xR = xR;

    // 2. Ramps, in a fixed order.
    const double inDb = inputRamp.next();
    const double pr = reductionRamp.next();
    c.outDb = outputRamp.next();
    const double ch = characterRamp.next();
    c.mix = mixRamp.next();
    const double hpf = sidechainRamp.next();
    const double ratio = ratioRamp.next();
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
        // One-pole low-pass coefficient. The detector subtracts the low-passed signal from its
        // input, which makes the filter a high-pass at hpf Hz.
        derived.hpfPole = std::exp (-twoPi * hpf / sampleRate);
    }
    const double inGain = derived.inGain;
    const double a = derived.hpfPole;
    // The previous frame's gain. The detector reads the signal already reduced by it, so more
    // reduction lowers the detected level.
    const double fb = feedbackGain;

    // 4. Detector: first-order high-pass, fed back through the present reduction.
    const double gainedL = xL * inGain;
    const double gainedR = xR * inGain;
    c.gainedL = gainedL;
    c.gainedR = gainedR;
    double det = 0.0;
    {
        Channel& cl = channels[0];
        cl.sidechainLow = flush (a * cl.sidechainLow + (1.0 - a) * gainedL);
        det = std::max (det, std::abs (gainedL - cl.sidechainLow) * fb);

        Channel& cr = channels[1];
        cr.sidechainLow = flush (a * cr.sidechainLow + (1.0 - a) * gainedR);
        // Taking the larger of the two channels links the detection, so both channels receive the
        // same reduction.
        det = std::max (det, std::abs (gainedR - cr.sidechainLow) * fb);
    }

    // 5. Envelope.
    {
        // Moves from envelope towards det with k as the weight: attack while the level rises,
        // release while it falls.
        const double k = det > envelope ? envelopeAttack : envelopeRelease;
        envelope = flush ((envelope - det) * k + det);
    }

    // 6. Static curve.
    const double level = 20.0 * std::log10 (std::max (envelope, 1e-12));
    // peakReduction 0 puts the threshold at -6 dB, and 100 puts it at -54 dB. Example: level -25
    // with pr 50 gives threshold -30, so the overshoot is 5. That lies inside the 12 dB knee,
    // which gives 121/24 = 5.04, and a ratio of 3.5 then makes the target 12.6 dB.
    const double threshold = -6.0 - 0.48 * pr;
    const double knee = softPositive (level - threshold, 12.0);
    // Below a peakReduction of 5, fade scales the reduction towards zero, so 0 gives no reduction
    // at all.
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
    c.gain = gainDelay[gainDelayIndex];
    feedbackGain = dbToGain (-reductionDb);
    gainDelay[gainDelayIndex] = feedbackGain;
    gainDelayIndex = gainDelayIndex == gainDelayLength - 1 ? 0 : gainDelayIndex + 1;

    // 10. Colour constants.
    if (ch != derived.character)
    {
        derived.character = ch;
        // With this offset, colorOutput maps 0 to 0. The slope of q / sqrt (q^2 + 1) at q = g is
        // (1 + g^2)^-1.5 times dq/dx = 1.6 ch + 0.45, so the scale makes the curve's slope at zero
        // equal to 1.
        const double g = 0.16 * ch;
        derived.colorOffset = g / std::sqrt (1.0 + g * g);
        derived.colorScale = std::pow (1.0 + g * g, 1.5) / (1.6 * ch + 0.45);
    }
    c.amount = ch;
    c.offset = derived.colorOffset;
    c.scale = derived.colorScale;
    return c;
}

double Engine::delayDry (Channel& c, double x) noexcept
{
    const double dry = c.dryDelay[c.dryIndex];
    c.dryDelay[c.dryIndex] = x;
    c.dryIndex = c.dryIndex == latency - 1 ? 0 : c.dryIndex + 1;
    return dry;
}

Frame Engine::finish (const FrameControl& c, const double dry[2], const double section[2]) noexcept
{
    // DC blocker on each section output.
    double wet[2];
    for (int i = 0; i < 2; ++i)
    {
        Channel& ch = channels[i];
        // A one-pole high-pass: y = (1 + p)/2 * (x - previous x) + p * previous y, which has a
        // zero at DC.
        const double out = flush ((dcPole + 1.0) * (section[i] - ch.dcIn) * 0.5 + dcPole * ch.dcOut);
        ch.dcIn = section[i];
        ch.dcOut = out;
        wet[i] = out;
    }

    // 12. Output stage. Level measurement runs whether Auto Gain is on or not.
    const double pd = (dry[0] * dry[0] + dry[1] * dry[1]) / 2.0;
    const double pw = (wet[0] * wet[0] + wet[1] * wet[1]) / 2.0;
    dryPower = flush ((dryPower - pd) * powerPole + pd);
    wetPower = flush ((wetPower - pw) * powerPole + pw);

    // Frozen in near-silence rather than driven to an extreme.
    if (dryPower > 1e-6 && wetPower > 1e-10)
    {
        // The dry-to-wet power ratio in dB, clamped to plus or minus 24. For example, dry power
        // twice the wet power gives +3.01 dB.
        const double d = clampTo (10.0 * std::log10 (dryPower / wetPower), -24.0, 24.0);
        autoGainDb = flush ((autoGainDb - d) * autoGainPole + d);
    }

    // Bypass ramping to 1 takes the wet share to 0, leaving only the delayed dry signal. As auto
    // gain ramps in, the manual gain fades to 0 dB while the automatic gain fades in.
    const double wetShare = c.mix * (1.0 - c.bypass);
    const double manualDb = c.outDb * (1.0 - c.autoGain);
    if (manualDb != derived.outDb)
    {
        derived.outDb = manualDb;
        derived.manualGain = dbToGain (manualDb);
    }
    const double automaticDb = autoGainDb * c.autoGain;
    if (automaticDb != derived.autoDb)
    {
        derived.autoDb = automaticDb;
        derived.autoGain = dbToGain (automaticDb);
    }
    const double manual = derived.manualGain;
    const double automatic = derived.autoGain;

    Frame result;
    // A linear crossfade: wetShare 0 gives the dry signal and 1 gives the gained wet signal.
    result.left = dry[0] + wetShare * (wet[0] * automatic * manual - dry[0]);
    result.right = dry[1] + wetShare * (wet[1] * automatic * manual - dry[1]);

    meterReduction = reductionDb;
    // Peak meters that hold each new peak and decay by meterFall per frame.
    meterInput = std::max (meterInput * meterFall, std::max (std::abs (c.xL), std::abs (c.xR)));
    meterOutput = std::max (meterOutput * meterFall, std::max (std::abs (result.left), std::abs (result.right)));

    return result;
}

Frame Engine::processFrame (double left, double right) noexcept
{
    // Copies any linear histories back into the rings first, so a frame that follows block calls
    // continues from the right samples.
    storeBlockHistories();
    const FrameControl c = control (left, right);

    // 11. Dry delay and the oversampled wet path, per channel.
    double dry[2], section[2];
    const double guarded[2] = { c.xL, c.xR };
    const double gained[2] = { c.gainedL, c.gainedR };
    for (int i = 0; i < 2; ++i)
    {
        Channel& ch = channels[i];
        // The dry path delays the guarded input before input gain. The section takes the gained
        // signal, with the delayed gain applied between the two colour stages.
        dry[i] = delayDry (ch, guarded[i]);
        section[i] = runSection (ch, gained[i], [&] (double s) noexcept
                                 { return colorOutput (colorInput (ch, s, c.amount) * c.gain, c.amount, c.offset, c.scale); });
    }
    return finish (c, dry, section);
}

//==============================================================================
void Engine::processBlock (const double* inLeft, const double* inRight, double* outLeft, double* outRight,
                           int frames) noexcept
{
    // A null left input or output does nothing. A null right input reuses the left one, and a null
    // right output skips the right writes. frames of 0 or less runs no chunk.
    if (inLeft == nullptr || outLeft == nullptr)
        return;
    if (inRight == nullptr)
        inRight = inLeft;

    for (int done = 0; done < frames; done += chunkFrames)
    {
        const int n = std::min (chunkFrames, frames - done);
        processChunk (inLeft + done, inRight + done, outLeft + done, outRight != nullptr ? outRight + done : nullptr, n);
    }
}

void Engine::loadBlockHistories() noexcept
{
    constexpr int back = block::historyFrames;
    // Already linear, and with room after blockStart for the history, another chunk and the
    // kernels' padding: there is nothing to move.
    if (historiesInBlocks && blockStart + back + padded <= linearLength)
        return;

    for (int i = 0; i < 2; ++i)
    {
        double* const history = scratch.history[i];
        auto& rows = scratch.rows[i];
        if (historiesInBlocks)
        {
            // Full: the last 112 frames move back to the start.
            std::memmove (history, history + blockStart, sizeof (double) * back);
            for (auto& row : rows)
                std::memmove (row, row + blockStart, sizeof (double) * back);
            continue;
        }

        // From the rings, oldest first (each ring is stored twice over, so the
        // last frames are one contiguous run).
        const Channel& c = channels[i];
        std::memcpy (history, c.upHistory + c.upIndex + 1, sizeof (double) * back);
        const double* down = c.downHistory + c.downIndex + 1;
        for (int f = 0; f < back; ++f)
            for (int p = 0; p < 4; ++p)
                rows[p][f] = down[4 * f + p];
    }
    blockStart = 0;
    historiesInBlocks = true;
}

void Engine::storeBlockHistories() noexcept
{
    if (! historiesInBlocks)
        return;
    historiesInBlocks = false;

    // The slots that frame by frame processing reads; the one slot of each ring
    // that it overwrites before reading keeps an older sample.
    constexpr int back = block::historyFrames;
    for (int i = 0; i < 2; ++i)
    {
        Channel& c = channels[i];
        const double* history = scratch.history[i] + blockStart;
        // Writes the last historyFrames frames into the slots after upIndex, filling both copies
        // of the doubled ring.
        for (int j = 0, slot = c.upIndex; j < back; ++j)
        {
            slot = slot == upLength - 1 ? 0 : slot + 1;
            c.upHistory[slot] = c.upHistory[slot + upLength] = history[j];
        }

        const auto& rows = scratch.rows[i];
        for (int j = 0, slot = c.downIndex; j < 4 * back; ++j)
        {
            slot = slot == tapCount - 1 ? 0 : slot + 1;
            // j >> 2 is the frame and j & 3 the phase, which reverses the split in
            // loadBlockHistories.
            c.downHistory[slot] = c.downHistory[slot + tapCount] = rows[j & 3][blockStart + (j >> 2)];
        }
    }
}

void Engine::processChunk (const double* inLeft, const double* inRight, double* outLeft, double* outRight,
                           int frames) noexcept
{
    constexpr int back = block::historyFrames;
    loadBlockHistories();
    Scratch& s = scratch;
    // Frames before at are the history the filters read; this chunk's frames are appended after
    // it.
    const int at = blockStart + back; // where this chunk's frames go

    // The recurrences of the frame (ramps, detector, gain cell), frame by frame;
    // every input is read here, before any output is written.
    for (int t = 0; t < frames; ++t)
    {
        const FrameControl c = control (inLeft[t], inRight[t]);
        s.control[t] = c;
        // Only the gained signal goes into the linear history that the interpolation kernel reads.
        s.history[0][at + t] = c.gainedL;
        s.history[1][at + t] = c.gainedR;
        s.gain[t] = c.gain;
        s.amount[t] = c.amount;
        s.offset[t] = c.offset;
        s.scale[t] = c.scale;
        s.dry[0][t] = delayDry (channels[0], c.xL);
        s.dry[1][t] = delayDry (channels[1], c.xR);
    }

    const block::Kernels& k = isa::kernels (frames);
    for (int i = 0; i < 2; ++i)
    {
        double* const phase[4] = { s.phase[i][0], s.phase[i][1], s.phase[i][2], s.phase[i][3] };
        k.interpolate (s.history[i] + blockStart, folded, frames, phase);
    }

    // The input colour stage's low-pass is the one recurrence at the 4x rate;
    // the two channels' chains run side by side.
    double lowL = channels[0].colorLow, lowR = channels[1].colorLow;
    const double keep = colorPole, take = 1.0 - colorPole;
    // Runs serially over frames and then phases, in the same order as the frame path's four
    // process calls per frame. This keeps colorLow matching between the two paths.
    for (int t = 0; t < frames; ++t)
        for (int p = 0; p < 4; ++p)
        {
            lowL = flush (keep * lowL + take * s.phase[0][p][t]);
            lowR = flush (keep * lowR + take * s.phase[1][p][t]);
            s.low[0][p][t] = lowL;
            s.low[1][p][t] = lowR;
        }
    channels[0].colorLow = lowL;
    channels[1].colorLow = lowR;

    for (int i = 0; i < 2; ++i)
    {
        Channel& c = channels[i];
        auto& rows = s.rows[i];
        const double* const rowsIn[4] = { rows[0] + blockStart, rows[1] + blockStart, rows[2] + blockStart, rows[3] + blockStart };
        double* const rowsOut[4] = { rows[0] + at, rows[1] + at, rows[2] + at, rows[3] + at };
        const block::ShapeInput shapeInput { { s.phase[i][0], s.phase[i][1], s.phase[i][2], s.phase[i][3] },
                                             { s.low[i][0], s.low[i][1], s.low[i][2], s.low[i][3] },
                                             s.gain, s.amount, s.offset, s.scale };
        // shape must write the new rows at at before decimate reads them, because decimate's
        // window starting at blockStart runs through this chunk's frames.
        k.shape (shapeInput, frames, rowsOut);
        k.decimate (rowsIn, folded, frames, s.section[i]);

        // The rings' positions move on as frame by frame processing would move them.
        c.upIndex = (c.upIndex + frames) % upLength;
        c.downIndex = (c.downIndex + 4 * frames) % tapCount;
    }
    // The next chunk's window starts where this chunk's history ends.
    blockStart += frames;

    for (int t = 0; t < frames; ++t)
    {
        const double dry[2] = { s.dry[0][t], s.dry[1][t] };
        const double section[2] = { s.section[0][t], s.section[1][t] };
        // finish holds its own recurrences (DC blocker, powers, auto gain, meters), so it runs
        // frame by frame in order.
        const Frame f = finish (s.control[t], dry, section);
        outLeft[t] = f.left;
        if (outRight != nullptr)
            outRight[t] = f.right;
    }
}

} // namespace vantrel::tovo
