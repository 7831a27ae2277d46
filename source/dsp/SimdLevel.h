#pragma once

namespace velmora
{
// The widest vector code the signal path may use. The convolver takes the level when it is
// prepared; every level gives the same results within float rounding.
enum class SimdLevel
{
    scalar,
    sse2,
    avx2 // AVX2 with FMA
};

// [any thread] The best level this processor supports.
SimdLevel cpuSimdLevel() noexcept;
// [any thread] The level in use: the processor's best unless a test lowered it.
SimdLevel simdLevel() noexcept;
// [preparing thread] Lets tests hold the paths against each other; clamped to the processor's best.
void setSimdLevel (SimdLevel level) noexcept;
} // namespace velmora
