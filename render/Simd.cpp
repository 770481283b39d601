#include "Simd.h"

#include <atomic>

namespace tovorender
{

namespace
{
#if defined(__x86_64__) || defined(__i386__)
// Some work below has a 256-bit form for processors with AVX, which does the
// same operations as the 128-bit one (no fused multiply-add): the same
// results to the last bit on every machine. Set before main(), possibly
// ahead of the runtime's own look at the processor.
const bool processorHasAvx = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
}();

// Tests switch it off to run the 128-bit form on the same machine.
std::atomic<bool> avxInUse { processorHasAvx };
#endif

} // namespace

bool simd::hasAvx() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    return avxInUse.load (std::memory_order_relaxed);
#else
    return false;
#endif
}

bool avxAvailable() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    return processorHasAvx;
#else
    return false;
#endif
}

void useAvx (bool on) noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    avxInUse.store (on && processorHasAvx, std::memory_order_relaxed);
#else
    (void) on;
#endif
}

} // namespace tovorender
