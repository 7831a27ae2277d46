#include "dsp/ConvolverKernels.h"

#include <algorithm>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define VELMORA_CONVOLVER_SSE 1
#else
 #define VELMORA_CONVOLVER_SSE 0
#endif

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
 #include <immintrin.h>
 #define VELMORA_CONVOLVER_AVX2 1
 #define VELMORA_AVX2_FMA __attribute__ ((target ("avx2,fma")))
#else
 #define VELMORA_CONVOLVER_AVX2 0
#endif

namespace velmora
{
namespace
{
constexpr int headTaps = 32;
constexpr int headStride = 64;

// The last bin: DC and Nyquist bins are real, so only the real parts meet.
inline float lastBin (const SpectrumPair* pairs, int count, int blockSize) noexcept
{
    float sum = 0.0f;
    for (int p = 0; p < count; ++p)
        sum += pairs[p].xRe[blockSize] * pairs[p].hRe[blockSize];
    return sum;
}

//==============================================================================
// Every level sums an output's terms in this order: input by input, the even-numbered taps into
// one sum and the odd-numbered into another, the two added at the end. Two sums halve the chain
// of dependent additions; the vector levels hold one output per lane.
void headBlockScalar (const float* taps, const float* history, int numInputs, int length, float* out) noexcept
{
    for (int t = 0; t < length; ++t)
    {
        float even = 0.0f, odd = 0.0f;
        for (int i = 0; i < numInputs; ++i)
        {
            const float* a = taps + headTaps * i;
            const float* x = history + headStride * i + t;
            for (int j = 0; j < headTaps; j += 2)
            {
                even += a[j] * x[j];
                odd += a[j + 1] * x[j + 1];
            }
        }
        out[t] = even + odd;
    }
}

void multiplyAccumulateScalar (const SpectrumPair* pairs, int count, int blockSize, float* packed) noexcept
{
    for (int b = 0; b < blockSize; ++b)
    {
        float re = 0.0f, im = 0.0f;
        for (int p = 0; p < count; ++p)
        {
            const SpectrumPair& q = pairs[p];
            re += q.xRe[b] * q.hRe[b] - q.xIm[b] * q.hIm[b];
            im += q.xRe[b] * q.hIm[b] + q.xIm[b] * q.hRe[b];
        }
        packed[8 * (b / 4) + b % 4] = re;
        packed[8 * (b / 4) + 4 + b % 4] = im;
    }
    packed[4] = lastBin (pairs, count, blockSize);
}

//==============================================================================
#if VELMORA_CONVOLVER_SSE
// Groups of four outputs, up to four groups a pass: eight sums and two broadcast taps fit the
// sixteen registers. Named sums rather than arrays, which GCC keeps in memory.
template <int Groups>
void headGroupsSse (const float* taps, const float* history, int numInputs, float* out) noexcept
{
    const __m128 zero = _mm_setzero_ps();
    [[maybe_unused]] __m128 e0 = zero, e1 = zero, e2 = zero, e3 = zero, o0 = zero, o1 = zero, o2 = zero, o3 = zero;
    const auto step = [] (__m128 tap, const float* y, __m128& sum) { sum = _mm_add_ps (sum, _mm_mul_ps (tap, _mm_loadu_ps (y))); };
    for (int i = 0; i < numInputs; ++i)
    {
        const float* a = taps + headTaps * i;
        const float* x = history + headStride * i;
        for (int j = 0; j < headTaps; j += 2)
        {
            const __m128 a0 = _mm_set1_ps (a[j]), a1 = _mm_set1_ps (a[j + 1]);
            const float* y = x + j;
            step (a0, y, e0);
            step (a1, y + 1, o0);
            if constexpr (Groups > 1)
            {
                step (a0, y + 4, e1);
                step (a1, y + 5, o1);
            }
            if constexpr (Groups > 2)
            {
                step (a0, y + 8, e2);
                step (a1, y + 9, o2);
            }
            if constexpr (Groups > 3)
            {
                step (a0, y + 12, e3);
                step (a1, y + 13, o3);
            }
        }
    }
    _mm_storeu_ps (out, _mm_add_ps (e0, o0));
    if constexpr (Groups > 1)
        _mm_storeu_ps (out + 4, _mm_add_ps (e1, o1));
    if constexpr (Groups > 2)
        _mm_storeu_ps (out + 8, _mm_add_ps (e2, o2));
    if constexpr (Groups > 3)
        _mm_storeu_ps (out + 12, _mm_add_ps (e3, o3));
}

void headBlockSse (const float* taps, const float* history, int numInputs, int length, float* out) noexcept
{
    for (int t = 0; t < length; t += 16)
    {
        switch (std::min (4, (length - t + 3) / 4))
        {
            case 1: headGroupsSse<1> (taps, history + t, numInputs, out + t); break;
            case 2: headGroupsSse<2> (taps, history + t, numInputs, out + t); break;
            case 3: headGroupsSse<3> (taps, history + t, numInputs, out + t); break;
            default: headGroupsSse<4> (taps, history + t, numInputs, out + t); break;
        }
    }
}

// Bins in runs of 16 with the sums in registers over all pairs.
void multiplyAccumulateSse (const SpectrumPair* pairs, int count, int blockSize, float* packed) noexcept
{
    int b = 0;
    for (; b + 16 <= blockSize; b += 16)
    {
        __m128 re[4], im[4];
        for (int j = 0; j < 4; ++j)
            re[j] = im[j] = _mm_setzero_ps();
        for (int p = 0; p < count; ++p)
        {
            const SpectrumPair& q = pairs[p];
            for (int j = 0; j < 4; ++j)
            {
                const int at = b + 4 * j;
                const __m128 xr = _mm_loadu_ps (q.xRe + at), xi = _mm_loadu_ps (q.xIm + at);
                const __m128 hr = _mm_loadu_ps (q.hRe + at), hi = _mm_loadu_ps (q.hIm + at);
                re[j] = _mm_add_ps (re[j], _mm_sub_ps (_mm_mul_ps (xr, hr), _mm_mul_ps (xi, hi)));
                im[j] = _mm_add_ps (im[j], _mm_add_ps (_mm_mul_ps (xr, hi), _mm_mul_ps (xi, hr)));
            }
        }
        for (int j = 0; j < 4; ++j)
        {
            _mm_storeu_ps (packed + 2 * (b + 4 * j), re[j]);
            _mm_storeu_ps (packed + 2 * (b + 4 * j) + 4, im[j]);
        }
    }
    for (; b + 4 <= blockSize; b += 4)
    {
        __m128 re = _mm_setzero_ps(), im = _mm_setzero_ps();
        for (int p = 0; p < count; ++p)
        {
            const SpectrumPair& q = pairs[p];
            const __m128 xr = _mm_loadu_ps (q.xRe + b), xi = _mm_loadu_ps (q.xIm + b);
            const __m128 hr = _mm_loadu_ps (q.hRe + b), hi = _mm_loadu_ps (q.hIm + b);
            re = _mm_add_ps (re, _mm_sub_ps (_mm_mul_ps (xr, hr), _mm_mul_ps (xi, hi)));
            im = _mm_add_ps (im, _mm_add_ps (_mm_mul_ps (xr, hi), _mm_mul_ps (xi, hr)));
        }
        _mm_storeu_ps (packed + 2 * b, re);
        _mm_storeu_ps (packed + 2 * b + 4, im);
    }
    packed[4] = lastBin (pairs, count, blockSize);
}
#endif

//==============================================================================
#if VELMORA_CONVOLVER_AVX2
// Groups of eight outputs, all four in one pass: eight sums and two broadcast taps, the taps'
// loop unrolled whole.
template <int Groups>
VELMORA_AVX2_FMA void headGroupsAvx2 (const float* taps, const float* history, int numInputs, float* out) noexcept
{
    const __m256 zero = _mm256_setzero_ps();
    [[maybe_unused]] __m256 e0 = zero, e1 = zero, e2 = zero, e3 = zero, o0 = zero, o1 = zero, o2 = zero, o3 = zero;
    for (int i = 0; i < numInputs; ++i)
    {
        const float* a = taps + headTaps * i;
        const float* x = history + headStride * i;
 #pragma GCC unroll 16
        for (int j = 0; j < headTaps; j += 2)
        {
            const __m256 a0 = _mm256_broadcast_ss (a + j), a1 = _mm256_broadcast_ss (a + j + 1);
            const float* y = x + j;
            e0 = _mm256_fmadd_ps (a0, _mm256_loadu_ps (y), e0);
            o0 = _mm256_fmadd_ps (a1, _mm256_loadu_ps (y + 1), o0);
            if constexpr (Groups > 1)
            {
                e1 = _mm256_fmadd_ps (a0, _mm256_loadu_ps (y + 8), e1);
                o1 = _mm256_fmadd_ps (a1, _mm256_loadu_ps (y + 9), o1);
            }
            if constexpr (Groups > 2)
            {
                e2 = _mm256_fmadd_ps (a0, _mm256_loadu_ps (y + 16), e2);
                o2 = _mm256_fmadd_ps (a1, _mm256_loadu_ps (y + 17), o2);
            }
            if constexpr (Groups > 3)
            {
                e3 = _mm256_fmadd_ps (a0, _mm256_loadu_ps (y + 24), e3);
                o3 = _mm256_fmadd_ps (a1, _mm256_loadu_ps (y + 25), o3);
            }
        }
    }
    _mm256_storeu_ps (out, _mm256_add_ps (e0, o0));
    if constexpr (Groups > 1)
        _mm256_storeu_ps (out + 8, _mm256_add_ps (e1, o1));
    if constexpr (Groups > 2)
        _mm256_storeu_ps (out + 16, _mm256_add_ps (e2, o2));
    if constexpr (Groups > 3)
        _mm256_storeu_ps (out + 24, _mm256_add_ps (e3, o3));
}

VELMORA_AVX2_FMA void headBlockAvx2 (const float* taps, const float* history, int numInputs, int length, float* out) noexcept
{
    switch ((length + 7) / 8)
    {
        case 1: headGroupsAvx2<1> (taps, history, numInputs, out); break;
        case 2: headGroupsAvx2<2> (taps, history, numInputs, out); break;
        case 3: headGroupsAvx2<3> (taps, history, numInputs, out); break;
        default: headGroupsAvx2<4> (taps, history, numInputs, out); break;
    }
}

// Eight bins: [re of bins b..b+3 | im of b..b+3] then the same for b+4..b+7.
VELMORA_AVX2_FMA inline void storePacked (float* packed, int b, __m256 re, __m256 im) noexcept
{
    _mm256_storeu_ps (packed + 2 * b, _mm256_permute2f128_ps (re, im, 0x20));
    _mm256_storeu_ps (packed + 2 * b + 8, _mm256_permute2f128_ps (re, im, 0x31));
}

VELMORA_AVX2_FMA inline void accumulate8 (const SpectrumPair& q, int at, __m256& re, __m256& im) noexcept
{
    const __m256 xr = _mm256_loadu_ps (q.xRe + at), xi = _mm256_loadu_ps (q.xIm + at);
    const __m256 hr = _mm256_loadu_ps (q.hRe + at), hi = _mm256_loadu_ps (q.hIm + at);
    re = _mm256_fnmadd_ps (xi, hi, _mm256_fmadd_ps (xr, hr, re));
    im = _mm256_fmadd_ps (xi, hr, _mm256_fmadd_ps (xr, hi, im));
}

// Bins in runs of 32 with the sums in registers over all pairs.
VELMORA_AVX2_FMA void multiplyAccumulateAvx2 (const SpectrumPair* pairs, int count, int blockSize, float* packed) noexcept
{
    int b = 0;
    // The last bin joins the run that ends at it, while its pairs are in the cache.
    float last = 0.0f;
    bool lastDone = false;
    for (; b + 32 <= blockSize; b += 32)
    {
        __m256 re0 = _mm256_setzero_ps(), re1 = re0, re2 = re0, re3 = re0;
        __m256 im0 = re0, im1 = re0, im2 = re0, im3 = re0;
        const bool withLast = b + 32 == blockSize;
        for (int p = 0; p < count; ++p)
        {
            const SpectrumPair& q = pairs[p];
            accumulate8 (q, b, re0, im0);
            accumulate8 (q, b + 8, re1, im1);
            accumulate8 (q, b + 16, re2, im2);
            accumulate8 (q, b + 24, re3, im3);
            if (withLast)
                last += q.xRe[blockSize] * q.hRe[blockSize];
        }
        lastDone = lastDone || withLast;
        storePacked (packed, b, re0, im0);
        storePacked (packed, b + 8, re1, im1);
        storePacked (packed, b + 16, re2, im2);
        storePacked (packed, b + 24, re3, im3);
    }
    for (; b + 8 <= blockSize; b += 8)
    {
        __m256 re = _mm256_setzero_ps(), im = re;
        for (int p = 0; p < count; ++p)
            accumulate8 (pairs[p], b, re, im);
        storePacked (packed, b, re, im);
    }
    packed[4] = lastDone ? last : lastBin (pairs, count, blockSize);
}
#endif

const ConvolverKernels scalarKernels { &headBlockScalar, &multiplyAccumulateScalar };
#if VELMORA_CONVOLVER_SSE
const ConvolverKernels sseKernels { &headBlockSse, &multiplyAccumulateSse };
#endif
#if VELMORA_CONVOLVER_AVX2
const ConvolverKernels avx2Kernels { &headBlockAvx2, &multiplyAccumulateAvx2 };
#endif
} // namespace

const ConvolverKernels& convolverKernels (SimdLevel level) noexcept
{
#if VELMORA_CONVOLVER_AVX2
    if (level == SimdLevel::avx2 && cpuSimdLevel() == SimdLevel::avx2)
        return avx2Kernels;
#endif
#if VELMORA_CONVOLVER_SSE
    if (level != SimdLevel::scalar)
        return sseKernels;
#endif
    (void) level;
    return scalarKernels;
}
} // namespace velmora
