// The engine's own figure for a steady sine, to judge what a host measured:
// runs a sine through a freshly prepared engine and prints the RMS levels of
// input and output over a window, in dBFS (the louder channel).
//
// Usage: tovo_engine_level <rate> <level dBFS> <frequency Hz> <from s> <to s> [id=value ...]
//   ids: input reduction output character mix sidechain limit bypass autogain,
//   in the parameters' own units (dB, 0-100, %, Hz, 0/1).
// Prints: "<input dBFS> <output dBFS>".

#include "Engine.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
bool setField (vantrel::tovo::Parameters& p, const std::string& id, double value)
{
    struct Field
    {
        const char* id;
        double vantrel::tovo::Parameters::*real;
        bool vantrel::tovo::Parameters::*flag;
    };
    using P = vantrel::tovo::Parameters;
    static const Field fields[] = {
        { "input", &P::inputDb, nullptr },        { "reduction", &P::peakReduction, nullptr },
        { "output", &P::outputDb, nullptr },      { "character", &P::character, nullptr },
        { "mix", &P::mix, nullptr },              { "sidechain", &P::sidechainHz, nullptr },
        { "limit", nullptr, &P::limit },          { "bypass", nullptr, &P::bypass },
        { "autogain", nullptr, &P::autoGain },
    };
    for (const auto& f : fields)
        if (id == f.id)
        {
            if (f.real != nullptr)
                p.*f.real = value;
            else
                p.*f.flag = value >= 0.5;
            return true;
        }
    return false;
}

double toDb (double sumOfSquares, long count)
{
    return count > 0 && sumOfSquares > 0.0 ? 10.0 * std::log10 (sumOfSquares / (double) count) : -HUGE_VAL;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 6)
    {
        std::fprintf (stderr, "usage: tovo_engine_level <rate> <level dBFS> <Hz> <from s> <to s> [id=value ...]\n");
        return 2;
    }
    const double rate = std::atof (argv[1]);
    const double amplitude = std::pow (10.0, std::atof (argv[2]) / 20.0);
    const double hz = std::atof (argv[3]);
    const long from = std::lround (std::atof (argv[4]) * rate);
    const long to = std::lround (std::atof (argv[5]) * rate);

    vantrel::tovo::Parameters p;
    for (int i = 6; i < argc; ++i)
    {
        const char* eq = std::strchr (argv[i], '=');
        if (eq == nullptr || ! setField (p, std::string (argv[i], (size_t) (eq - argv[i])), std::atof (eq + 1)))
        {
            std::fprintf (stderr, "tovo_engine_level: cannot read setting '%s'\n", argv[i]);
            return 2;
        }
    }

    static vantrel::tovo::Engine engine; // large: not on the stack
    engine.prepare (rate, p);

    // The same sine a host-side generator makes: phase accumulated in double,
    // samples stored as 32-bit floats in and out.
    double phase = 0.0, inSquares = 0.0, outLeft = 0.0, outRight = 0.0;
    for (long i = 0; i < to; ++i)
    {
        const auto x = (double) (float) (amplitude * std::sin (phase * 6.283185307179586));
        phase += hz / rate;
        if (phase >= 1.0)
            phase -= 1.0;
        const auto y = engine.processFrame (x, x);
        if (i >= from)
        {
            inSquares += x * x;
            const auto l = (double) (float) y.left, r = (double) (float) y.right;
            outLeft += l * l;
            outRight += r * r;
        }
    }
    const long count = to - from;
    std::printf ("%.4f %.4f\n", toDb (inSquares, count), std::fmax (toDb (outLeft, count), toDb (outRight, count)));
    return 0;
}
