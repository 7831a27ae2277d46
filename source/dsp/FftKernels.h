#pragma once

// The transform's kernels, shared by the translation units built for each instruction set.
// Everything sits in an unnamed namespace so that no copy built for one set is linked into another.

#include "dsp/Fft.h"

#include <cstddef>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define VELMORA_FFT_SSE 1
#else
 #define VELMORA_FFT_SSE 0
#endif

// The eight-float path is built in its own translation unit with AVX2 enabled.
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
 #define VELMORA_FFT_AVX2 1
#else
 #define VELMORA_FFT_AVX2 0
#endif

// How the transform works: the complex data (for the real kind, the N/2 complex values
// x[2n] + i x[2n+1]) is read as four interleaved sequences, one per vector lane, so every
// butterfly of the M-point lane transforms (Stockham passes, natural order in and out) runs on
// whole vectors. A radix-4 step with twiddles then merges the four lane spectra into the full
// spectrum, and for the real kind a split step turns the half-length spectrum into the real one.
// Every step reads one buffer and writes the other, alternating between output and work.
#if defined(__GNUC__)
 #define VELMORA_FFT_INLINE inline __attribute__ ((always_inline))
 #define VELMORA_FFT_UNROLL _Pragma ("GCC unroll 8")
#else
 #define VELMORA_FFT_INLINE inline
 #define VELMORA_FFT_UNROLL
#endif

namespace velmora
{
namespace
{
//==============================================================================
// Four-float vectors: the SSE version and a lane-by-lane version that must compute the same.
#if VELMORA_FFT_SSE
struct SseOps
{
    using V = __m128;
    static constexpr int transforms = 1;
    static VELMORA_FFT_INLINE V load (const float* p) { return _mm_load_ps (p); }
    static VELMORA_FFT_INLINE V loadTable (const float* p) { return _mm_load_ps (p); }
    static VELMORA_FFT_INLINE void store (float* p, V v) { _mm_store_ps (p, v); }
    static VELMORA_FFT_INLINE V broadcast (float x) { return _mm_set1_ps (x); }
    static VELMORA_FFT_INLINE V add (V a, V b) { return _mm_add_ps (a, b); }
    static VELMORA_FFT_INLINE V sub (V a, V b) { return _mm_sub_ps (a, b); }
    static VELMORA_FFT_INLINE V mul (V a, V b) { return _mm_mul_ps (a, b); }
    static VELMORA_FFT_INLINE V neg (V a) { return _mm_xor_ps (a, _mm_set1_ps (-0.0f)); }
    static VELMORA_FFT_INLINE void transpose (V& a, V& b, V& c, V& d) { _MM_TRANSPOSE4_PS (a, b, c, d); }

    static VELMORA_FFT_INLINE void loadInterleaved (const float* p, V& re, V& im)
    {
        const V a = _mm_load_ps (p), b = _mm_load_ps (p + 4);
        re = _mm_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0));
        im = _mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1));
    }

    static VELMORA_FFT_INLINE void storeInterleaved (float* p, V re, V im)
    {
        _mm_store_ps (p, _mm_unpacklo_ps (re, im));
        _mm_store_ps (p + 4, _mm_unpackhi_ps (re, im));
    }

    // (hi[0], lo[3], lo[2], lo[1]): the values at L - k for the four k of a block.
    static VELMORA_FFT_INLINE V mirror (V lo, V hi) { return _mm_move_ss (_mm_shuffle_ps (lo, lo, _MM_SHUFFLE (1, 2, 3, 3)), hi); }
    static VELMORA_FFT_INLINE float first (V a, int) { return _mm_cvtss_f32 (a); }
    static VELMORA_FFT_INLINE V withFirst (V a, float x) { return _mm_move_ss (a, _mm_set_ss (x)); }
};
#endif

struct ScalarOps
{
    struct V
    {
        float v[4];
    };

