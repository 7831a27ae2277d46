// Built with AVX2 enabled (see CMakeLists.txt); only called after the processor was checked.
#include "dsp/FftKernels.h"

#if VELMORA_FFT_AVX2
 #include <immintrin.h>

namespace velmora
{
namespace
{
// The four lanes of one complex element in one register: real parts in the low half,
// imaginary parts in the high half, as the element lies in memory. No fused multiply-add, so
// every value is rounded as on the four-float path and the results are the same bits.
struct AvxComplex
{
    using Complex = __m256;

    struct Twiddle
    {
        __m256 re; // the real part in all eight floats
        __m256 im; // -imaginary in the low half, +imaginary in the high half
    };

    static VELMORA_FFT_INLINE __m256 swapHalves (__m256 a) { return _mm256_permute2f128_ps (a, a, 1); }
    static VELMORA_FFT_INLINE __m256 lowSign() { return _mm256_setr_ps (-0.0f, -0.0f, -0.0f, -0.0f, 0.0f, 0.0f, 0.0f, 0.0f); }
    static VELMORA_FFT_INLINE __m256 highSign() { return _mm256_setr_ps (0.0f, 0.0f, 0.0f, 0.0f, -0.0f, -0.0f, -0.0f, -0.0f); }

    static VELMORA_FFT_INLINE Complex add (Complex a, Complex b) { return _mm256_add_ps (a, b); }
    static VELMORA_FFT_INLINE Complex sub (Complex a, Complex b) { return _mm256_sub_ps (a, b); }
    static VELMORA_FFT_INLINE Complex scale (Complex a, float s) { return _mm256_mul_ps (a, _mm256_set1_ps (s)); }

    template <bool Inverse>
    static VELMORA_FFT_INLINE Complex rotateQuarter (Complex a)
    {
        // (-im, re) or (im, -re)
        return _mm256_xor_ps (swapHalves (a), Inverse ? lowSign() : highSign());
    }

    template <bool Inverse>
    static VELMORA_FFT_INLINE Twiddle twiddle (float re, float im)
    {
        const float w = Inverse ? -im : im;
        return { _mm256_set1_ps (re), _mm256_setr_ps (-w, -w, -w, -w, w, w, w, w) };
    }

    // (re wr - im wi, im wr + re wi)
    static VELMORA_FFT_INLINE Complex mul (Complex a, Twiddle w)
    {
        return _mm256_add_ps (_mm256_mul_ps (a, w.re), _mm256_mul_ps (swapHalves (a), w.im));
    }

    template <bool Conjugate>
    static VELMORA_FFT_INLINE Complex mulLanes (Complex a, const float* w)
    {
        const __m256 wr = _mm256_broadcast_ps (reinterpret_cast<const __m128*> (w));
        const __m256 wi = _mm256_broadcast_ps (reinterpret_cast<const __m128*> (w + 4));
        return mul (a, Twiddle { wr, _mm256_xor_ps (wi, Conjugate ? highSign() : lowSign()) });
    }

    template <bool Interleaved>
    static VELMORA_FFT_INLINE Complex load (const float* base, int e)
    {
        const __m256 v = _mm256_loadu_ps (base + 8 * e);
        if constexpr (Interleaved)
            return _mm256_permutevar8x32_ps (v, _mm256_setr_epi32 (0, 2, 4, 6, 1, 3, 5, 7));
        else
            return v;
    }

    template <bool Interleaved>
    static VELMORA_FFT_INLINE void store (float* base, int e, Complex c)
    {
        if constexpr (Interleaved)
            c = _mm256_permutevar8x32_ps (c, _mm256_setr_epi32 (0, 4, 1, 5, 2, 6, 3, 7));
        _mm256_storeu_ps (base + 8 * e, c);
    }

    // Both halves transpose at once: the in-lane shuffles work on each half alone.
    static VELMORA_FFT_INLINE void transpose (Complex* a)
    {
        const __m256 t0 = _mm256_unpacklo_ps (a[0], a[1]), t1 = _mm256_unpackhi_ps (a[0], a[1]);
        const __m256 t2 = _mm256_unpacklo_ps (a[2], a[3]), t3 = _mm256_unpackhi_ps (a[2], a[3]);
        a[0] = _mm256_shuffle_ps (t0, t2, _MM_SHUFFLE (1, 0, 1, 0));
        a[1] = _mm256_shuffle_ps (t0, t2, _MM_SHUFFLE (3, 2, 3, 2));
        a[2] = _mm256_shuffle_ps (t1, t3, _MM_SHUFFLE (1, 0, 1, 0));
        a[3] = _mm256_shuffle_ps (t1, t3, _MM_SHUFFLE (3, 2, 3, 2));
    }

    // (hi[0], lo[3], lo[2], lo[1]) in each half.
    static VELMORA_FFT_INLINE Complex mirror (Complex lo, Complex hi)
    {
        return _mm256_permute_ps (_mm256_blend_ps (lo, hi, 0x11), _MM_SHUFFLE (1, 2, 3, 0));
    }

