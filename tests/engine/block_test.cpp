// The block path against the frame path, and the instruction-set paths
// against each other. The plain and SSE2 paths give the frame path's bits; the
// fused paths (AVX2, AVX-512) give each other's, within 1e-12 of the signal's
// scale of the frame path's. Every path gives the same bits for any block sizes.

#include "Isa.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    // The signal's scale at each frame: the peak of the input (as the input
    // guard passes it) and of this output over the last second.
    std::vector<double> scale;
};

// What a fused path may differ from the frame path by, relative to the
// signal's scale: far above its rounding (about 1e-14 seen), far below
// anything audible or any fault.
constexpr double fusedBound = 1e-12;

bool fused (Isa path) { return isa::kernels (path).fused; }

double guarded (double x) { return std::isfinite (x) ? std::min (std::abs (x), 128.0) : 0.0; }

// A peak meter with a one-second fall over the inputs and the output.
void measureScale (Output& r, const std::vector<double>& inL, const std::vector<double>& inR)
{
    const double fall = std::exp (-1.0 / fs);
    double peak = 0.0;
    r.scale.resize (r.left.size());
    for (size_t n = 0; n < r.left.size(); ++n)
    {
        peak = std::max ({ peak * fall, guarded (inL[n]), guarded (inR[n]), std::abs (r.left[n]), std::abs (r.right[n]) });
        r.scale[n] = peak;
    }
}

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
    measureScale (r, inL, inR);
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

void expectSame (const Output& got, const Output& want, const char* name)
{
    expectSame (got.left, want.left, "left", name);
    expectSame (got.right, want.right, "right", name);
    expectSame (got.meters, want.meters, "meters", name);
}

// Within the fused bound of the reference `want`: the outputs relative to the
// signal's scale at their frame, the meters (decibels and peaks) relative to
// their value, or to 1 below it.
void expectWithinBound (const Output& got, const Output& want, const char* name)
{
    ASSERT_EQ (got.left.size(), want.left.size());
    ASSERT_EQ (got.meters.size(), want.meters.size());
    for (size_t i = 0; i < want.left.size(); ++i)
    {
        const double allowed = fusedBound * want.scale[i];
        ASSERT_LE (std::abs (got.left[i] - want.left[i]), allowed)
            << name << ": left at " << i << ": " << got.left[i] << " instead of " << want.left[i];
        ASSERT_LE (std::abs (got.right[i] - want.right[i]), allowed)
            << name << ": right at " << i << ": " << got.right[i] << " instead of " << want.right[i];
    }
    for (size_t i = 0; i < want.meters.size(); ++i)
        ASSERT_LE (std::abs (got.meters[i] - want.meters[i]), fusedBound * std::max (1.0, std::abs (want.meters[i])))
            << name << ": meter " << i % 4 << " after block " << i / 4 << ": " << got.meters[i] << " instead of "
            << want.meters[i];
}

// The frame path's bits on an unfused path, its bound on a fused one.
void expectMatches (Isa path, const Output& got, const Output& want, const char* name)
{
    if (fused (path))
        expectWithinBound (got, want, name);
    else
        expectSame (got, want, name);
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
        expectMatches (isa::active(), block, frame, c.name);
        ++seed;
    }
}

TEST (BlockPath, MixesWithFrameCallsAndNothingForEmptyOrMissingBuffers)
{
    Engine a, b;
    const std::vector<double> x = hostileMaterial (5000, 4);
    Output mixed, frames;
    mixed.left.resize (x.size());
    for (size_t at = 0; at < x.size(); at += 100)
    {
        // Alternate between the paths on one engine.
        if ((at / 100) % 2 == 0)
            a.processBlock (&x[at], &x[at], &mixed.left[at], nullptr, 100);
        else
            for (size_t k = at; k < at + 100; ++k)
                mixed.left[k] = a.processFrame (x[k], x[k]).left;
        for (size_t k = at; k < at + 100; ++k)
            frames.left.push_back (b.processFrame (x[k], x[k]).left);
    }
    mixed.right = mixed.left;
    frames.right = frames.left;
    measureScale (frames, x, x);
    expectMatches (isa::active(), mixed, frames, "frames and blocks in turn");

    const Engine before = a;
    double sink = 7.0;
    a.processBlock (x.data(), x.data(), &sink, &sink, 0);
    a.processBlock (x.data(), x.data(), &sink, &sink, -5);
    a.processBlock (nullptr, x.data(), &sink, &sink, 10);
    a.processBlock (x.data(), x.data(), nullptr, &sink, 10);
    EXPECT_EQ (sink, 7.0);
    EXPECT_EQ (std::memcmp (&before, &a, sizeof (Engine)), 0) << "no state touched";
}

