#pragma once

// The engine's building blocks and state that the tests (and the bench) check
// on their own, reached through the one friend the engine declares.

#include "Conditioning.h"
#include "Engine.h"

namespace vantrel::tovo
{
struct EngineTestAccess
{
    using Ramp = Engine::Ramp;
    using Channel = Engine::Channel;
    static constexpr int tapCount = Engine::tapCount;

    static Parameters sanitize (const Parameters& p) { return Engine::sanitize (p); }
    static double dbToGain (double dB) { return Engine::dbToGain (dB); }

    // Conditioning.
    static double finiteInput (double x) { return stage::finiteInput (x); }
    static double softPositive (double x, double width) { return stage::softPositive (x, width); }
    // One frame of the chain between the filters on a channel, as both paths
    // run it: the input colour stage, the gain, the output colour stage.
    static void colourStages (const Engine& e, Channel& c, const double phases[4], double gain, double amount,
                              double out[4])
    {
        block::shapeFrame (phases, c.colorLow, e.lowPass, gain, amount, Engine::colourScale (amount), out);
    }
    static double colorPole (const Engine& e) { return e.colorPole; }

    // The filter and the 4x section. A channel handed out holds the rings as
    // the frame path reads them, wherever the block path had its histories.
    static const double* taps (const Engine& e) { return e.taps; }
    static Channel& channel (Engine& e, int index)
    {
        e.storeBlockHistories();
        return e.channels[index & 1];
    }
    static double interpolate (const Engine& e, const Channel& c, int phase) { return e.interpolate (c, phase); }
    static double decimate (const Engine& e, const Channel& c) { return e.decimate (c); }
    static double passThroughSection (Engine& e, Channel& c, double x) { return e.passThroughSection (c, x); }

    // State.
    static double sampleRate (const Engine& e) { return e.sampleRate; }
    static int rampLength (const Engine& e) { return e.rampLength; }
    static const Parameters& parameters (const Engine& e) { return e.params; }
    static const Ramp& inputRamp (const Engine& e) { return e.inputRamp; }
    static const Ramp& ratioRamp (const Engine& e) { return e.ratioRamp; }
    static double reductionDb (const Engine& e) { return e.gainState.reductionDb; }
    static double autoGainDb (const Engine& e) { return e.output.autoGainDb; }
    // The instruction set the engine's block path runs on.
    static const char* blockPath (const Engine& e) { return e.blockKernels->name; }

    // The block path's steps for one chunk, on their own (the bench's
    // breakdown). None moves the block on, so each may run again and again.
    static const block::Kernels& startChunk (Engine& e)
    {
        e.loadBlockHistories();
        return *e.blockKernels;
    }
    static void detectChunk (Engine& e, const double* left, const double* right, int frames)
    {
        e.detectChunk (left, right, frames);
    }
    static void interpolateChunk (Engine& e, const block::Kernels& k, int frames) { e.interpolateChunk (k, frames); }
    static void colourChunk (Engine& e, const block::Kernels& k, int frames) { e.colourChunk (k, frames); }
    static void decimateChunk (Engine& e, const block::Kernels& k, int frames) { e.decimateChunk (k, frames); }
    static void finishChunk (Engine& e, double* left, double* right, int frames) { e.finishChunk (left, right, frames); }
};
} // namespace vantrel::tovo
