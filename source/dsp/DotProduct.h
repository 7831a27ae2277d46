#pragma once

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
#endif
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
 #include <immintrin.h>
#endif

namespace velmora
{
// Float dot product with eight independent partial sums (two vectors of four), combined as
// ((0 + 4) + (1 + 5)) + ((2 + 6) + (3 + 7)); the vector and the plain form give the same bits,
// and differ from a one-sum loop only within float rounding.
inline float dotProduct (const float* a, const float* b, int n) noexcept
{
    int i = 0;
#if defined(__SSE2__) || defined(_M_X64)
    __m128 low = _mm_setzero_ps(), high = _mm_setzero_ps();
    for (; i + 8 <= n; i += 8)
    {
        low = _mm_add_ps (low, _mm_mul_ps (_mm_loadu_ps (a + i), _mm_loadu_ps (b + i)));
        high = _mm_add_ps (high, _mm_mul_ps (_mm_loadu_ps (a + i + 4), _mm_loadu_ps (b + i + 4)));
    }
    const __m128 s = _mm_add_ps (low, high);
    const __m128 pairs = _mm_add_ps (s, _mm_shuffle_ps (s, s, _MM_SHUFFLE (2, 3, 0, 1)));
    float sum = _mm_cvtss_f32 (_mm_add_ss (pairs, _mm_movehl_ps (pairs, pairs)));
#else
    float acc[8] {};
    for (; i + 8 <= n; i += 8)
        for (int j = 0; j < 8; ++j)
            acc[j] += a[i + j] * b[i + j];
    float sum = ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
#endif
    for (; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

// The same sum, bit for bit, for a window whose last sample `newest` (b[n - 1]) was stored a
// moment ago: it is taken from a register rather than reloaded within a vector, which would
// stall on the fresh store. n a multiple of 8.
inline float dotProductWithNewest (const float* a, const float* b, int n, float newest) noexcept
{
#if defined(__SSE2__) || defined(_M_X64)
    __m128 low = _mm_setzero_ps(), high = _mm_setzero_ps();
    int i = 0;
    for (; i + 8 < n; i += 8)
    {
        low = _mm_add_ps (low, _mm_mul_ps (_mm_loadu_ps (a + i), _mm_loadu_ps (b + i)));
        high = _mm_add_ps (high, _mm_mul_ps (_mm_loadu_ps (a + i + 4), _mm_loadu_ps (b + i + 4)));
    }
    // b[i + 4 .. i + 7] as (b[i + 4], b[i + 5], b[i + 6], newest) from the older b[i + 3 .. i + 6].
    const __m128 older = _mm_loadu_ps (b + i + 3);
    const __m128 tail = _mm_shuffle_ps (older, _mm_set_ss (newest), _MM_SHUFFLE (0, 0, 3, 2));
    const __m128 last = _mm_shuffle_ps (older, tail, _MM_SHUFFLE (2, 1, 2, 1));
    low = _mm_add_ps (low, _mm_mul_ps (_mm_loadu_ps (a + i), _mm_loadu_ps (b + i)));
    high = _mm_add_ps (high, _mm_mul_ps (_mm_loadu_ps (a + i + 4), last));
    const __m128 s = _mm_add_ps (low, high);
    const __m128 pairs = _mm_add_ps (s, _mm_shuffle_ps (s, s, _MM_SHUFFLE (2, 3, 0, 1)));
    return _mm_cvtss_f32 (_mm_add_ss (pairs, _mm_movehl_ps (pairs, pairs)));
#else
    (void) newest;
    return dotProduct (a, b, n);
#endif
}
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
 #define VELMORA_DOT_AVX 1
// Eight outputs a step with the same sums; returns how many outputs it made.
template <int Taps>
__attribute__ ((target ("avx"))) inline int dotProductsAvx (const float* a, const float* x, int n, float* out) noexcept
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const float* y = x + i;
        __m256 s0 = _mm256_setzero_ps(), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0, s6 = s0, s7 = s0;
        for (int g = 0; g < Taps; g += 8)
        {
            s0 = _mm256_add_ps (s0, _mm256_mul_ps (_mm256_broadcast_ss (a + g), _mm256_loadu_ps (y + g)));
            s1 = _mm256_add_ps (s1, _mm256_mul_ps (_mm256_broadcast_ss (a + g + 1), _mm256_loadu_ps (y + g + 1)));
            s2 = _mm256_add_ps (s2, _mm256_mul_ps (_mm256_broadcast_ss (a + g + 2), _mm256_loadu_ps (y + g + 2)));
            s3 = _mm256_add_ps (s3, _mm256_mul_ps (_mm256_broadcast_ss (a + g + 3), _mm256_loadu_ps (y + g + 3)));
            s4 = _mm256_add_ps (s4, _mm256_mul_ps (_mm256_broadcast_ss (a + g + 4), _mm256_loadu_ps (y + g + 4)));
            s5 = _mm256_add_ps (s5, _mm256_mul_ps (_mm256_broadcast_ss (a + g + 5), _mm256_loadu_ps (y + g + 5)));
            s6 = _mm256_add_ps (s6, _mm256_mul_ps (_mm256_broadcast_ss (a + g + 6), _mm256_loadu_ps (y + g + 6)));
            s7 = _mm256_add_ps (s7, _mm256_mul_ps (_mm256_broadcast_ss (a + g + 7), _mm256_loadu_ps (y + g + 7)));
        }
        const __m256 low = _mm256_add_ps (_mm256_add_ps (s0, s4), _mm256_add_ps (s1, s5));
        const __m256 high = _mm256_add_ps (_mm256_add_ps (s2, s6), _mm256_add_ps (s3, s7));
        _mm256_storeu_ps (out + i, _mm256_add_ps (low, high));
    }
    return i;
}
#else
 #define VELMORA_DOT_AVX 0
#endif

// dotProduct (a, x + i, Taps) for every i in [0, n) into out[i], the same bits: the sums of
// each output lie across the vector lanes instead of along the taps. `wide` picks eight lanes
// (only where the processor has AVX).
template <int Taps>
inline void dotProducts (const float* a, const float* x, int n, float* out, bool wide) noexcept
{
    static_assert (Taps % 8 == 0, "whole groups of eight taps");
    int i = 0;
#if VELMORA_DOT_AVX
    if (wide)
        i = dotProductsAvx<Taps> (a, x, n, out);
#else
    (void) wide;
#endif
#if defined(__SSE2__) || defined(_M_X64)
    for (; i + 4 <= n; i += 4)
    {
        const float* y = x + i;
        __m128 s0 = _mm_setzero_ps(), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0, s6 = s0, s7 = s0;
        for (int g = 0; g < Taps; g += 8)
        {
            s0 = _mm_add_ps (s0, _mm_mul_ps (_mm_set1_ps (a[g]), _mm_loadu_ps (y + g)));
            s1 = _mm_add_ps (s1, _mm_mul_ps (_mm_set1_ps (a[g + 1]), _mm_loadu_ps (y + g + 1)));
            s2 = _mm_add_ps (s2, _mm_mul_ps (_mm_set1_ps (a[g + 2]), _mm_loadu_ps (y + g + 2)));
            s3 = _mm_add_ps (s3, _mm_mul_ps (_mm_set1_ps (a[g + 3]), _mm_loadu_ps (y + g + 3)));
            s4 = _mm_add_ps (s4, _mm_mul_ps (_mm_set1_ps (a[g + 4]), _mm_loadu_ps (y + g + 4)));
            s5 = _mm_add_ps (s5, _mm_mul_ps (_mm_set1_ps (a[g + 5]), _mm_loadu_ps (y + g + 5)));
            s6 = _mm_add_ps (s6, _mm_mul_ps (_mm_set1_ps (a[g + 6]), _mm_loadu_ps (y + g + 6)));
            s7 = _mm_add_ps (s7, _mm_mul_ps (_mm_set1_ps (a[g + 7]), _mm_loadu_ps (y + g + 7)));
        }
        const __m128 low = _mm_add_ps (_mm_add_ps (s0, s4), _mm_add_ps (s1, s5));
        const __m128 high = _mm_add_ps (_mm_add_ps (s2, s6), _mm_add_ps (s3, s7));
        _mm_storeu_ps (out + i, _mm_add_ps (low, high));
    }
#endif
    for (; i < n; ++i)
        out[i] = dotProduct (a, x + i, Taps);
}
} // namespace velmora