// Every unfused instruction-set path this machine has gives the plain path's
// bits (and so the frame path's); every fused one stays within its bound of
// them and gives the other fused paths' bits: they fuse the same operations.
TEST (BlockPath, InstructionSetPathsAgreeOrStayWithinTheirBound)
{
    const std::vector<int> sizes { 1, 5, 64, 77, 256, 3, 4096 };
    ASSERT_TRUE (isa::force (Isa::plain));
    const Output reference = render (true, Layout::stereo, sizes, 40000, 21);
    EXPECT_FALSE (fused (Isa::plain));

    int compared = 0;
    const Output* fusedReference = nullptr;
    Output fusedFirst;
    for (Isa path : { Isa::sse2, Isa::avx2, Isa::avx512 })
    {
        if (! isa::force (path))
            continue;
        const Output got = render (true, Layout::stereo, sizes, 40000, 21);
        ++compared;
        expectMatches (path, got, reference, isa::name (path));
        if (! fused (path))
            continue;
        if (fusedReference == nullptr)
        {
            fusedFirst = got;
            fusedReference = &fusedFirst;
        }
        else
        {
            expectSame (got, *fusedReference, isa::name (path));
        }
    }
    isa::unforce();
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    EXPECT_GE (compared, 1) << "an x86-64 build has at least the SSE2 path";
#endif
    EXPECT_TRUE (isa::available (isa::preferred()));
}

namespace
{
// Stereo material with its pauses, at fixed frames: a swelling chord, noise
// that steps in level, or the hostile material.
enum class Material { music, noise, hostile };

std::vector<double> material (Material m, long frames, unsigned seed)
{
    if (m == Material::hostile)
        return hostileMaterial (frames, seed);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> noise (-1.0, 1.0);
    std::vector<double> x ((size_t) frames);
    for (long n = 0; n < frames; ++n)
    {
        const long second = n / (long) fs;
        const bool pause = n % 24000 > 20000;
        double v = 0.0;
        if (m == Material::music)
        {
            const double swell = 0.55 + 0.45 * std::sin (twoPi * 0.7 * n / fs + seed);
            v = swell * (sine (0.5, 98.0 + seed, n) + sine (0.25, 440.0, n) + sine (0.12, 2300.0 + 10.0 * seed, n));
        }
        else
        {
            v = noise (rng) * (second % 2 == 0 ? 0.9 : 0.05);
        }
        x[(size_t) n] = pause ? 0.0 : v;
    }
    return x;
}

// Feeds the material in blocks of `sizes` (cycling) on the block path, or frame
// by frame, switching from `first` to `second` at half time (the ramps move there).
Output renderSettings (bool blocks, const std::vector<double>& inL, const std::vector<double>& inR,
                       const Parameters& first, const Parameters& second, const std::vector<int>& sizes)
{
    const long frames = (long) inL.size(), half = frames / 2;
    Engine e;
    e.prepare (fs, first);
    Output r;
    r.left.resize ((size_t) frames);
    r.right.resize ((size_t) frames);
    for (long at = 0, i = 0; at < frames; ++i)
    {
        if (at == half)
            e.setParameters (second);
        const long end = at < half ? half : frames;
        const long n = std::min<long> (sizes[(size_t) i % sizes.size()], end - at);
        const size_t s = (size_t) at;
        if (blocks)
            e.processBlock (&inL[s], &inR[s], &r.left[s], &r.right[s], (int) n);
        else
            for (size_t k = s; k < s + (size_t) n; ++k)
            {
                const Frame f = e.processFrame (inL[k], inR[k]);
                r.left[k] = f.left;
                r.right[k] = f.right;
            }
        r.meters.insert (r.meters.end(), { e.meterReductionDb(), e.meterInputPeak(), e.meterOutputPeak(), Access::autoGainDb (e) });
        at += n;
    }
    measureScale (r, inL, inR);
    return r;
}

struct Setting
{
    const char* name;
    Parameters p;
};

std::vector<Setting> settingsTable()
{
    std::vector<Setting> t;
    Parameters p;
    t.push_back ({ "defaults", p });
    p.peakReduction = 0.0;
    p.character = 0.0;
    t.push_back ({ "no reduction, no colour", p });
    p = Parameters {};
    p.peakReduction = 100.0;
    p.limit = true;
    p.inputDb = 18.0;
    p.character = 100.0;
    t.push_back ({ "heavy limiting, full colour", p });
    p = Parameters {};
    p.peakReduction = 60.0;
    p.inputDb = -18.0;
    p.autoGain = true;
    p.character = 50.0;
    p.sidechainHz = 180.0;
    t.push_back ({ "auto gain", p });
    p = Parameters {};
    p.peakReduction = 40.0;
    p.mix = 50.0;
    p.outputDb = 18.0;
    p.character = 100.0;
    p.sidechainHz = 20.0;
    t.push_back ({ "half mix, loud", p });
    p = Parameters {};
    p.peakReduction = 50.0;
    p.bypass = true;
    t.push_back ({ "bypass", p });
    return t;
}
} // namespace

