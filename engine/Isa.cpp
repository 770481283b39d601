#include "Isa.h"
#include "BlockKernels.h"

#include <atomic>
#include <initializer_list>

namespace vantrel::tovo
{
namespace block
{
extern const Kernels plainKernels;
#if TOVO_X86_KERNELS
extern const Kernels sse2Kernels;
extern const Kernels avx2Kernels;
extern const Kernels avx512Kernels;
#endif
} // namespace block

namespace
{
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
    __builtin_cpu_init();
    switch (path)
    {
        case Isa::plain:
        case Isa::sse2: return true;
        case Isa::avx2: return __builtin_cpu_supports ("avx2");
        case Isa::avx512: return __builtin_cpu_supports ("avx512f");
    }
    return false;
#else
    return path == Isa::plain;
#endif
}

std::atomic<const block::Kernels*> forced { nullptr };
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

Isa preferred() noexcept
{
    // The widest path: on the machine measured (an AMD EPYC) AVX-512 ran the
    // block path 5 to 15 % faster than AVX2; see the bench.
    static const Isa choice = [] {
        for (Isa path : { Isa::avx512, Isa::avx2, Isa::sse2 })
            if (available (path))
                return path;
        return Isa::plain;
    }();
    return choice;
}

Isa active() noexcept
{
    const int path = forcedPath.load (std::memory_order_relaxed);
    return path < 0 ? preferred() : static_cast<Isa> (path);
}

bool force (Isa path) noexcept
{
    if (! available (path))
        return false;
    forced.store (table (path), std::memory_order_relaxed);
    forcedPath.store (static_cast<int> (path), std::memory_order_relaxed);
    return true;
}

const block::Kernels& kernels (int frames) noexcept
{
    const auto* k = forced.load (std::memory_order_relaxed);
    if (k == nullptr)
    {
        static const block::Kernels* const chosen = table (preferred());
        k = chosen;
    }
    return frames < k->lanes ? block::plainKernels : *k;
}
} // namespace isa
} // namespace vantrel::tovo
