/*
 * Reports the processor's widest vector level and keeps one level in use for the whole process,
 * which starts at that best and can only be set at or below it.
 */
#include "dsp/SimdLevel.h"

#include <atomic>

namespace velmora
{
namespace
{
std::atomic<SimdLevel>& levelInUse()
{
    static std::atomic<SimdLevel> level { cpuSimdLevel() };
    return level;
}
} // namespace

SimdLevel cpuSimdLevel() noexcept
{
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
        return SimdLevel::avx2;
    return SimdLevel::sse2;
#else
    return SimdLevel::scalar;
#endif
}

SimdLevel simdLevel() noexcept
{
    return levelInUse().load (std::memory_order_relaxed);
}

void setSimdLevel (SimdLevel level) noexcept
{
    const SimdLevel best = cpuSimdLevel();
    // The enum runs scalar, sse2, avx2, so asking for avx2 on a processor without AVX2 and FMA
    // stores sse2.
    levelInUse().store (static_cast<int> (level) > static_cast<int> (best) ? best : level, std::memory_order_relaxed);
}
} // namespace velmora
