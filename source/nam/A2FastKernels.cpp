/*
 * Runs the inner loops of a WaveNet model's layers and output head on x86 vector units, picking
 * AVX-512 or AVX2 with FMA at run time. A layer kernel, per frame, sums an 8-channel convolution
 * over kernelSize taps, adds a mixin of the input sample, applies LeakyReLU, adds the result into
 * the head sum and, when a residual buffer is given, adds a 1x1 convolution of it there. A head
 * kernel takes a dot product of 16 taps of 8 channels to give one output. Interleaved blocks keep
 * a frame's 8 channels together; planar blocks keep each channel in its own row, ringStride apart.
 * The kernel in use lives in one process-wide atomic. Without GCC or Clang on x86, every entry
 * point leaves its block untouched.
 */
#include "nam/A2FastKernels.h"

#include <algorithm>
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
// Checks the widest set first, so a CPU with avx512f reports avx512 even though it also has AVX2.
// AVX2 counts only together with FMA, because every kernel below fuses its multiply-adds.
VectorKernel fastestOnThisCpu()
{
    // Fills the CPU feature data that the __builtin_cpu_supports calls below read.
    __builtin_cpu_init();
    if (__builtin_cpu_supports ("avx512f"))
        return VectorKernel::avx512;
    if (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
        return VectorKernel::avx2;
    return VectorKernel::none;
}
#else
VectorKernel fastestOnThisCpu()
{
    return VectorKernel::none;
}
#endif

// A function-local static, so the CPU is probed on the first call and the language makes that
// first initialisation thread-safe; later calls return the same atomic.
std::atomic<VectorKernel>& kernelInUse()
{
    static std::atomic<VectorKernel> kernel { fastestOnThisCpu() };
    return kernel;
}

#if VELMORA_A2_VECTOR_KERNEL
// Frames are done F at a time so that every weight row loaded serves F accumulators.
template <int F>
__attribute__ ((target ("avx2,fma"))) inline void framesAvx2 (const A2FastLayerBlock& b, int t)
{
    // One 8-lane accumulator per frame. Lane o holds output channel o, starting from the
    // convolution bias.
    __m256 acc[std::size_t { F }];
    const __m256 bias = _mm256_loadu_ps (b.convBias);
    VELMORA_UNROLL
    for (int f = 0; f < F; ++f)
        acc[f] = bias;
    for (int k = 0; k < b.kernelSize; ++k)
    {
        // Tap k's weights form an 8x8 block: row i holds the weights from input channel i to all 8
        // outputs.
        const float* w = b.convWeights + k * 64;
        // Interleaved rows: frame t's 8 channels sit at t*8, so frame t+f, channel i is at x + f*8
        // + i.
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
        // Adds the input sample, scaled per channel by the mixin weights, to the convolution sum.
        __m256 z = _mm256_fmadd_ps (mixin, _mm256_broadcast_ss (b.input + frame), acc[f]);
        // LeakyReLU: for z < 0, 0.01 z is the larger of the two.
        z = _mm256_max_ps (z, _mm256_mul_ps (z, slope));
        // The activations are added onto the head sum, so the head sum builds up over successive
        // layers.
        float* sum = b.headSum + frame * 8;
        _mm256_storeu_ps (sum, _mm256_add_ps (_mm256_loadu_ps (sum), z));
        // With no residual buffer the 1x1 convolution is skipped entirely.
        if (b.residual == nullptr)
            continue;
        // Spills z to an aligned array so that each channel can be broadcast to all lanes for the
        // 1x1 product.
        alignas (32) float zs[8];
        _mm256_store_ps (zs, z);
        __m256 r = bias1x1;
        VELMORA_UNROLL
        for (int i = 0; i < 8; ++i)
            r = _mm256_fmadd_ps (_mm256_loadu_ps (b.layer1x1Weights + i * 8), _mm256_broadcast_ss (zs + i), r);
        float* res = b.residual + frame * 8;
        // The 1x1 result is added onto what the residual buffer already holds for this frame.
        _mm256_storeu_ps (res, _mm256_add_ps (_mm256_loadu_ps (res), r));
    }
}

__attribute__ ((target ("avx2,fma"))) void processAvx2 (const A2FastLayerBlock& b, int n)
{
    // Takes eight frames a step while it can, then four, then one. For n = 13 that is one 8-step,
    // one 4-step and one single frame.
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
        // Lane fold: c and c+4 are added, then the two upper lanes onto the two lower ones, then
        // lane 1 onto lane 0. The planar head kernels add their accumulators in this same order.
        const __m128 half = _mm_add_ps (_mm256_castps256_ps128 (acc), _mm256_extractf128_ps (acc, 1));
        const __m128 pair = _mm_add_ps (half, _mm_movehl_ps (half, half));
        const __m128 one = _mm_add_ss (pair, _mm_shuffle_ps (pair, pair, 1));
        // The bias is added before scaling, so output = (bias + dot product) * scale.
        b.output[t] = (b.bias + _mm_cvtss_f32 (one)) * b.scale;
    }
}

