#include "dsp/ConvolverKernels.h"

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
float headDotScalar (const float* taps, const float* history, const float*, int numInputs) noexcept
{
    float sum = 0.0f;
    for (int i = 0; i < numInputs; ++i)
        for (int t = 0; t < headTaps; ++t)
            sum += taps[headTaps * i + t] * history[headStride * i + t];
    return sum;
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
inline float horizontalSum (__m128 v) noexcept
{
    const __m128 pair = _mm_add_ps (v, _mm_movehl_ps (v, v));
    return _mm_cvtss_f32 (_mm_add_ss (pair, _mm_shuffle_ps (pair, pair, 1)));
}

// (h[1], h[2], h[3], newest) from the older h[0 .. 3].
inline __m128 shiftInNewest (const float* h, float newest) noexcept
{
    const __m128 older = _mm_loadu_ps (h);
    const __m128 tail = _mm_shuffle_ps (older, _mm_set_ss (newest), _MM_SHUFFLE (0, 0, 3, 2));
    return _mm_shuffle_ps (older, tail, _MM_SHUFFLE (2, 1, 2, 1));
}

float headDotSse (const float* taps, const float* history, const float* newest, int numInputs) noexcept
{
    __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps(), a2 = _mm_setzero_ps(), a3 = _mm_setzero_ps();
    for (int i = 0; i < numInputs; ++i)
    {
        const float* t = taps + headTaps * i;
        const float* h = history + headStride * i;
        a0 = _mm_add_ps (a0, _mm_mul_ps (_mm_loadu_ps (t), _mm_loadu_ps (h)));
        a1 = _mm_add_ps (a1, _mm_mul_ps (_mm_loadu_ps (t + 4), _mm_loadu_ps (h + 4)));
        a2 = _mm_add_ps (a2, _mm_mul_ps (_mm_loadu_ps (t + 8), _mm_loadu_ps (h + 8)));
        a3 = _mm_add_ps (a3, _mm_mul_ps (_mm_loadu_ps (t + 12), _mm_loadu_ps (h + 12)));
        a0 = _mm_add_ps (a0, _mm_mul_ps (_mm_loadu_ps (t + 16), _mm_loadu_ps (h + 16)));
        a1 = _mm_add_ps (a1, _mm_mul_ps (_mm_loadu_ps (t + 20), _mm_loadu_ps (h + 20)));
        a2 = _mm_add_ps (a2, _mm_mul_ps (_mm_loadu_ps (t + 24), _mm_loadu_ps (h + 24)));
        a3 = _mm_add_ps (a3, _mm_mul_ps (_mm_loadu_ps (t + 28), shiftInNewest (h + 27, newest[i])));
    }
    return horizontalSum (_mm_add_ps (_mm_add_ps (a0, a1), _mm_add_ps (a2, a3)));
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
VELMORA_AVX2_FMA inline float horizontalSum (__m256 v) noexcept
{
    __m128 s = _mm_add_ps (_mm256_castps256_ps128 (v), _mm256_extractf128_ps (v, 1));
    s = _mm_add_ps (s, _mm_movehl_ps (s, s));
    return _mm_cvtss_f32 (_mm_add_ss (s, _mm_shuffle_ps (s, s, 1)));
}

// h[24 .. 31] as h[23 .. 30] moved down one lane with the newest sample on top.
VELMORA_AVX2_FMA inline __m256 lastEight (const float* h, float newest) noexcept
{
    const __m256i down = _mm256_setr_epi32 (1, 2, 3, 4, 5, 6, 7, 7);
    return _mm256_blend_ps (_mm256_permutevar8x32_ps (_mm256_loadu_ps (h + 23), down), _mm256_set1_ps (newest), 0x80);
}

VELMORA_AVX2_FMA inline void accumulateInput (const float* t, const float* h, float newest, __m256* acc) noexcept
{
    acc[0] = _mm256_fmadd_ps (_mm256_loadu_ps (t), _mm256_loadu_ps (h), acc[0]);
    acc[1] = _mm256_fmadd_ps (_mm256_loadu_ps (t + 8), _mm256_loadu_ps (h + 8), acc[1]);
    acc[2] = _mm256_fmadd_ps (_mm256_loadu_ps (t + 16), _mm256_loadu_ps (h + 16), acc[2]);
    acc[3] = _mm256_fmadd_ps (_mm256_loadu_ps (t + 24), lastEight (h, newest), acc[3]);
}

// Eight sums, two inputs at a time, so that no chain of dependent additions grows with the
// number of inputs faster than one step per two inputs.
VELMORA_AVX2_FMA float headDotAvx2 (const float* taps, const float* history, const float* newest, int numInputs) noexcept
{
    __m256 acc[8];
    for (auto& a : acc)
        a = _mm256_setzero_ps();
    int i = 0;
    for (; i + 2 <= numInputs; i += 2)
    {
        accumulateInput (taps + headTaps * i, history + headStride * i, newest[i], acc);
        accumulateInput (taps + headTaps * (i + 1), history + headStride * (i + 1), newest[i + 1], acc + 4);
    }
    if (i < numInputs)
        accumulateInput (taps + headTaps * i, history + headStride * i, newest[i], acc);
    const __m256 low = _mm256_add_ps (_mm256_add_ps (acc[0], acc[4]), _mm256_add_ps (acc[1], acc[5]));
    const __m256 high = _mm256_add_ps (_mm256_add_ps (acc[2], acc[6]), _mm256_add_ps (acc[3], acc[7]));
    return horizontalSum (_mm256_add_ps (low, high));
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

const ConvolverKernels scalarKernels { &headDotScalar, &multiplyAccumulateScalar };
#if VELMORA_CONVOLVER_SSE
const ConvolverKernels sseKernels { &headDotSse, &multiplyAccumulateSse };
#endif
#if VELMORA_CONVOLVER_AVX2
const ConvolverKernels avx2Kernels { &headDotAvx2, &multiplyAccumulateAvx2 };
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