    static constexpr int transforms = 1;
    static VELMORA_FFT_INLINE V load (const float* p) { return { { p[0], p[1], p[2], p[3] } }; }
    static VELMORA_FFT_INLINE V loadTable (const float* p) { return load (p); }
    static VELMORA_FFT_INLINE void store (float* p, V a)
    {
        VELMORA_FFT_UNROLL
        for (int j = 0; j < 4; ++j)
            p[j] = a.v[j];
    }
    static VELMORA_FFT_INLINE V broadcast (float x) { return { { x, x, x, x } }; }
    static VELMORA_FFT_INLINE V add (V a, V b) { return { { a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3] } }; }
    static VELMORA_FFT_INLINE V sub (V a, V b) { return { { a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3] } }; }
    static VELMORA_FFT_INLINE V mul (V a, V b) { return { { a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3] } }; }
    static VELMORA_FFT_INLINE V neg (V a) { return { { -a.v[0], -a.v[1], -a.v[2], -a.v[3] } }; }

    static VELMORA_FFT_INLINE void transpose (V& a, V& b, V& c, V& d)
    {
        const V r[4] = { a, b, c, d };
        V t[4];
        for (int i = 0; i < 4; ++i)
        {
            VELMORA_FFT_UNROLL
            for (int j = 0; j < 4; ++j)
                t[i].v[j] = r[j].v[i];
        }
        a = t[0], b = t[1], c = t[2], d = t[3];
    }

    static VELMORA_FFT_INLINE void loadInterleaved (const float* p, V& re, V& im)
    {
        VELMORA_FFT_UNROLL
        for (int j = 0; j < 4; ++j)
        {
            re.v[j] = p[2 * j];
            im.v[j] = p[2 * j + 1];
        }
    }

    static VELMORA_FFT_INLINE void storeInterleaved (float* p, V re, V im)
    {
        VELMORA_FFT_UNROLL
        for (int j = 0; j < 4; ++j)
        {
            p[2 * j] = re.v[j];
            p[2 * j + 1] = im.v[j];
        }
    }

    static VELMORA_FFT_INLINE V mirror (V lo, V hi) { return { { hi.v[0], lo.v[3], lo.v[2], lo.v[1] } }; }
    static VELMORA_FFT_INLINE float first (V a, int) { return a.v[0]; }
    static VELMORA_FFT_INLINE V withFirst (V a, float x)
    {
        a.v[0] = x;
        return a;
    }
};

//==============================================================================
// Complex values of four lanes as a pair of four-float vectors, over either set of operations.
template <class Ops>
struct SplitComplex
{
    using V = typename Ops::V;

    struct Complex
    {
        V re, im;
    };

    // A twiddle for every lane; the imaginary part already signed for the direction.
    struct Twiddle
    {
        V re, im;
    };

    static VELMORA_FFT_INLINE Complex add (Complex a, Complex b) { return { Ops::add (a.re, b.re), Ops::add (a.im, b.im) }; }
    static VELMORA_FFT_INLINE Complex sub (Complex a, Complex b) { return { Ops::sub (a.re, b.re), Ops::sub (a.im, b.im) }; }
    static VELMORA_FFT_INLINE Complex scale (Complex a, float s)
    {
        const V v = Ops::broadcast (s);
        return { Ops::mul (a.re, v), Ops::mul (a.im, v) };
    }

    // i times a when Inverse, -i times a otherwise (the transform's exponent sign).
    template <bool Inverse>
    static VELMORA_FFT_INLINE Complex rotateQuarter (Complex a)
    {
        if constexpr (Inverse)
            return { Ops::neg (a.im), a.re };
        else
            return { a.im, Ops::neg (a.re) };
    }

    template <bool Inverse>
    static VELMORA_FFT_INLINE Twiddle twiddle (float re, float im)
    {
        return { Ops::broadcast (re), Ops::broadcast (Inverse ? -im : im) };
    }

    static VELMORA_FFT_INLINE Complex mul (Complex a, Twiddle w)
    {
        return { Ops::sub (Ops::mul (a.re, w.re), Ops::mul (a.im, w.im)),
                 Ops::add (Ops::mul (a.re, w.im), Ops::mul (a.im, w.re)) };
    }

    // w: four real parts, then four imaginary parts, one twiddle per lane.
    template <bool Conjugate>
    static VELMORA_FFT_INLINE Complex mulLanes (Complex a, const float* w)
    {
        const V wi = Ops::loadTable (w + 4);
        return mul (a, Twiddle { Ops::loadTable (w), Conjugate ? Ops::neg (wi) : wi });
    }