    static VELMORA_FFT_INLINE Complex addConjugate (Complex a, Complex m) { return _mm256_add_ps (a, _mm256_xor_ps (m, highSign())); }
    static VELMORA_FFT_INLINE Complex subConjugate (Complex a, Complex m) { return _mm256_sub_ps (a, _mm256_xor_ps (m, highSign())); }

    // The first lane's real and imaginary parts, and a with them replaced.
    static constexpr int transforms = 1;
    static VELMORA_FFT_INLINE float firstRe (Complex a, int) { return _mm256_cvtss_f32 (a); }
    static VELMORA_FFT_INLINE float firstIm (Complex a, int) { return _mm_cvtss_f32 (_mm256_extractf128_ps (a, 1)); }
    static VELMORA_FFT_INLINE Complex withFirst (Complex a, float re, float im)
    {
        return _mm256_blend_ps (a, _mm256_setr_ps (re, 0.0f, 0.0f, 0.0f, im, 0.0f, 0.0f, 0.0f), 0x11);
    }
};

// Two four-float vectors side by side: transform 0 in the low half, transform 1 in the high
// half, whose data lies 64 floats further on. Every operation works on each half as the SSE
// path works on its vector, so each transform's results are the same bits.
struct PairOps
{
    using V = __m256;
    static constexpr int transforms = 2;
    static constexpr int secondOffset = 64;

    static VELMORA_FFT_INLINE V load (const float* p)
    {
        return _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (p)), _mm_loadu_ps (p + secondOffset), 1);
    }
    static VELMORA_FFT_INLINE void store (float* p, V v)
    {
        _mm_storeu_ps (p, _mm256_castps256_ps128 (v));
        _mm_storeu_ps (p + secondOffset, _mm256_extractf128_ps (v, 1));
    }
    // Twiddle tables are shared by both transforms.
    static VELMORA_FFT_INLINE V loadTable (const float* p) { return _mm256_broadcast_ps (reinterpret_cast<const __m128*> (p)); }
    static VELMORA_FFT_INLINE V broadcast (float x) { return _mm256_set1_ps (x); }
    static VELMORA_FFT_INLINE V add (V a, V b) { return _mm256_add_ps (a, b); }
    static VELMORA_FFT_INLINE V sub (V a, V b) { return _mm256_sub_ps (a, b); }
    static VELMORA_FFT_INLINE V mul (V a, V b) { return _mm256_mul_ps (a, b); }
    static VELMORA_FFT_INLINE V neg (V a) { return _mm256_xor_ps (a, _mm256_set1_ps (-0.0f)); }

    static VELMORA_FFT_INLINE void transpose (V& a, V& b, V& c, V& d)
    {
        const V t0 = _mm256_unpacklo_ps (a, b), t1 = _mm256_unpackhi_ps (a, b);
        const V t2 = _mm256_unpacklo_ps (c, d), t3 = _mm256_unpackhi_ps (c, d);
        a = _mm256_shuffle_ps (t0, t2, _MM_SHUFFLE (1, 0, 1, 0));
        b = _mm256_shuffle_ps (t0, t2, _MM_SHUFFLE (3, 2, 3, 2));
        c = _mm256_shuffle_ps (t1, t3, _MM_SHUFFLE (1, 0, 1, 0));
        d = _mm256_shuffle_ps (t1, t3, _MM_SHUFFLE (3, 2, 3, 2));
    }

    static VELMORA_FFT_INLINE void loadInterleaved (const float* p, V& re, V& im)
    {
        const V a = load (p), b = load (p + 4);
        re = _mm256_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0));
        im = _mm256_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1));
    }

    static VELMORA_FFT_INLINE void storeInterleaved (float* p, V re, V im)
    {
        store (p, _mm256_unpacklo_ps (re, im));
        store (p + 4, _mm256_unpackhi_ps (re, im));
    }

    // (hi[0], lo[3], lo[2], lo[1]) in each half.
    static VELMORA_FFT_INLINE V mirror (V lo, V hi)
    {
        return _mm256_permute_ps (_mm256_blend_ps (lo, hi, 0x11), _MM_SHUFFLE (1, 2, 3, 0));
    }
    static VELMORA_FFT_INLINE float first (V a, int transform)
    {
        return transform == 0 ? _mm256_cvtss_f32 (a) : _mm_cvtss_f32 (_mm256_extractf128_ps (a, 1));
    }
};
static_assert (PairOps::secondOffset == Real64<SplitComplex<PairOps>>::size, "the second transform's data follows the first's");
} // namespace

namespace fft_detail
{
void forwardPair64Avx2 (const FftPlan& plan, const float* input, float* output, FftOrder order)
{
    if (order == FftOrder::ordered)
        Real64<SplitComplex<PairOps>>::forward<true> (plan, input, output);
    else
        Real64<SplitComplex<PairOps>>::forward<false> (plan, input, output);
}

void transform64Avx2 (const FftPlan& plan, const float* input, float* output, FftDirection direction, FftOrder order)
{
    Real64<AvxComplex>::run (plan, input, output, direction, order == FftOrder::ordered);
}

void transformAvx2 (const FftSetup& setup, const float* input, float* output, float* work, FftDirection direction,
                    FftOrder order)
{
    dispatch<AvxComplex> (setup, input, output, work, direction, order);
}
} // namespace fft_detail
} // namespace velmora
#endif