// Eight frames, or the first of them where the mask is set.
template <bool Masked>
__attribute__ ((target ("avx2,fma"))) inline __m256 loadFrames8 (__m256i mask, const float* p)
{
    // Masked loads read no memory in unset lanes and give zero there, so a tail block never reads
    // past the last frame.
    return Masked ? _mm256_maskload_ps (p, mask) : _mm256_loadu_ps (p);
}

template <bool Masked>
__attribute__ ((target ("avx2,fma"))) inline void storeFrames8 (__m256i mask, float* p, __m256 v)
{
    if (Masked)
        _mm256_maskstore_ps (p, mask, v);
    else
        _mm256_storeu_ps (p, v);
}

// The planar layer with eight frames of one channel per vector, 8 J frames a step, for processors
// without AVX-512: with 16 registers it takes O outputs a pass, so that each input vector loaded
// serves O multiply-adds and each weight broadcast J. Each output's sum runs in the same order as
// the other kernels', so all give the same bits. `z` keeps the activations for the 1x1.
template <int O, int J, bool Masked>
__attribute__ ((target ("avx2,fma"))) inline void planarOutputsAvx2 (const A2PlanarLayerBlock& b, int t, int o0,
                                                                     __m256i mask, float (*z)[std::size_t { 8 * J }])
{
    // Channel i of a tap starts ringStride floats after channel i-1.
    const std::ptrdiff_t stride = b.ringStride;
    // O outputs times J vectors of eight frames. With O = 4 and J = 3, the 12 accumulators, 3
    // inputs and one broadcast fill all 16 AVX2 registers.
    __m256 acc[std::size_t { O }][std::size_t { J }];
    VELMORA_UNROLL
    for (int o = 0; o < O; ++o)
    {
        const __m256 bias = _mm256_set1_ps (b.convBias[o0 + o]);
        VELMORA_UNROLL
        for (int j = 0; j < J; ++j)
            acc[o][j] = bias;
    }
    for (int k = 0; k < b.kernelSize; ++k)
    {
        // Offset by o0, so after i steps w[o] is weight (tap k, input i, output o0+o).
        const float* w = b.convWeights + k * 64 + o0;
        const float* x = b.tapStarts[k] + t;
        // Not unrolled: unrolled, GCC keeps every channel's offset in a register of its own and,
        // with the accumulators taking most vector registers, spills them.
 #pragma GCC unroll 1
        for (int i = 0; i < 8; ++i, x += stride, w += 8)
        {
            __m256 xi[std::size_t { J }];
            VELMORA_UNROLL
            for (int j = 0; j < J; ++j)
                xi[j] = loadFrames8<Masked> (mask, x + 8 * j);
            VELMORA_UNROLL
            for (int o = 0; o < O; ++o)
            {
                // One weight broadcast serves J multiply-adds, one per group of eight frames.
                const __m256 wio = _mm256_broadcast_ss (w + o);
                VELMORA_UNROLL
                for (int j = 0; j < J; ++j)
                    acc[o][j] = _mm256_fmadd_ps (wio, xi[j], acc[o][j]);
            }
        }
    }
    const __m256 slope = _mm256_set1_ps (0.01f);
    VELMORA_UNROLL
    for (int j = 0; j < J; ++j)
    {
        const int frame = t + 8 * j;
        const __m256 u = loadFrames8<Masked> (mask, b.input + frame);
        VELMORA_UNROLL
        for (int o = 0; o < O; ++o)
        {
            __m256 v = _mm256_fmadd_ps (_mm256_broadcast_ss (b.mixinWeights + o0 + o), u, acc[o][j]);
            // LeakyReLU: for z < 0, 0.01 z is the larger of the two.
            v = _mm256_max_ps (v, _mm256_mul_ps (v, slope));
            float* sum = b.headSum + (o0 + o) * b.headStride + frame;
            storeFrames8<Masked> (mask, sum, _mm256_add_ps (loadFrames8<Masked> (mask, sum), v));
            // Stored unmasked into the caller's local buffer, which always has room for 8 J frames
            // per output.
            _mm256_storeu_ps (z[o0 + o] + 8 * j, v);
        }
    }
}

