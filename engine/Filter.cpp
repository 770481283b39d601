// The oversampling filter: its design, the plain polyphase interpolator and
// decimator that walk the rings one tap at a time (the reference the fast
// kernels are held to), and the 4x section on its own.

#include "Conditioning.h"

#include <algorithm>

namespace vantrel::tovo
{
namespace
{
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
} // namespace

void Engine::designFilter() noexcept
{
    constexpr double beta = 8.6;
    const double i0Beta = besselI0 (beta);

    double sum = 0.0;
    for (int i = 0; i < tapCount; ++i)
    {
        const int n = i - (tapCount - 1) / 2;
        const double r = n / 224.0;
        const double w = besselI0 (beta * std::sqrt (std::max (1.0 - r * r, 0.0))) / i0Beta;
        const double h = n == 0 ? 0.237 : std::sin (0.744557458900781 * n) / (stage::pi * n);
        taps[i] = w * h;
        sum += taps[i];
    }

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
        folded.sum13[q] = folded.row1[q] + folded.row1[111 - q];
        folded.diff13[q] = folded.row1[q] - folded.row1[111 - q];
    }
}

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

double Engine::passThroughSection (Channel& c, double x) noexcept
{
    return runSection (c, x, [] (const double in[4], double out[4]) noexcept
                       {
                           for (int p = 0; p < 4; ++p)
                               out[p] = in[p];
                       });
}

} // namespace vantrel::tovo