    template <bool Interleaved>
    static VELMORA_FFT_INLINE Complex load (const float* base, int e)
    {
        Complex c;
        if constexpr (Interleaved)
            Ops::loadInterleaved (base + 8 * e, c.re, c.im);
        else
            c = { Ops::load (base + 8 * e), Ops::load (base + 8 * e + 4) };
        return c;
    }

    template <bool Interleaved>
    static VELMORA_FFT_INLINE void store (float* base, int e, Complex c)
    {
        if constexpr (Interleaved)
            Ops::storeInterleaved (base + 8 * e, c.re, c.im);
        else
        {
            Ops::store (base + 8 * e, c.re);
            Ops::store (base + 8 * e + 4, c.im);
        }
    }

    // Four elements: lane j of element i goes to lane i of element j.
    static VELMORA_FFT_INLINE void transpose (Complex* a)
    {
        Ops::transpose (a[0].re, a[1].re, a[2].re, a[3].re);
        Ops::transpose (a[0].im, a[1].im, a[2].im, a[3].im);
    }

    // (hi[0], lo[3], lo[2], lo[1]) of both parts.
    static VELMORA_FFT_INLINE Complex mirror (Complex lo, Complex hi)
    {
        return { Ops::mirror (lo.re, hi.re), Ops::mirror (lo.im, hi.im) };
    }

    static VELMORA_FFT_INLINE Complex addConjugate (Complex a, Complex m) { return { Ops::add (a.re, m.re), Ops::sub (a.im, m.im) }; }
    static VELMORA_FFT_INLINE Complex subConjugate (Complex a, Complex m) { return { Ops::sub (a.re, m.re), Ops::add (a.im, m.im) }; }

    // The first lane's value of transform t, and a with the first lane replaced.
    static constexpr int transforms = Ops::transforms;
    static VELMORA_FFT_INLINE float firstRe (Complex a, int t) { return Ops::first (a.re, t); }
    static VELMORA_FFT_INLINE float firstIm (Complex a, int t) { return Ops::first (a.im, t); }
    static VELMORA_FFT_INLINE Complex withFirst (Complex a, float re, float im)
    {
        return { Ops::withFirst (a.re, re), Ops::withFirst (a.im, im) };
    }
};

//==============================================================================
template <class C>
struct Kernels
{
    using Complex = typename C::Complex;

    static VELMORA_FFT_INLINE Complex cadd (Complex a, Complex b) { return C::add (a, b); }
    static VELMORA_FFT_INLINE Complex csub (Complex a, Complex b) { return C::sub (a, b); }
    static VELMORA_FFT_INLINE Complex cscale (Complex a, float s) { return C::scale (a, s); }

    template <bool Inverse>
    static VELMORA_FFT_INLINE Complex rotateQuarter (Complex a)
    {
        return C::template rotateQuarter<Inverse> (a);
    }

    template <bool Interleaved>
    static VELMORA_FFT_INLINE Complex loadElement (const float* base, int e)
    {
        return C::template load<Interleaved> (base, e);
    }

    template <bool Interleaved>
    static VELMORA_FFT_INLINE void storeElement (float* base, int e, Complex c)
    {
        C::template store<Interleaved> (base, e, c);
    }