template <int O, int J, bool Masked>
__attribute__ ((target ("avx2,fma"))) inline void planarFramesAvx2 (const A2PlanarLayerBlock& b, int t, __m256i mask)
{
    float z[8][std::size_t { 8 * J }];
    VELMORA_UNROLL
    for (int o0 = 0; o0 < 8; o0 += O)
        planarOutputsAvx2<O, J, Masked> (b, t, o0, mask, z);
    if (b.residual == nullptr)
        return;
    // The residual input is read from the last tap's rows, channel o at o * ringStride.
    const float* residualIn = b.tapStarts[b.kernelSize - 1] + t;
    VELMORA_UNROLL
    for (int j = 0; j < J; ++j)
    {
        __m256 r[8];
        VELMORA_UNROLL
        for (int o = 0; o < 8; ++o)
            r[o] = _mm256_broadcast_ss (b.layer1x1Bias + o);
        VELMORA_UNROLL
        for (int i = 0; i < 8; ++i)
        {
            const __m256 zi = _mm256_loadu_ps (z[i] + 8 * j);
            VELMORA_UNROLL
            for (int o = 0; o < 8; ++o)
                r[o] = _mm256_fmadd_ps (_mm256_broadcast_ss (b.layer1x1Weights + i * 8 + o), zi, r[o]);
        }
        VELMORA_UNROLL
        for (int o = 0; o < 8; ++o)
        {
            const __m256 in = loadFrames8<Masked> (mask, residualIn + o * b.ringStride + 8 * j);
            // The residual row is written as input plus 1x1 result, not added onto its old
            // contents.
            storeFrames8<Masked> (mask, b.residual + o * b.residualStride + t + 8 * j, _mm256_add_ps (in, r[o]));
        }
    }
}

// Lanes below `count` set.
__attribute__ ((target ("avx2,fma"))) inline __m256i firstLanes (int count)
{
    // A lane is set when count is greater than its index. For count = 5, lanes 0 to 4 are set.
    return _mm256_cmpgt_epi32 (_mm256_set1_epi32 (count), _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7));
}

__attribute__ ((target ("avx2,fma"))) void planarLayerAvx2 (const A2PlanarLayerBlock& b, int n)
{
    const __m256i all = _mm256_set1_epi32 (-1);
    int t = 0;
    // For n = 37: one 24-frame step (to t = 24), one 8-frame step (to t = 32), then a masked step
    // of 5 frames.
    for (; t + 24 <= n; t += 24)
        planarFramesAvx2<4, 3, false> (b, t, all);
    for (; t + 8 <= n; t += 8)
        planarFramesAvx2<8, 1, false> (b, t, all);
    if (t < n)
        planarFramesAvx2<8, 1, true> (b, t, firstLanes (n - t));
}

// Eight frames of the head: one accumulator per channel, folded in the same order as the others.
template <bool Masked>
__attribute__ ((target ("avx2,fma"))) inline void planarHeadFramesAvx2 (const A2PlanarHeadBlock& b, int t, __m256i mask)
{
    __m256 acc[8];
    VELMORA_UNROLL
    for (int c = 0; c < 8; ++c)
        acc[c] = _mm256_setzero_ps();
    VELMORA_UNROLL
    for (int k = 0; k < 16; ++k)
    {
        const float* x = b.tapStarts[k] + t;
        VELMORA_UNROLL
        for (int c = 0; c < 8; ++c)
        {
            // Channel c of tap k, eight frames at a time, from its own planar row.
            const __m256 v = loadFrames8<Masked> (mask, x + c * b.ringStride);
            acc[c] = _mm256_fmadd_ps (_mm256_broadcast_ss (b.weights + k * 8 + c), v, acc[c]);
        }
    }
    const __m256 h0 = _mm256_add_ps (acc[0], acc[4]);
    const __m256 h1 = _mm256_add_ps (acc[1], acc[5]);
    const __m256 h2 = _mm256_add_ps (acc[2], acc[6]);
    const __m256 h3 = _mm256_add_ps (acc[3], acc[7]);
    const __m256 sum = _mm256_add_ps (_mm256_add_ps (h0, h2), _mm256_add_ps (h1, h3));
    const __m256 y = _mm256_mul_ps (_mm256_add_ps (_mm256_set1_ps (b.bias), sum), _mm256_set1_ps (b.scale));
    storeFrames8<Masked> (mask, b.output + t, y);
}

__attribute__ ((target ("avx2,fma"))) void planarHeadAvx2 (const A2PlanarHeadBlock& b, int n)
{
    int t = 0;
    for (; t + 8 <= n; t += 8)
        planarHeadFramesAvx2<false> (b, t, _mm256_set1_epi32 (-1));
    if (t < n)
        planarHeadFramesAvx2<true> (b, t, firstLanes (n - t));
}

