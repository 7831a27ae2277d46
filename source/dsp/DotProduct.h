#pragma once

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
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
} // namespace velmora