// Each fused path against the frame path on long music, noise and hostile
// material, mono and stereo, in every region of the parameters, and moving
// from each into the next.
TEST (BlockPath, FusedPathsStayWithinTheirBoundOfTheFramePath)
{
    std::vector<Isa> paths;
    for (Isa path : { Isa::avx2, Isa::avx512 })
        if (isa::available (path) && fused (path))
            paths.push_back (path);
    if (paths.empty())
        GTEST_SKIP() << "no fused path on this processor";

    const std::vector<Setting> settings = settingsTable();
    const std::vector<int> sizes { 256, 1, 100, 512, 7, 4096 };
    unsigned seed = 40;
    for (const Material m : { Material::music, Material::noise, Material::hostile })
        for (const bool stereo : { true, false })
            for (size_t i = 0; i < settings.size(); ++i, ++seed)
            {
                const long frames = 2 * (long) fs;
                const std::vector<double> inL = material (m, frames, seed);
                const std::vector<double> inR = stereo ? material (m, frames, seed + 1000) : inL;
                const Setting& from = settings[i];
                const Setting& to = settings[(i + 1) % settings.size()];
                const Output want = renderSettings (false, inL, inR, from.p, to.p, sizes);
                for (Isa path : paths)
                {
                    ASSERT_TRUE (isa::force (path));
                    const Output got = renderSettings (true, inL, inR, from.p, to.p, sizes);
                    isa::unforce();
                    const std::string name = std::string (isa::name (path)) + ", material " + std::to_string ((int) m)
                                             + (stereo ? ", stereo, " : ", mono, ") + from.name + " to " + to.name;
                    expectWithinBound (got, want, name.c_str());
                }
            }
}

// A path's results do not depend on how the host splits its blocks: single
// frames, sizes that are no multiple of a vector or a chunk, and host sizes
// give the same bits on every path.
TEST (BlockPath, EveryPathGivesTheSameBitsForAnyBlockSizes)
{
    const std::vector<std::vector<int>> splits { { 1 }, { 3, 7, 13, 1, 31, 65, 2, 127 }, { 512, 64, 4096, 5 } };
    const std::vector<Setting> settings = settingsTable();
    const std::vector<double> inL = material (Material::hostile, 30000, 8);
    const std::vector<double> inR = material (Material::music, 30000, 9);
    for (Isa path : { Isa::plain, Isa::sse2, Isa::avx2, Isa::avx512 })
    {
        if (! isa::force (path))
            continue;
        const Output first = renderSettings (true, inL, inR, settings[2].p, settings[3].p, splits[0]);
        for (size_t i = 1; i < splits.size(); ++i)
        {
            const Output got = renderSettings (true, inL, inR, settings[2].p, settings[3].p, splits[i]);
            // The meters are read after each block: only the signal can be compared.
            expectSame (got.left, first.left, "left", isa::name (path));
            expectSame (got.right, first.right, "right", isa::name (path));
        }
    }
    isa::unforce();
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
