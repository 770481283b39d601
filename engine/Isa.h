#pragma once

// Which instruction set the engine's block kernels run on. The plain and SSE2
// paths give the frame path's bits; the AVX2 and AVX-512 paths fuse
// multiply-adds and stay within 1e-12 of the signal's scale of them (and give
// each other's bits). An engine takes its path when it is constructed or
// prepared, never on the audio thread.

namespace vantrel::tovo
{
namespace block
{
struct Kernels;
}

enum class Isa
{
    plain,  // one lane, any compiler and processor
    sse2,   // every x86-64 processor
    avx2,   // with FMA
    avx512  // AVX-512F, with FMA
};

namespace isa
{
const char* name (Isa path) noexcept;

// Built into this binary and reported by this processor (and its system).
bool available (Isa path) noexcept;

// The path a request names, on a processor that has the paths `has` reports:
// that path if it has it, else the widest it has below it. A null, empty or
// unknown request takes the widest path it has.
Isa choose (const char* request, bool (*has) (Isa) noexcept) noexcept;

// The path engines take unless one is forced: the environment variable
// TOVO_ISA (avx512, avx2, sse2 or plain) read on each call, through choose, for
// processors that clock down under wide vectors and for bug reports.
Isa preferred() noexcept;

// The path engines take now: the forced one if a test or a benchmark forced
// one, else the preferred one. force returns false, changing nothing, if
// `path` is not available here; unforce returns to the preferred path.
Isa active() noexcept;
bool force (Isa path) noexcept;
void unforce() noexcept;

// The kernels of a path built into this binary (the plain ones for any other).
const block::Kernels& kernels (Isa path) noexcept;
} // namespace isa
} // namespace vantrel::tovo