    // In-place DFT of R points: a[u] = sum over t of a[t] e^(sign 2 pi i t u / R).
    template <int R, bool Inverse>
    static VELMORA_FFT_INLINE void butterfly (Complex* a)
    {
        if constexpr (R == 2)
        {
            const Complex t = a[1];
            a[1] = csub (a[0], t);
            a[0] = cadd (a[0], t);
        }
        else if constexpr (R == 3)
        {
            constexpr float half = 0.5f;
            constexpr float s = 0.86602540378443864676f;
            const Complex t = cadd (a[1], a[2]);
            const Complex d = rotateQuarter<Inverse> (cscale (csub (a[1], a[2]), s));
            const Complex m = csub (a[0], cscale (t, half));
            a[0] = cadd (a[0], t);
            a[1] = cadd (m, d);
            a[2] = csub (m, d);
        }
        else if constexpr (R == 4)
        {
            const Complex t0 = cadd (a[0], a[2]), t1 = csub (a[0], a[2]);
            const Complex t2 = cadd (a[1], a[3]), t3 = rotateQuarter<Inverse> (csub (a[1], a[3]));
            a[0] = cadd (t0, t2);
            a[2] = csub (t0, t2);
            a[1] = cadd (t1, t3);
            a[3] = csub (t1, t3);
        }
        else if constexpr (R == 5)
        {
            constexpr float c1 = 0.30901699437494742410f, c2 = -0.80901699437494742410f;
            constexpr float s1 = 0.95105651629515357212f, s2 = 0.58778525229247312917f;
            const Complex t1 = cadd (a[1], a[4]), t2 = cadd (a[2], a[3]);
            const Complex d1 = csub (a[1], a[4]), d2 = csub (a[2], a[3]);
            const Complex m1 = cadd (a[0], cadd (cscale (t1, c1), cscale (t2, c2)));
            const Complex m2 = cadd (a[0], cadd (cscale (t1, c2), cscale (t2, c1)));
            const Complex n1 = rotateQuarter<Inverse> (cadd (cscale (d1, s1), cscale (d2, s2)));
            const Complex n2 = rotateQuarter<Inverse> (csub (cscale (d1, s2), cscale (d2, s1)));
            a[0] = cadd (a[0], cadd (t1, t2));
            a[1] = cadd (m1, n1);
            a[4] = csub (m1, n1);
            a[2] = cadd (m2, n2);
            a[3] = csub (m2, n2);
        }
        else if constexpr (R == 8)
        {
            constexpr float r = 0.70710678118654752440f;
            Complex e[4] = { a[0], a[2], a[4], a[6] };
            Complex o[4] = { a[1], a[3], a[5], a[7] };
            butterfly<4, Inverse> (e);
            butterfly<4, Inverse> (o);
            // o[u] *= e^(sign 2 pi i u / 8)
            const Complex q = rotateQuarter<Inverse> (o[2]);
            // (1 + sign i) / sqrt 2 and (-1 + sign i) / sqrt 2 as sums of o and its quarter turn.
            const Complex w1 = cscale (cadd (o[1], rotateQuarter<Inverse> (o[1])), r);
            const Complex w3 = cscale (csub (rotateQuarter<Inverse> (o[3]), o[3]), r);
            a[0] = cadd (e[0], o[0]);
            a[4] = csub (e[0], o[0]);
            a[1] = cadd (e[1], w1);
            a[5] = csub (e[1], w1);
            a[2] = cadd (e[2], q);
            a[6] = csub (e[2], q);
            a[3] = cadd (e[3], w3);
            a[7] = csub (e[3], w3);
        }
    }

    // One Stockham pass of radix R over the lane transforms: current length n, stride s.
    // tw holds the forward twiddles e^(-2 pi i p u / n), p < n / R, u = 1 .. R - 1.
    template <int R, bool Inverse, bool InterleavedIn>
    static void pass (const float* src, float* dst, int n, int s, const float* tw)
    {
        const int m = n / R;
        for (int p = 0; p < m; ++p)
        {
            typename C::Twiddle w[std::size_t { R }];
            VELMORA_FFT_UNROLL
            for (int u = 1; u < R; ++u)
            {
                const float* t = tw + 2 * ((R - 1) * p + u - 1);
                w[u] = C::template twiddle<Inverse> (t[0], t[1]);
            }
            for (int q = 0; q < s; ++q)
            {
                Complex a[std::size_t { R }];
                VELMORA_FFT_UNROLL
                for (int t = 0; t < R; ++t)
                    a[t] = loadElement<InterleavedIn> (src, q + s * (p + t * m));
                butterfly<R, Inverse> (a);
                storeElement<false> (dst, q + s * R * p, a[0]);
                VELMORA_FFT_UNROLL
                for (int u = 1; u < R; ++u)
                    storeElement<false> (dst, q + s * (R * p + u), p == 0 ? a[u] : C::mul (a[u], w[u]));
            }
        }
    }

    template <bool Inverse, bool InterleavedIn>
    static void runPass (int radix, const float* src, float* dst, int n, int s, const float* tw)
    {
        switch (radix)
        {
            case 2: pass<2, Inverse, InterleavedIn> (src, dst, n, s, tw); break;
            case 3: pass<3, Inverse, InterleavedIn> (src, dst, n, s, tw); break;
            case 4: pass<4, Inverse, InterleavedIn> (src, dst, n, s, tw); break;
            case 5: pass<5, Inverse, InterleavedIn> (src, dst, n, s, tw); break;
            case 8: pass<8, Inverse, InterleavedIn> (src, dst, n, s, tw); break;
            default: break;
        }
    }

