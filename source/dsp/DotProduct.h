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
} // namespace velmora
