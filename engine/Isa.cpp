/*
 * Picks the instruction set the engine's block kernels run on, and hands out its kernel table. A
 * path is available only if its table is built into this binary (table) and the processor reports
 * it (reported). choose walks the paths from widest to narrowest, starting at a named request.
 * preferred feeds it the TOVO_ISA environment variable, and active returns the path stored by
 * force, or preferred when none is forced.
 */
#include "Isa.h"
#include "BlockKernels.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <iterator>

namespace vantrel::tovo
{
namespace block
{
#if TOVO_X86_KERNELS
extern const Kernels sse2Kernels;
extern const Kernels avx2Kernels;
extern const Kernels avx512Kernels;
#endif
} // namespace block

namespace
{
// Returns nullptr for a path whose kernels this binary lacks; without TOVO_X86_KERNELS only plain
// has a table.
const block::Kernels* table (Isa path) noexcept
{
    switch (path)
    {
#if TOVO_X86_KERNELS
        case Isa::sse2: return &block::sse2Kernels;
        case Isa::avx2: return &block::avx2Kernels;
        case Isa::avx512: return &block::avx512Kernels;
#endif
        case Isa::plain: return &block::plainKernels;
        default: return nullptr;
    }
}

bool reported (Isa path) noexcept
{
#if TOVO_X86_KERNELS
    // __builtin_cpu_supports needs the CPU model data that __builtin_cpu_init fills in.
    __builtin_cpu_init();
    switch (path)
    {
        case Isa::plain:
        case Isa::sse2: return true;
        // The wide paths' kernels fuse multiply-adds.
        case Isa::avx2: return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
        case Isa::avx512: return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("fma");
    }
    return false;
#else
    return path == Isa::plain;
#endif
}

// Widest first.
constexpr Isa paths[] = { Isa::avx512, Isa::avx2, Isa::sse2, Isa::plain };

// Folds case on the request only, so "AVX2" matches "avx2". Lengths must agree: "avx" fails
// against "avx2", since the loop stops with '\0' facing 'v'.
bool sameName (const char* request, const char* name) noexcept
{
    for (; *request != '\0' && *name != '\0'; ++request, ++name)
    {
        const char c = *request >= 'A' && *request <= 'Z' ? static_cast<char> (*request - 'A' + 'a') : *request;
        if (c != *name)
            return false;
    }
    return *request == *name;
}

std::atomic<int> forcedPath { -1 };
} // namespace

namespace isa
{
const char* name (Isa path) noexcept
{
    switch (path)
    {
        case Isa::plain: return "plain";
        case Isa::sse2: return "sse2";
        case Isa::avx2: return "avx2";
        case Isa::avx512: return "avx512";
    }
    return "unknown";
}

bool available (Isa path) noexcept { return table (path) != nullptr && reported (path); }

Isa choose (const char* request, bool (*has) (Isa) noexcept) noexcept
{
    // Start at the named path; an unknown name starts at the widest.
    std::size_t first = 0;
    // For example, "avx2" sets first to 1; on a processor without AVX2 the loop below then returns
    // sse2, never avx512.
    if (request != nullptr)
        for (std::size_t i = 0; i < std::size (paths); ++i)
            if (sameName (request, name (paths[i])))
                first = i;

    for (std::size_t i = first; i < std::size (paths); ++i)
        if (has (paths[i]))
            return paths[i];
    // Reached only if `has` rejects every path, plain included.
    return Isa::plain;
}

Isa preferred() noexcept { return choose (std::getenv ("TOVO_ISA"), available); }

Isa active() noexcept
{
    // -1 means nothing is forced. Relaxed ordering fits because no other data is published with
    // this value.
    const int path = forcedPath.load (std::memory_order_relaxed);
    return path < 0 ? preferred() : static_cast<Isa> (path);
}

bool force (Isa path) noexcept
{
    if (! available (path))
        return false;
    forcedPath.store (static_cast<int> (path), std::memory_order_relaxed);
    return true;
}

void unforce() noexcept { forcedPath.store (-1, std::memory_order_relaxed); }

const block::Kernels& kernels (Isa path) noexcept
{
    const block::Kernels* k = table (path);
    return k != nullptr ? *k : block::plainKernels;
}
} // namespace isa
} // namespace vantrel::tovo