    // Merges the four lane spectra (M elements, lanes = sequences) into the natural-order
    // spectrum of 4M values. One block: the elements 4b .. 4b + 3 become the values
    // 4b + qM .. 4b + qM + 3 for q = 0..3.
    template <bool Inverse>
    static VELMORA_FFT_INLINE void mergeBlock (Complex* a, int b, const float* tw)
    {
        C::transpose (a);
        const float* w = tw + 24 * b;
        VELMORA_FFT_UNROLL
        for (int j = 1; j < 4; ++j)
            a[j] = C::template mulLanes<Inverse> (a[j], w + 8 * (j - 1));
        butterfly<4, Inverse> (a);
    }

    template <bool Inverse, bool InterleavedOut>
    static VELMORA_FFT_INLINE void combineBlock (Complex* a, int b, float* dst, int blocks, const float* tw)
    {
        mergeBlock<Inverse> (a, b, tw);
        VELMORA_FFT_UNROLL
        for (int q = 0; q < 4; ++q)
            storeElement<InterleavedOut> (dst, b + q * blocks, a[q]);
    }

    template <bool Inverse, bool InterleavedOut>
    static void combine (const float* src, float* dst, int M, const float* tw)
    {
        const int blocks = M / 4;
        for (int b = 0; b < blocks; ++b)
        {
            Complex a[4];
            VELMORA_FFT_UNROLL
            for (int j = 0; j < 4; ++j)
                a[j] = loadElement<false> (src, 4 * b + j);
            combineBlock<Inverse, InterleavedOut> (a, b, dst, blocks, tw);
        }
    }

    // The last pass (no twiddles, stride M / R) fused with the merge: four neighbouring
    // butterflies give, for every output u, one block of four consecutive elements.
    template <int R, bool Inverse, bool InterleavedOut>
    static void lastPassAndCombine (const float* src, float* dst, int M, const float* tw)
    {
        const int s = M / R;
        const int blocks = M / 4;
        for (int q0 = 0; q0 < s; q0 += 4)
        {
            Complex a[4][std::size_t { R }];
            VELMORA_FFT_UNROLL
            for (int i = 0; i < 4; ++i)
            {
                VELMORA_FFT_UNROLL
                for (int t = 0; t < R; ++t)
                    a[i][t] = loadElement<false> (src, q0 + i + s * t);
                butterfly<R, Inverse> (a[i]);
            }
            VELMORA_FFT_UNROLL
            for (int u = 0; u < R; ++u)
            {
                Complex block[4] = { a[0][u], a[1][u], a[2][u], a[3][u] };
                combineBlock<Inverse, InterleavedOut> (block, (q0 + s * u) / 4, dst, blocks, tw);
            }
        }
    }

    template <bool Inverse, bool InterleavedOut>
    static void runLastPassAndCombine (int radix, const float* src, float* dst, int M, const float* tw)
    {
        switch (radix)
        {
            case 2: lastPassAndCombine<2, Inverse, InterleavedOut> (src, dst, M, tw); break;
            case 3: lastPassAndCombine<3, Inverse, InterleavedOut> (src, dst, M, tw); break;
            case 4: lastPassAndCombine<4, Inverse, InterleavedOut> (src, dst, M, tw); break;
            case 5: lastPassAndCombine<5, Inverse, InterleavedOut> (src, dst, M, tw); break;
            default: break;
        }
    }

    // For the four values k of block b: sum = A + C and d = A - C with A the values at k and
    // C = conj (value at L - k). The values at L - k come from the block below the mirrored
    // one and the one carried in `hi`, which then moves down.
    static VELMORA_FFT_INLINE void mirroredSumAndDifference (Complex a, Complex lo, Complex& hi, Complex& sum, Complex& d)
    {
        const Complex m = C::mirror (lo, hi);
        hi = lo;
        sum = C::addConjugate (a, m);
        d = C::subConjugate (a, m);
    }

