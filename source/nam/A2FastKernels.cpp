#include "nam/A2FastKernels.h"

#include <atomic>

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
 #include <immintrin.h>
 #define VELMORA_A2_VECTOR_KERNEL 1
// The accumulators must stay in registers at every optimisation level.
 #define VELMORA_UNROLL _Pragma ("GCC unroll 16")
#endif

namespace nam::wavenet::a2_fast
{
namespace
{
#if VELMORA_A2_VECTOR_KERNEL
bool cpuHasVectorKernel()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}
#else
bool cpuHasVectorKernel()
{
    return false;
}
#endif

std::atomic<bool>& enabledFlag()
{
    static std::atomic<bool> enabled { cpuHasVectorKernel() };
    return enabled;
}

#if VELMORA_A2_VECTOR_KERNEL
// Frames are done F at a time so that every weight row loaded serves F accumulators.
template <int F>
__attribute__ ((target ("avx2,fma"))) inline void framesAvx2 (const A2FastLayerBlock& b, int t)
{
    __m256 acc[std::size_t { F }];
    const __m256 bias = _mm256_loadu_ps (b.convBias);
    VELMORA_UNROLL
    for (int f = 0; f < F; ++f)
        acc[f] = bias;
    for (int k = 0; k < b.kernelSize; ++k)
    {
        const float* w = b.convWeights + k * 64;
        const float* x = b.tapRows[k] + t * 8;
        VELMORA_UNROLL
        for (int i = 0; i < 8; ++i)
        {
            const __m256 wi = _mm256_loadu_ps (w + i * 8);
            VELMORA_UNROLL
            for (int f = 0; f < F; ++f)
                acc[f] = _mm256_fmadd_ps (wi, _mm256_broadcast_ss (x + f * 8 + i), acc[f]);
        }
    }
    const __m256 mixin = _mm256_loadu_ps (b.mixinWeights);
    const __m256 slope = _mm256_set1_ps (0.01f);
    const __m256 bias1x1 = _mm256_loadu_ps (b.layer1x1Bias);
    VELMORA_UNROLL
    for (int f = 0; f < F; ++f)
    {
        const int frame = t + f;
        __m256 z = _mm256_fmadd_ps (mixin, _mm256_broadcast_ss (b.input + frame), acc[f]);
        // LeakyReLU: for z < 0, 0.01 z is the larger of the two.
        z = _mm256_max_ps (z, _mm256_mul_ps (z, slope));
        float* sum = b.headSum + frame * 8;
        _mm256_storeu_ps (sum, _mm256_add_ps (_mm256_loadu_ps (sum), z));
        alignas (32) float zs[8];
        _mm256_store_ps (zs, z);
        __m256 r = bias1x1;
        VELMORA_UNROLL
        for (int i = 0; i < 8; ++i)
            r = _mm256_fmadd_ps (_mm256_loadu_ps (b.layer1x1Weights + i * 8), _mm256_broadcast_ss (zs + i), r);
        float* res = b.residual + frame * 8;
        _mm256_storeu_ps (res, _mm256_add_ps (_mm256_loadu_ps (res), r));
    }
}

__attribute__ ((target ("avx2,fma"))) void processAvx2 (const A2FastLayerBlock& b, int n)
{
    int t = 0;
    for (; t + 8 <= n; t += 8)
        framesAvx2<8> (b, t);
    for (; t + 4 <= n; t += 4)
        framesAvx2<4> (b, t);
    for (; t < n; ++t)
        framesAvx2<1> (b, t);
}

__attribute__ ((target ("avx2,fma"))) void headAvx2 (const A2FastHeadBlock& b, int n)
{
    for (int t = 0; t < n; ++t)
    {
        __m256 acc = _mm256_setzero_ps();
        VELMORA_UNROLL
        for (int k = 0; k < 16; ++k)
            acc = _mm256_fmadd_ps (_mm256_loadu_ps (b.weights + k * 8), _mm256_loadu_ps (b.tapRows[k] + t * 8), acc);
        const __m128 half = _mm_add_ps (_mm256_castps256_ps128 (acc), _mm256_extractf128_ps (acc, 1));
        const __m128 pair = _mm_add_ps (half, _mm_movehl_ps (half, half));
        const __m128 one = _mm_add_ss (pair, _mm_shuffle_ps (pair, pair, 1));
        b.output[t] = (b.bias + _mm_cvtss_f32 (one)) * b.scale;
    }
}
#endif
} // namespace

bool vectorKernelEnabled() noexcept { return enabledFlag().load (std::memory_order_relaxed); }

void setVectorKernelEnabled (bool enabled) noexcept
{
    enabledFlag().store (enabled && cpuHasVectorKernel(), std::memory_order_relaxed);
}

// Audio thread.
void processLayerBlock8 (const A2FastLayerBlock& block, int n) noexcept
{
#if VELMORA_A2_VECTOR_KERNEL
    processAvx2 (block, n);
#else
    (void) block;
    (void) n;
#endif
}

// Audio thread.
void processHeadBlock8 (const A2FastHeadBlock& block, int n) noexcept
{
#if VELMORA_A2_VECTOR_KERNEL
    headAvx2 (block, n);
#else
    (void) block;
    (void) n;
#endif
}
} // namespace nam::wavenet::a2_fast
