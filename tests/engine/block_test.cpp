// The block path against the frame path, and the instruction-set paths
// against each other: all of them bit for bit.

#include "Isa.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <stdlib.h>
#include <string>
#include <vector>

using namespace tovotest;
using vantrel::tovo::Isa;
namespace isa = vantrel::tovo::isa;

namespace
{
// Noise, tones, silence long enough to freeze auto gain, and the samples the
// input guard must repair: NaN, infinities and huge values.
std::vector<double> hostileMaterial (long frames, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> noise (-1.0, 1.0);
    std::uniform_int_distribution<int> pick (0, 99);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> x ((size_t) frames);
    for (long n = 0; n < frames; ++n)
    {
        const long segment = (n / 6000) % 4;
        double v = segment == 0 ? 0.8 * noise (rng)
                 : segment == 1 ? sine (0.9, 220.0 + seed, n) + 0.05 * noise (rng)
                 : segment == 2 ? 0.0
                                : 0.02 * sine (1.0, 3000.0, n);
        switch (pick (rng))
        {
            case 0: v = nan; break;
            case 1: v = (n & 1) ? inf : -inf; break;
            case 2: v = (n & 1) ? 1e300 : -500.0; break;
            default: break;
        }
        x[(size_t) n] = v;
    }
    return x;
}

// A new, random setting of every parameter and flag.
Parameters randomParameters (std::mt19937& rng)
{
    std::uniform_real_distribution<double> u (0.0, 1.0);
    Parameters p;
    p.inputDb = -18.0 + 36.0 * u (rng);
    p.peakReduction = 100.0 * u (rng);
    p.outputDb = -24.0 + 42.0 * u (rng);
    p.character = u (rng) < 0.2 ? 0.0 : 100.0 * u (rng);
    p.mix = u (rng) < 0.2 ? 100.0 : 100.0 * u (rng);
    p.sidechainHz = 20.0 + 160.0 * u (rng);
    p.limit = u (rng) < 0.5;
    p.bypass = u (rng) < 0.2;
    p.autoGain = u (rng) < 0.5;
    return p;
}

enum class Layout { stereo, mono, inPlace, leftOnly };

struct Output
{
    std::vector<double> left, right, meters;
};

// Feeds the material in blocks of the given sizes (cycling), with a parameter
// change before a third of the blocks; the frame path gets the same changes at
// the same frames.
Output render (bool blocks, Layout layout, const std::vector<int>& sizes, long frames, unsigned seed)
{
    const std::vector<double> inL = hostileMaterial (frames, seed);
    const std::vector<double> inR = layout == Layout::stereo || layout == Layout::inPlace
                                        ? hostileMaterial (frames, seed + 1) : inL;
    std::mt19937 rng (seed);
    Engine e;
    e.prepare (fs, randomParameters (rng));

    Output r;
    r.left.resize ((size_t) frames);
    r.right.resize ((size_t) frames);
    std::vector<double> bufL = inL, bufR = inR;
    for (long at = 0, i = 0; at < frames; ++i)
    {
        const long n = std::min<long> (sizes[(size_t) i % sizes.size()], frames - at);
        if (rng() % 3 == 0)
            e.setParameters (randomParameters (rng));

        const size_t s = (size_t) at;
        if (! blocks)
        {
            for (size_t k = s; k < s + (size_t) n; ++k)
            {
                const Frame f = e.processFrame (inL[k], inR[k]);
                r.left[k] = f.left;
                r.right[k] = layout == Layout::leftOnly ? 0.0 : f.right;
            }
        }
        else if (layout == Layout::inPlace)
        {
            e.processBlock (&bufL[s], &bufR[s], &bufL[s], &bufR[s], (int) n);
            std::copy (bufL.begin() + (long) s, bufL.begin() + (long) s + n, r.left.begin() + (long) s);
            std::copy (bufR.begin() + (long) s, bufR.begin() + (long) s + n, r.right.begin() + (long) s);
        }
        else
        {
            const double* right = layout == Layout::stereo ? &inR[s] : &inL[s];
            e.processBlock (&inL[s], right, &r.left[s], layout == Layout::leftOnly ? nullptr : &r.right[s], (int) n);
        }
        r.meters.insert (r.meters.end(), { e.meterReductionDb(), e.meterInputPeak(), e.meterOutputPeak(), Access::autoGainDb (e) });
        at += n;
    }
    return r;
}

// Bit for bit: the paths share their arithmetic.
void expectSame (const std::vector<double>& got, const std::vector<double>& want, const char* what, const char* name)
{
    ASSERT_EQ (got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ (std::memcmp (&got[i], &want[i], sizeof (double)), 0)
            << name << ": " << what << " at " << i << ": " << got[i] << " instead of " << want[i];
}
} // namespace

// Every block size a host may send, including sizes that are not multiples
// of the internal chunk or of any vector width, in every layout.
TEST (BlockPath, MatchesTheFramePath)
{
    struct Case { const char* name; Layout layout; std::vector<int> sizes; };
    const Case cases[] = {
        { "single frames", Layout::stereo, { 1 } },
        { "odd sizes", Layout::stereo, { 3, 7, 13, 1, 31, 65, 2, 127 } },
        { "around the chunk", Layout::stereo, { 63, 64, 65, 128, 129, 5 } },
        { "host sizes", Layout::stereo, { 256, 512, 4096, 480, 1000 } },
        { "mono", Layout::mono, { 17, 64, 300 } },
        { "in place", Layout::inPlace, { 33, 256, 9 } },
        { "left only", Layout::leftOnly, { 100, 1, 70 } },
    };
    unsigned seed = 11;
    for (const Case& c : cases)
    {
        const long frames = 30000;
        const Output frame = render (false, c.layout, c.sizes, frames, seed);
        const Output block = render (true, c.layout, c.sizes, frames, seed);
        expectSame (block.left, frame.left, "left", c.name);
        expectSame (block.right, frame.right, "right", c.name);
        expectSame (block.meters, frame.meters, "meters", c.name);
        ++seed;
    }
}

TEST (BlockPath, MixesWithFrameCallsAndNothingForEmptyOrMissingBuffers)
{
    Engine a, b;
    const std::vector<double> x = hostileMaterial (5000, 4);
    std::vector<double> out (x.size());
    for (size_t at = 0; at < x.size(); at += 100)
    {
        // Alternate between the paths on one engine.
        if ((at / 100) % 2 == 0)
            a.processBlock (&x[at], &x[at], &out[at], nullptr, 100);
        else
            for (size_t k = at; k < at + 100; ++k)
                out[k] = a.processFrame (x[k], x[k]).left;
        for (size_t k = at; k < at + 100; ++k)
            ASSERT_EQ (out[k], b.processFrame (x[k], x[k]).left) << k;
    }

    const Engine before = a;
    double sink = 7.0;
    a.processBlock (x.data(), x.data(), &sink, &sink, 0);
    a.processBlock (x.data(), x.data(), &sink, &sink, -5);
    a.processBlock (nullptr, x.data(), &sink, &sink, 10);
    a.processBlock (x.data(), x.data(), nullptr, &sink, 10);
    EXPECT_EQ (sink, 7.0);
    EXPECT_EQ (std::memcmp (&before, &a, sizeof (Engine)), 0) << "no state touched";
}

// Every instruction-set path this machine has gives the plain path's bits.
TEST (BlockPath, InstructionSetPathsAreBitIdentical)
{
    const std::vector<int> sizes { 1, 5, 64, 77, 256, 3, 4096 };
    ASSERT_TRUE (isa::force (Isa::plain));
    const Output reference = render (true, Layout::stereo, sizes, 40000, 21);

    int compared = 0;
    for (Isa path : { Isa::sse2, Isa::avx2, Isa::avx512 })
    {
        if (! isa::force (path))
            continue;
        const Output got = render (true, Layout::stereo, sizes, 40000, 21);
        ++compared;
        expectSame (got.left, reference.left, "left", isa::name (path));
        expectSame (got.right, reference.right, "right", isa::name (path));
        expectSame (got.meters, reference.meters, "meters", isa::name (path));
    }
    isa::unforce();
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    EXPECT_GE (compared, 1) << "an x86-64 build has at least the SSE2 path";
#endif
    EXPECT_TRUE (isa::available (isa::preferred()));
}

// TOVO_ISA names a path: that path if the processor has it, else the widest it
// has below it; a name it does not know leaves the choice to the processor.
TEST (InstructionSet, ANamedPathOrTheWidestBelowIt)
{
    constexpr unsigned all = 0b1111, noAvx512 = 0b0111, sse2Only = 0b0011, plainOnly = 0b0001;
    static unsigned machine = all; // bit n: the processor has path n
    const auto has = [] (Isa path) noexcept { return ((machine >> static_cast<unsigned> (path)) & 1u) != 0; };

    const struct { const char* request; unsigned machine; Isa want; } cases[] = {
        { nullptr, all, Isa::avx512 },    { nullptr, noAvx512, Isa::avx2 },    { nullptr, plainOnly, Isa::plain },
        { "avx512", all, Isa::avx512 },   { "avx2", all, Isa::avx2 },          { "sse2", all, Isa::sse2 },
        { "plain", all, Isa::plain },     { "AVX2", all, Isa::avx2 },          { "plain", plainOnly, Isa::plain },
        { "avx512", noAvx512, Isa::avx2 }, { "avx512", sse2Only, Isa::sse2 },  { "avx2", sse2Only, Isa::sse2 },
        { "avx2", plainOnly, Isa::plain }, { "sse2", plainOnly, Isa::plain },
        { "", all, Isa::avx512 },         { "avx", all, Isa::avx512 },         { "avx2 ", noAvx512, Isa::avx2 },
        { "neon", sse2Only, Isa::sse2 },  { "avx5122", all, Isa::avx512 },
    };
    for (const auto& c : cases)
    {
        machine = c.machine;
        EXPECT_EQ (isa::choose (c.request, has), c.want)
            << (c.request != nullptr ? c.request : "(unset)") << " on machine " << c.machine;
    }
}

// The variable is read when an engine is constructed or prepared; a path a
// test or the bench forces still wins.
TEST (InstructionSet, EnvironmentChoosesTheEnginesPathAtPrepare)
{
    const char* const outer = std::getenv ("TOVO_ISA");
    const std::string restore = outer != nullptr ? outer : "";
    isa::unforce();
    unsetenv ("TOVO_ISA");
    const std::string automatic = Access::blockPath (Engine {});

    const struct { const char* value; Isa want; bool named; } cases[] = {
        { "plain", Isa::plain, true }, { "sse2", Isa::sse2, true }, { "avx2", Isa::avx2, true },
        { "avx512", Isa::avx512, true }, { "bogus", Isa::plain, false }, { "", Isa::plain, false },
    };
    for (const auto& c : cases)
    {
        if (c.named && ! isa::available (c.want))
            continue; // the fallback on a smaller processor is the case above
        setenv ("TOVO_ISA", c.value, 1);
        const std::string want = c.named ? isa::name (c.want) : automatic;
        EXPECT_EQ (Access::blockPath (Engine {}), want) << "TOVO_ISA=" << c.value;
    }

    // An engine made before the variable changed takes it at its next prepare.
    setenv ("TOVO_ISA", "plain", 1);
    Engine e;
    setenv ("TOVO_ISA", "sse2", 1);
    EXPECT_STREQ (Access::blockPath (e), "plain");
    e.prepare (fs, Parameters {});
    if (isa::available (Isa::sse2))
    {
        EXPECT_STREQ (Access::blockPath (e), "sse2");
        setenv ("TOVO_ISA", "plain", 1);
        ASSERT_TRUE (isa::force (Isa::sse2));
        EXPECT_STREQ (Access::blockPath (Engine {}), "sse2") << "forced beats the variable";
        isa::unforce();
    }

    if (outer != nullptr)
        setenv ("TOVO_ISA", restore.c_str(), 1);
    else
        unsetenv ("TOVO_ISA");
}