    template <bool Interleaved>
    static VELMORA_FFT_INLINE void mirroredSumAndDifference (const float* src, int b, int blocks, Complex& hi,
                                                             Complex& sum, Complex& d)
    {
        mirroredSumAndDifference (loadElement<Interleaved> (src, b), loadElement<Interleaved> (src, blocks - 1 - b), hi,
                                  sum, d);
    }

    static VELMORA_FFT_INLINE Complex splitForwardValue (Complex sum, Complex d, const float* tw, int b)
    {
        return cadd (cscale (sum, 0.5f), C::template mulLanes<false> (d, tw + 8 * b));
    }

    static VELMORA_FFT_INLINE Complex splitBackwardValue (Complex sum, Complex d, const float* tw, int b)
    {
        const Complex d2 = cadd (d, d);
        return cadd (sum, C::template mulLanes<true> (d2, tw + 8 * b));
    }

    // Real forward: half-length spectrum Z (L values, split blocks) to the real spectrum,
    // X[k] = (Z[k] + C) / 2 + T[k] (Z[k] - C) with C = conj (Z[L - k]) and T[k] = -i W^k / 2.
    template <bool InterleavedOut>
    static void splitForward (const float* src, float* dst, int L, const float* tw)
    {
        const int blocks = L / 4;
        Complex hi = loadElement<false> (src, 0);
        for (int b = 0; b < blocks; ++b)
        {
            Complex sum, d;
            mirroredSumAndDifference<false> (src, b, blocks, hi, sum, d);
            storeElement<InterleavedOut> (dst, b, splitForwardValue (sum, d, tw, b));
        }
        // Bin 0 and the Nyquist bin share the first complex slot.
        const float z0re = src[0], z0im = src[4];
        dst[0] = z0re + z0im;
        dst[InterleavedOut ? 1 : 4] = z0re - z0im;
    }

    // Real backward: the real spectrum to 2 Z, the half-length spectrum of x[2n] + i x[2n+1]:
    // 2 Z[k] = (X[k] + C) + 2 conj (T[k]) (X[k] - C) with C = conj (X[L - k]).
    template <bool InterleavedIn>
    static void splitBackward (const float* src, float* dst, int L, const float* tw)
    {
        const int blocks = L / 4;
        const float x0 = src[0];
        const float xn = src[InterleavedIn ? 1 : 4];
        Complex hi = loadElement<InterleavedIn> (src, 0);
        for (int b = 0; b < blocks; ++b)
        {
            Complex sum, d;
            mirroredSumAndDifference<InterleavedIn> (src, b, blocks, hi, sum, d);
            storeElement<false> (dst, b, splitBackwardValue (sum, d, tw, b));
        }
        dst[0] = x0 + xn;
        dst[4] = x0 - xn;
    }
};

//==============================================================================
// Chooses the buffer each step writes so that the last step lands in the output; when the
// input is the output and the parity is wrong, the steps end in work and are copied over.
class StepRouter
{
public:
    StepRouter (const float* in, float* out, float* work, int steps)
        : input (in), output (out), workBuffer (work), totalSteps (steps)
    {
        flipped = input == output && targetOf (0) == output;
    }

    const float* source() const { return current; }
    float* target() const { return targetOf (step); }

    void advance()
    {
        current = targetOf (step);
        ++step;
    }

    void finish (int floats) const
    {
        if (flipped)
            std::memcpy (output, workBuffer, sizeof (float) * (size_t) floats);
    }

private:
    float* targetOf (int s) const
    {
        const bool toOutput = ((totalSteps - 1 - s) % 2 == 0) != flipped;
        return toOutput ? output : workBuffer;
    }

    const float* input;
    float* output;
    float* workBuffer;
    int totalSteps;
    bool flipped = false;
    int step = 0;
    const float* current = input;
};

template <class C>
struct Transform
{
    using K = Kernels<C>;

    // The last pass can run inside the merge when its stride holds whole blocks of four and
    // it does not also read the interleaved input.
    static bool fusesLastPass (const FftPlan& setup)
    {
        const int count = setup.factors[1];
        return count > 1 && (setup.factors[0] / setup.factors[1 + count]) % 4 == 0;
    }

