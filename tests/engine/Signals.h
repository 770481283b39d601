#pragma once

#include "Engine.h"
#include "EngineTestAccess.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace tovotest
{
using vantrel::tovo::Engine;
using Access = vantrel::tovo::EngineTestAccess;
using vantrel::tovo::Frame;
using vantrel::tovo::Parameters;

constexpr double fs = 48000.0;
constexpr double twoPi = 6.283185307179586;

inline double sine (double peak, double hz, long n, double rate = fs)
{
    return peak * std::sin (twoPi * hz * double (n) / rate);
}

inline double dbToGain (double db) { return std::pow (10.0, db / 20.0); }

inline Parameters params (double peakReduction = 25.0, bool limit = false)
{
    Parameters p;
    p.peakReduction = peakReduction;
    p.limit = limit;
    return p;
}

// Feeds `frames` frames of the same signal to both channels, starting at
// sample index `start`; calls `each` after every frame with the frame index.
inline void feed (Engine& e, long start, long frames, const std::function<double (long)>& signal,
                  const std::function<void (long, Frame)>& each = {})
{
    for (long n = start; n < start + frames; ++n)
    {
        const double x = signal (n);
        const Frame out = e.processFrame (x, x);
        if (each)
            each (n, out);
    }
}
// The two ways to run the engine; behaviour tests hold both to the same figures.
enum class Path { frame, block };

inline const char* name (Path path) { return path == Path::frame ? "frame path" : "block path"; }

// Like feed, on either path; the block path runs in blocks of 256 frames
// (a last, shorter one if `frames` is not a multiple). Returns the outputs.
inline std::vector<Frame> run (Engine& e, Path path, long start, long frames, const std::function<double (long)>& signal)
{
    std::vector<Frame> out ((size_t) frames);
    if (path == Path::frame)
    {
        feed (e, start, frames, signal, [&] (long n, Frame f) { out[(size_t) (n - start)] = f; });
        return out;
    }
    constexpr long blockFrames = 256;
    std::vector<double> in (blockFrames), left (blockFrames), right (blockFrames);
    for (long at = 0; at < frames; at += blockFrames)
    {
        const long n = std::min (blockFrames, frames - at);
        for (long i = 0; i < n; ++i)
            in[(size_t) i] = signal (start + at + i);
        e.processBlock (in.data(), in.data(), left.data(), right.data(), (int) n);
        for (long i = 0; i < n; ++i)
            out[(size_t) (at + i)] = { left[(size_t) i], right[(size_t) i] };
    }
    return out;
}
} // namespace tovotest
