#pragma once

#include "BlockKernels.h"

#include <cstdint>
#include <limits>

namespace vantrel::tovo
{

// The engine's input record. Real fields are in the units the user sees.
struct Parameters
{
    double inputDb = 0.0;        // -18 .. +18 dB
    double peakReduction = 25.0; // 0 .. 100
    double outputDb = 0.0;       // -24 .. +18 dB
    double character = 30.0;     // 0 .. 100
    double mix = 100.0;          // 0 .. 100 %
    double sidechainHz = 60.0;   // 20 .. 180 Hz
    bool limit = false;
    bool bypass = false;
    bool autoGain = false;
};

struct Frame
{
    double left = 0.0;
    double right = 0.0;
};

// Stereo optical leveling amplifier with a 4x oversampled core, one frame per
// call or a block at a time. Owns no heap memory; nothing allocates after
// construction.
class Engine
{
public:
    static constexpr int latency = 112;         // base-rate frames, dry and wet alike
    static constexpr int chunkFrames = 56;      // frames per internal pass of processBlock

    Engine() noexcept;

    void prepare (double newSampleRate, const Parameters& p) noexcept;
    void reset() noexcept;
    void setParameters (const Parameters& p) noexcept;
    Frame processFrame (double left, double right) noexcept;

    // Any number of frames, with the same output and meter values as calling
    // processFrame for each in turn. Outputs may be the inputs (in place) and
    // inLeft may equal inRight (mono); a null outRight discards the right
    // channel, a null inRight feeds inLeft to both. Null inLeft or outLeft, or
    // frames below 1, process nothing.
    void processBlock (const double* inLeft, const double* inRight, double* outLeft, double* outRight,
                       int frames) noexcept;

    // Meter values for the processor, after the last frame.
    double meterReductionDb() const noexcept { return output.meterReduction; }
    double meterInputPeak() const noexcept { return output.meterInput; }
    double meterOutputPeak() const noexcept { return output.meterOutput; }

private:
    // The tests check the building blocks below on their own through this.
    friend struct EngineTestAccess;

    static constexpr int tapCount = 449;        // oversampling filter length
    static constexpr int upLength = 113;        // base-rate history the interpolator reads
    static constexpr int gainDelayLength = 56;  // frames the 4x signal lags the detector
    // A chunk's 4x section then takes only gains computed in earlier chunks,
    // and need not wait for the chunk's own gain computer.
    static_assert (chunkFrames <= gainDelayLength);
    // Nor does a chunk's dry delay read any input of its own.
    static_assert (chunkFrames <= latency);

    struct Ramp
    {
        double current = 0.0;
        double target = 0.0;
        double step = 0.0;
        std::int32_t remaining = 0;

        void snap (double value) noexcept;
        void set (double newTarget, int frames) noexcept;
        // Inline: nine ramps advance every frame.
        double next() noexcept
        {
            if (remaining <= 0)
                return current;
            current += step;
            if (--remaining == 0)
                current = target;
            return current;
        }
    };

    // Per-channel signal state. The rings are stored twice over (slot i and
    // i + length hold the same sample), so every filter reads one contiguous
    // run of memory however the ring index stands.
    struct Channel
    {
        double upHistory[2 * upLength];
        double downHistory[2 * tapCount];
        double dryDelay[latency];
        // Between frames the rings' indices point at the next slot to write;
        // within a frame, once a sample is written there, at the newest.
        std::int32_t upIndex;    // base-rate ring, 0..112
        std::int32_t downIndex;  // 4x ring, 0..448
        std::int32_t dryIndex;   // slot read and then overwritten next, 0..111
        double sidechainLow;
        double colorLow;
    };

    static Parameters sanitize (const Parameters& p) noexcept;
    static inline double dbToGain (double dB) noexcept;

    void designFilter() noexcept;
    // The plain form of the section's filter, walking the rings one tap at a
    // time from the index's slot back, so the newest sample must be written
    // there first; the fast kernels are tested against it.
    double interpolate (const Channel& channel, int phase) const noexcept;
    double decimate (const Channel& channel) const noexcept;
    // The 4x section on its own for one channel and frame, with the gain stage
    // and colour stages switched off.
    double passThroughSection (Channel& channel, double x) noexcept;

    // The static curve's settings, from the Peak Reduction and ratio ramps, in
    // the forms the gain computer's chain takes them.
    struct Curve
    {
        double kneeStart;     // threshold - 6 dB, dBFS
        double fade;          // Peak Reduction below 5 fades the effect to nothing
        double rise;          // (ratio - 1) * fade: dB of reduction per dB over the threshold
        double riseInKnee;    // rise / 24: the knee's quadratic
        double cap;           // 48 dB * fade
        double toSteps;       // -fade * ln (10) / 20 in math::exp2Steps' steps: reduction before the fade to its gain's exponent
    };

    // One step of a one-pole smoother, y = keep * y + take * x, and in the gain
    // cell the step's share of the reduction (its stage's weight times each).
    struct OnePole
    {
        double keep, take;
        double keepWeighted, takeWeighted;
    };

    // One frame's ramp values and what derives from them. While every ramp is
    // settled a step changes nothing, so one serves a whole chunk.
    struct RampValues
    {
        double inGain, hpfPole;               // detector
        Curve curve;                          // gain computer
        double amount, scale;                 // colour stages
        double mix, bypass, outDb, autoGain;  // output stage
    };

    // The gain computer's state from frame to frame (besides the gain delay),
    // in one record so that a chunk's loop can carry it in registers.
    struct GainState
    {
        double envelope = 0.0, cellFast = 0.0, cellSlow = 0.0, cellMemory = 0.0;
        double reductionDb = 0.0;   // of the last frame
        double feedbackGain = 1.0;  // dbToGain (-reductionDb)
    };