    // The lane transforms and the merge into the full spectrum.
    template <bool Inverse>
    static void lanesAndCombine (const FftPlan& setup, StepRouter& router, bool interleavedIn, bool interleavedOut)
    {
        const bool fused = fusesLastPass (setup);
        const int separatePasses = setup.factors[1] - (fused ? 1 : 0);
        int n = setup.factors[0];
        int s = 1;
        const float* tw = setup.passTwiddles;
        for (int f = 0; f < separatePasses; ++f)
        {
            const int radix = setup.factors[2 + f];
            if (f == 0 && interleavedIn)
                K::template runPass<Inverse, true> (radix, router.source(), router.target(), n, s, tw);
            else
                K::template runPass<Inverse, false> (radix, router.source(), router.target(), n, s, tw);
            router.advance();
            tw += 2 * (radix - 1) * (n / radix);
            s *= radix;
            n /= radix;
        }

        const int lanes = setup.factors[0];
        if (fused)
        {
            const int radix = setup.factors[1 + setup.factors[1]];
            if (interleavedOut)
                K::template runLastPassAndCombine<Inverse, true> (radix, router.source(), router.target(), lanes, setup.combineTwiddles);
            else
                K::template runLastPassAndCombine<Inverse, false> (radix, router.source(), router.target(), lanes, setup.combineTwiddles);
        }
        else if (interleavedOut)
            K::template combine<Inverse, true> (router.source(), router.target(), lanes, setup.combineTwiddles);
        else
            K::template combine<Inverse, false> (router.source(), router.target(), lanes, setup.combineTwiddles);
        router.advance();
    }

    static void run (const FftPlan& setup, const float* input, float* output, float* work, FftDirection direction, bool ordered)
    {
        const bool real = setup.kind == FftKind::real;
        const int laneSteps = setup.factors[1] + (fusesLastPass (setup) ? 0 : 1);
        const int floats = real ? setup.size : 2 * setup.size;
        StepRouter router (input, output, work, laneSteps + (real ? 1 : 0));

        if (direction == FftDirection::forward)
        {
            lanesAndCombine<false> (setup, router, true, real ? false : ordered);
            if (real)
            {
                if (ordered)
                    K::template splitForward<true> (router.source(), router.target(), setup.size / 2, setup.splitTwiddles);
                else
                    K::template splitForward<false> (router.source(), router.target(), setup.size / 2, setup.splitTwiddles);
                router.advance();
            }
        }
        else
        {
            bool interleavedIn = ordered;
            if (real)
            {
                if (ordered)
                    K::template splitBackward<true> (router.source(), router.target(), setup.size / 2, setup.splitTwiddles);
                else
                    K::template splitBackward<false> (router.source(), router.target(), setup.size / 2, setup.splitTwiddles);
                router.advance();
                interleavedIn = false;
            }
            lanesAndCombine<true> (setup, router, interleavedIn, true);
        }
        router.finish (floats);
    }
};
// Without a work buffer: small sizes on the stack, large ones on the heap (they would overflow
// a thread's stack). Kept out of line so the usual path has no large stack frame.
// clang-format off
template <class C>
#if defined(__GNUC__)
__attribute__ ((noinline))
#endif
void runWithOwnWork (const FftPlan& setup, const float* input, float* output, FftDirection direction, bool ordered)
// clang-format on
{
    const size_t workFloats = (size_t) setup.size * (setup.kind == FftKind::real ? 1 : 2);
    constexpr size_t stackFloats = 4096;
    if (workFloats <= stackFloats)
    {
        alignas (64) float local[stackFloats];
        Transform<C>::run (setup, input, output, local, direction, ordered);
        return;
    }
    float* heap = fftAlignedAlloc (workFloats * sizeof (float));
    if (heap == nullptr)
    {
        std::memset (output, 0, workFloats * sizeof (float));
        return;
    }
    Transform<C>::run (setup, input, output, heap, direction, ordered);
    fftAlignedFree (heap);
}