// Sixteen frames, or the first of them where the mask is set.
template <bool Masked>
__attribute__ ((target ("avx512f,avx2,fma"))) inline __m512 loadFrames (__mmask16 mask, const float* p)
{
    // The zero-masking load gives zero in unset lanes and does not fault on memory behind them.
    return Masked ? _mm512_maskz_loadu_ps (mask, p) : _mm512_loadu_ps (p);
}

template <bool Masked>
__attribute__ ((target ("avx512f,avx2,fma"))) inline void storeFrames (__mmask16 mask, float* p, __m512 v)
{
    if (Masked)
        _mm512_mask_storeu_ps (p, mask, v);
    else
        _mm512_storeu_ps (p, v);
}

// Frames 16 J at a time, one vector per channel and 16 frames: 8 J accumulators, and every
// weight broadcast straight from memory into J multiply-adds. The sums run in the same order as
// the AVX2 kernel's, so both give the same bits. A masked call does the last frames of a block.
template <int J, bool Masked>
__attribute__ ((target ("avx512f,avx2,fma"))) inline void planarFrames (const A2PlanarLayerBlock& b, int t, __mmask16 mask)
{
    const std::ptrdiff_t stride = b.ringStride;
    // 8 J accumulators: 16 of the 32 AVX-512 registers when J = 2.
    __m512 acc[8][std::size_t { J }];
    VELMORA_UNROLL
    for (int o = 0; o < 8; ++o)
    {
        const __m512 bias = _mm512_set1_ps (b.convBias[o]);
        VELMORA_UNROLL
        for (int j = 0; j < J; ++j)
            acc[o][j] = bias;
    }
    for (int k = 0; k < b.kernelSize; ++k)
    {
        const float* w = b.convWeights + k * 64;
        const float* x = b.tapStarts[k] + t;
        VELMORA_UNROLL
        for (int i = 0; i < 8; ++i)
        {
            __m512 xi[std::size_t { J }];
            VELMORA_UNROLL
            for (int j = 0; j < J; ++j)
                xi[j] = loadFrames<Masked> (mask, x + i * stride + 16 * j);
            VELMORA_UNROLL
            for (int o = 0; o < 8; ++o)
            {
                // Weight (tap k, input i, output o), broadcast to all 16 frames.
                const __m512 wio = _mm512_set1_ps (w[i * 8 + o]);
                VELMORA_UNROLL
                for (int j = 0; j < J; ++j)
                    acc[o][j] = _mm512_fmadd_ps (wio, xi[j], acc[o][j]);
            }
        }
    }
    const __m512 slope = _mm512_set1_ps (0.01f);
    // As in the AVX2 kernel, the residual input comes from the last tap's rows.
    const float* residualIn = b.tapStarts[b.kernelSize - 1] + t;
    VELMORA_UNROLL
    for (int j = 0; j < J; ++j)
    {
        const int frame = t + 16 * j;
        const __m512 u = loadFrames<Masked> (mask, b.input + frame);
        __m512 z[8];
        VELMORA_UNROLL
        for (int o = 0; o < 8; ++o)
        {
            z[o] = _mm512_fmadd_ps (_mm512_set1_ps (b.mixinWeights[o]), u, acc[o][j]);
            // LeakyReLU: for z < 0, 0.01 z is the larger of the two.
            // (The zero-masked form: GCC 12's plain one warns about an undefined source.)
            z[o] = _mm512_maskz_max_ps (__mmask16 (0xffff), z[o], _mm512_mul_ps (z[o], slope));
            float* sum = b.headSum + o * b.headStride + frame;
            storeFrames<Masked> (mask, sum, _mm512_add_ps (loadFrames<Masked> (mask, sum), z[o]));
        }
        if (b.residual == nullptr)
            continue;
        VELMORA_UNROLL
        for (int o = 0; o < 8; ++o)
        {
            __m512 r = _mm512_set1_ps (b.layer1x1Bias[o]);
            VELMORA_UNROLL
            for (int i = 0; i < 8; ++i)
                r = _mm512_fmadd_ps (_mm512_set1_ps (b.layer1x1Weights[i * 8 + o]), z[i], r);
            const __m512 in = loadFrames<Masked> (mask, residualIn + o * stride + 16 * j);
            // Written as input plus 1x1 result, matching the AVX2 planar kernel.
            storeFrames<Masked> (mask, b.residual + o * b.residualStride + frame, _mm512_add_ps (in, r));
        }
    }
}