    // The output stage's state from frame to frame, in one record so that a
    // chunk's loop can carry it in registers.
    struct OutputState
    {
        double dcIn[2] = {}, dcOut[2] = {};     // the DC blockers, left and right
        double dryPower = 0.0, wetPower = 0.0;  // smoothed mean squares
        double autoGainDb = 0.0;
        double meterReduction = 0.0, meterInput = 0.0, meterOutput = 0.0;
        // The manual and automatic gains, recomputed only when their decibels
        // change (never equal to the NaN they start from).
        double manualDb = std::numeric_limits<double>::quiet_NaN(), manualGain = 1.0;
        double automaticDb = std::numeric_limits<double>::quiet_NaN(), automaticGain = 1.0;
    };

    // A frame's input as the detector leaves it.
    struct Detected
    {
        double xL, xR;            // guarded
        double gainedL, gainedR;  // after the Input gain
        double peak;              // the larger high-passed channel, before the feedback gain
    };

    template <typename Process>
    double runSection (Channel& channel, double x, Process&& process) noexcept;
    // A frame: the ramps step, the detector reads the input, the gain
    // computer (the one recurrence that waits on the frame before) puts a new
    // gain in the delay, the output stage finishes. The per-frame steps are
    // inline, defined where the chunk loops and the frame path both use them,
    // so that the loops carry their state in registers.
    bool rampsSettled() const noexcept;
    RampValues advanceRamps() noexcept;
    inline Detected detect (double left, double right, const RampValues& ramps) noexcept;
    template <typename Arith>
    inline void gainComputer (GainState& state, double peak, const Curve& curve) noexcept;
    // The output colour stage's gain for a Character amount (0 to 1); its
    // offset the kernels take from their own arithmetic.
    static double colourScale (double amount) noexcept;
    static inline double delayDry (Channel& channel, double x) noexcept;
    inline Frame finish (OutputState& state, double reductionDb, const double input[2], const RampValues& ramps,
                         const double dry[2], const double section[2]) noexcept;
    void processChunk (const double* inLeft, const double* inRight, double* outLeft, double* outRight,
                       int frames) noexcept;
    // The steps of a chunk, in this order: each reads what the one before wrote.
    void detectChunk (const double* inLeft, const double* inRight, int frames) noexcept;
    void interpolateChunk (const block::Kernels& k, int frames) noexcept;
    void colourChunk (const block::Kernels& k, int frames) noexcept;
    void decimateChunk (const block::Kernels& k, int frames) noexcept;
    void finishChunk (double* outLeft, double* outRight, int frames) noexcept;
    template <typename Arith>
    void finishChunkWith (double* outLeft, double* outRight, int frames) noexcept;
    template <typename Arith, bool rampsMove>
    void finishFrames (double* outLeft, double* outRight, int frames) noexcept;
    void loadBlockHistories() noexcept;
    void storeBlockHistories() noexcept;

    double sampleRate = 48000.0;
    std::int32_t rampLength = 960;
    Parameters params;

    Ramp inputRamp, reductionRamp, outputRamp, characterRamp, mixRamp,
         sidechainRamp, ratioRamp, bypassRamp, autoGainRamp;

    Channel channels[2];
    double taps[tapCount];
    // The taps as the folded filters read them.
    block::FoldedTaps folded;

    double gainDelay[gainDelayLength];
    std::int32_t gainDelayIndex = 0;

    GainState gainState;

    double colorPole = 0.0, dcPole = 0.0, meterFall = 0.0, powerPole = 0.0, autoGainPole = 0.0;
    // The envelope's attack and release, and the gain cell's stages' (up, down).
    OnePole envelopeUp {}, envelopeDown {}, fastUp {}, fastDown {}, slowUp {}, slowDown {}, memoryUp {}, memoryDown {};
    block::LowPass lowPass {}; // colorPole's powers, for a frame of the 4x low-pass at once

    OutputState output;

    // Values derived from ramped parameters, recomputed only when their input
    // changes (a settled ramp returns the same value every frame).
    struct Derived
    {
        double inDb, inGain;
        double hpf, hpfPole;
        double character, colorScale;
    } derived;

    // Working space of processBlock. While blocks run, the filter histories live
    // in linear buffers, not in the channels' rings: each chunk appends to them,
    // and only every `blockSpan` frames are the last 112 moved back to the start.
    // A frame call, a channel accessed from outside, or reset hand them back.
    static constexpr int padded = chunkFrames + block::maxOverrun;
    static constexpr int blockSpan = 256;
    static constexpr int linearLength = block::historyFrames + blockSpan + padded;
    // The block kernels of the instruction set taken at prepare.
    const block::Kernels* blockKernels = nullptr;
    bool historiesInBlocks = false;
    std::int32_t blockStart = 0; // first of the 112 frames of history in the linear buffers
    struct Scratch
    {
        alignas (64) double history[2][linearLength];  // gained inputs
        alignas (64) double rows[2][4][linearLength];  // shaped 4x samples, one row per phase
        alignas (64) double phase[2][4][padded];
        alignas (64) double lowShare[2][padded]; // each frame's own share of the colour low-pass
        alignas (64) double low[2][padded + 1];  // colour low-pass at each frame's start
        alignas (64) double gain[padded];
        alignas (64) double amount[padded];
        alignas (64) double scale[padded];
        alignas (64) double section[2][padded];
        double dry[2][chunkFrames];
        double input[2][chunkFrames];  // guarded
        double peak[chunkFrames];      // as Detected::peak
        RampValues ramps[chunkFrames];  // only the first while rampsSettled
        bool rampsSettled;
    } scratch;
};

} // namespace vantrel::tovo