template <class C>
void dispatch (const FftSetup& setup, const float* input, float* output, float* work, FftDirection direction, FftOrder order)
{
    if (input == nullptr || output == nullptr)
        return;
    const bool ordered = order == FftOrder::ordered;
    if (work != nullptr)
        Transform<C>::run (setup.plan(), input, output, work, direction, ordered);
    else
        runWithOwnWork<C> (setup.plan(), input, output, direction, ordered);
}
//==============================================================================
// The 64-point real transform, which the convolver's short partitions run most: its three
// steps (one radix-8 pass over lanes of eight, the merge of two blocks, the split) on values
// held in registers. The arithmetic is the general path's, step by step, so the results are
// the same bits; what goes is the general path's trips through memory and its bookkeeping.
// C is the complex type the kernels run on; one with more than one transform (forward only)
// holds transform t's values in the t-th part of each register and finds its input and output
// 64 floats further on.
template <class C>
struct Real64
{
    using K = Kernels<C>;
    using Complex = typename K::Complex;
    static constexpr int size = 64;
    static constexpr int blocks = 8; // of the half-length spectrum, four values each

    static bool handles (const FftPlan& plan) { return plan.kind == FftKind::real && plan.size == size; }

    // The lane spectra in e become the natural-order spectrum in c (element b + 2 q).
    template <bool Inverse>
    static VELMORA_FFT_INLINE void merge (Complex* e, Complex* c, const float* tw)
    {
        K::template mergeBlock<Inverse> (e, 0, tw);
        K::template mergeBlock<Inverse> (e + 4, 1, tw);
        VELMORA_FFT_UNROLL
        for (int q = 0; q < 4; ++q)
        {
            c[2 * q] = e[q];
            c[2 * q + 1] = e[4 + q];
        }
    }

    template <bool Interleaved>
    static VELMORA_FFT_INLINE void forward (const FftPlan& plan, const float* input, float* output)
    {
        Complex e[8], c[8], x[blocks];
        VELMORA_FFT_UNROLL
        for (int t = 0; t < 8; ++t)
            e[t] = K::template loadElement<true> (input, t);
        K::template butterfly<8, false> (e);
        merge<false> (e, c, plan.combineTwiddles);

        Complex hi = c[0];
        VELMORA_FFT_UNROLL
        for (int b = 0; b < blocks; ++b)
        {
            Complex sum, d;
            K::mirroredSumAndDifference (c[b], c[blocks - 1 - b], hi, sum, d);
            x[b] = K::splitForwardValue (sum, d, plan.splitTwiddles, b);
        }
        VELMORA_FFT_UNROLL
        for (int b = 0; b < blocks; ++b)
            K::template storeElement<Interleaved> (output, b, x[b]);
        // Bin 0 and the Nyquist bin share the first complex slot.
        VELMORA_FFT_UNROLL
        for (int t = 0; t < C::transforms; ++t)
        {
            const float z0re = C::firstRe (c[0], t), z0im = C::firstIm (c[0], t);
            float* out = output + t * size;
            out[0] = z0re + z0im;
            out[Interleaved ? 1 : 4] = z0re - z0im;
        }
    }

    template <bool Interleaved>
    static VELMORA_FFT_INLINE void backward (const FftPlan& plan, const float* input, float* output)
    {
        Complex z[blocks], c[8];
        const float x0 = input[0];
        const float xn = input[Interleaved ? 1 : 4];
        Complex hi = K::template loadElement<Interleaved> (input, 0);
        VELMORA_FFT_UNROLL
        for (int b = 0; b < blocks; ++b)
        {
            Complex sum, d;
            K::template mirroredSumAndDifference<Interleaved> (input, b, blocks, hi, sum, d);
            z[b] = K::splitBackwardValue (sum, d, plan.splitTwiddles, b);
        }
        z[0] = C::withFirst (z[0], x0 + xn, x0 - xn);

        K::template butterfly<8, true> (z);
        merge<true> (z, c, plan.combineTwiddles);
        VELMORA_FFT_UNROLL
        for (int e = 0; e < 8; ++e)
            K::template storeElement<true> (output, e, c[e]);
    }

    // Every value is read before the first store, so input may equal output.
    static void run (const FftPlan& plan, const float* input, float* output, FftDirection direction, bool ordered)
    {
        if (direction == FftDirection::forward)
        {
            if (ordered)
                forward<true> (plan, input, output);
            else
                forward<false> (plan, input, output);
        }
        else if (ordered)
            backward<true> (plan, input, output);
        else
            backward<false> (plan, input, output);
    }
};

} // namespace
} // namespace velmora
