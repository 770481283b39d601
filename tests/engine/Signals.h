#pragma once

#include "Engine.h"

#include <cmath>
#include <functional>

namespace tovotest
{
using vantrel::tovo::Engine;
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
} // namespace tovotest