__attribute__ ((target ("avx512f,avx2,fma"))) void planarLayer (const A2PlanarLayerBlock& b, int n)
{
    int t = 0;
    // 32 frames a step, then 16, then a masked tail.
    for (; t + 32 <= n; t += 32)
        planarFrames<2, false> (b, t, 0);
    for (; t + 16 <= n; t += 16)
        planarFrames<1, false> (b, t, 0);
    if (t < n)
        planarFrames<1, true> (b, t, __mmask16 ((1u << (n - t)) - 1u));
}

// 16 frames of the head: one accumulator per channel, folded in the AVX2 kernel's order.
template <bool Masked>
__attribute__ ((target ("avx512f,avx2,fma"))) inline void planarHeadFrames (const A2PlanarHeadBlock& b, int t, __mmask16 mask)
{
    __m512 acc[8];
    VELMORA_UNROLL
    for (int c = 0; c < 8; ++c)
        acc[c] = _mm512_setzero_ps();
    VELMORA_UNROLL
    for (int k = 0; k < 16; ++k)
    {
        const float* x = b.tapStarts[k] + t;
        VELMORA_UNROLL
        for (int c = 0; c < 8; ++c)
        {
            const __m512 v = loadFrames<Masked> (mask, x + c * b.ringStride);
            acc[c] = _mm512_fmadd_ps (_mm512_set1_ps (b.weights[k * 8 + c]), v, acc[c]);
        }
    }
    const __m512 h0 = _mm512_add_ps (acc[0], acc[4]);
    const __m512 h1 = _mm512_add_ps (acc[1], acc[5]);
    const __m512 h2 = _mm512_add_ps (acc[2], acc[6]);
    const __m512 h3 = _mm512_add_ps (acc[3], acc[7]);
    // Same fold order as planarHeadFramesAvx2 and the lane fold in headAvx2, so the outputs match
    // bit for bit.
    const __m512 sum = _mm512_add_ps (_mm512_add_ps (h0, h2), _mm512_add_ps (h1, h3));
    const __m512 y = _mm512_mul_ps (_mm512_add_ps (_mm512_set1_ps (b.bias), sum), _mm512_set1_ps (b.scale));
    storeFrames<Masked> (mask, b.output + t, y);
}

__attribute__ ((target ("avx512f,avx2,fma"))) void planarHead (const A2PlanarHeadBlock& b, int n)
{
    int t = 0;
    // 16 frames a step; the remaining 1 to 15 frames go through the masked call.
    for (; t + 16 <= n; t += 16)
        planarHeadFrames<false> (b, t, 0);
    if (t < n)
        planarHeadFrames<true> (b, t, __mmask16 ((1u << (n - t)) - 1u));
}
#endif
} // namespace

// A relaxed load: the atomic holds only the choice itself and orders no other memory.
VectorKernel vectorKernel() noexcept { return kernelInUse().load (std::memory_order_relaxed); }

void setVectorKernel (VectorKernel kernel) noexcept
{
    // Takes the smaller of the request and the CPU's fastest kernel by the enum's order, so asking
    // for more than the CPU has gives what it has.
    kernelInUse().store (std::min (kernel, fastestOnThisCpu()), std::memory_order_relaxed);
}

// True for either AVX2 or AVX-512.
bool vectorKernelEnabled() noexcept { return vectorKernel() != VectorKernel::none; }

// Audio thread.
void processLayerBlock8 (const A2FastLayerBlock& block, int n) noexcept
{
#if VELMORA_A2_VECTOR_KERNEL
    // The interleaved kernels have only an AVX2 form, so they run whatever kernel is selected.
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

// Audio thread.
void processPlanarLayerBlock8 (VectorKernel kernel, const A2PlanarLayerBlock& block, int n) noexcept
{
#if VELMORA_A2_VECTOR_KERNEL
    // Only avx512 takes the AVX-512 kernel; any other value runs the AVX2 kernel.
    if (kernel == VectorKernel::avx512)
        planarLayer (block, n);
    else
        planarLayerAvx2 (block, n);
#else
    (void) kernel;
    (void) block;
    (void) n;
#endif
}

// Audio thread.
void processPlanarHeadBlock8 (VectorKernel kernel, const A2PlanarHeadBlock& block, int n) noexcept
{
#if VELMORA_A2_VECTOR_KERNEL
    // Same dispatch as the planar layer: avx512 takes the AVX-512 kernel, anything else runs AVX2.
    if (kernel == VectorKernel::avx512)
        planarHead (block, n);
    else
        planarHeadAvx2 (block, n);
#else
    (void) kernel;
    (void) block;
    (void) n;
#endif
}
} // namespace nam::wavenet::a2_fast
