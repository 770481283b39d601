#pragma once

// Which instruction set the engine's block kernels run on. The process picks
// the best one the processor reports, once; every path gives the same bits.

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
    avx2,
    avx512
};

namespace isa
{
const char* name (Isa path) noexcept;

// Built into this binary and reported by this processor (and its system).
bool available (Isa path) noexcept;

// The path this process picked for itself.
Isa preferred() noexcept;

// The path in use now: the preferred one unless a test or a benchmark forced
// another. Returns false, changing nothing, if `path` is not available here.
Isa active() noexcept;
bool force (Isa path) noexcept;

// The active path's kernels; for fewer frames than its vectors hold, the plain
// ones, which give the same bits without computing lanes that are thrown away.
const block::Kernels& kernels (int frames) noexcept;
} // namespace isa
} // namespace vantrel::tovo
