/*
 * Provides three interchangeable sets of convolution kernels (scalar, SSE and AVX2), each gathered
 * into one ConvolverKernels table that convolverKernels hands out. Every set has three parts. The
 * head dot gives one output of a 32-tap direct filter summed over several inputs. The head block
 * gives a run of such outputs, each optionally plus two stage buffers. The spectral
 * multiply-accumulate sums complex products of input and kernel spectra over runs of terms into a
 * packed layout. Which vector sets exist depends on the compiler target, and the AVX2 set is
 * returned only when both the requested level and cpuSimdLevel say avx2.
 */
#include "dsp/ConvolverKernels.h"

#include <algorithm>
#include <cstddef>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 // Built whenever the compiler targets SSE2. convolverKernels returns these kernels for any level
 // but scalar without asking the CPU.
 #define VELMORA_CONVOLVER_SSE 1
#else
 #define VELMORA_CONVOLVER_SSE 0
#endif

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
 #include <immintrin.h>
 #define VELMORA_CONVOLVER_AVX2 1
 // The target attribute lets single functions use AVX2 and FMA instructions without raising the
 // whole file's target, so they may run only after the CPU check in convolverKernels.
 #define VELMORA_AVX2_FMA __attribute__ ((target ("avx2,fma")))
#else
 #define VELMORA_CONVOLVER_AVX2 0
#endif

namespace velmora
{
namespace
{
// The vector forms reach the taps at fixed offsets 0 to 28 in loads of four or eight, so they
// depend on this being 32.
constexpr int headTaps = 32;
// Output t of a block reads history t to t+31 of each input, so a block of 32 outputs reaches
// index 62 and stays inside one input's 64 floats.
constexpr int headStride = 64;

// Term p of a run lies p spectra of `bins` floats before its first input spectrum and after its
// first kernel spectrum.
struct Term
{
    const float* xRe;
    const float* xIm;
    const float* hRe;
    const float* hIm;
};

inline Term termOf (const SpectrumRun& run, int p, int bins) noexcept
{
    // The product is taken in pointer width. With blockSize 8, bins is 9, so term 2 reads the
    // input spectrum 18 floats before run.xRe and the kernel spectrum 18 floats after run.hRe.
    const ptrdiff_t step = (ptrdiff_t) p * bins;
    return { run.xRe - step, run.xIm - step, run.hRe + step, run.hIm + step };
}

// The last bin: DC and Nyquist bins are real, so only the real parts meet.
inline float lastBin (const SpectrumRun* runs, int runCount, int blockSize) noexcept
{
    float sum = 0.0f;
    for (int r = 0; r < runCount; ++r)
        for (int p = 0; p < runs[r].count; ++p)
        {
            const Term q = termOf (runs[r], p, blockSize + 1);
            // Index blockSize is the last of the blockSize + 1 bins; no imaginary part is read.
            sum += q.xRe[blockSize] * q.hRe[blockSize];
        }
    return sum;
}

//==============================================================================
// One output, summed along the taps.
float headDotScalar (const float* taps, const float* history, const float*, int numInputs) noexcept
{
    // All 32 samples of each input come from history here; the newest argument is not read.
    float sum = 0.0f;
    for (int i = 0; i < numInputs; ++i)
        for (int t = 0; t < headTaps; ++t)
            sum += taps[headTaps * i + t] * history[headStride * i + t];
    return sum;
}

// Every level sums an output's terms in this order: input by input, the even-numbered taps into
// one sum and the odd-numbered into another, the two added at the end. Two sums halve the chain
// of dependent additions; the vector levels hold one output per lane.
void headBlockScalar (const HeadBlock& block, float* out) noexcept
{
    for (int t = 0; t < block.length; ++t)
    {
        float even = 0.0f, odd = 0.0f;
        for (int i = 0; i < block.numInputs; ++i)
        {
            const float* a = block.taps + headTaps * i;
            // Output t's window starts t samples into each input's history, so consecutive outputs
            // share all but one sample.
            const float* x = block.history + headStride * i + t;
            for (int j = 0; j < headTaps; j += 2)
            {
                even += a[j] * x[j];
                odd += a[j + 1] * x[j + 1];
            }
        }
        float sum = even + odd;
        // The stage buffers are added after the taps and are skipped when null, so either may be
        // absent.
        if (block.stageA != nullptr)
            sum += block.stageA[t];
        if (block.stageB != nullptr)
            sum += block.stageB[t];
        out[t] = sum;
    }
}

void multiplyAccumulateScalar (const SpectrumRun* runs, int runCount, int blockSize, float* packed) noexcept
{
    // Bins 0 to blockSize-1 get full complex sums; the last bin is handled apart after the loop.
    for (int b = 0; b < blockSize; ++b)
    {
        float re = 0.0f, im = 0.0f;
        for (int r = 0; r < runCount; ++r)
            for (int p = 0; p < runs[r].count; ++p)
            {
                const Term q = termOf (runs[r], p, blockSize + 1);
                re += q.xRe[b] * q.hRe[b] - q.xIm[b] * q.hIm[b];
                im += q.xRe[b] * q.hIm[b] + q.xIm[b] * q.hRe[b];
            }
        // Bins are packed in groups of four, reals then imaginaries: bin 5 lands with its real
        // part at packed[9] and its imaginary part at packed[13].
        packed[8 * (b / 4) + b % 4] = re;
        packed[8 * (b / 4) + 4 + b % 4] = im;
    }
    // Slot 4 is bin 0's imaginary part, zero for the real DC bin, so it is overwritten with the
    // last bin's real sum. With blockSize a multiple of four, packed then holds exactly 2 *
    // blockSize floats.
    packed[4] = lastBin (runs, runCount, blockSize);
}

//==============================================================================
#if VELMORA_CONVOLVER_SSE
inline float horizontalSum (__m128 v) noexcept
{
    // Adds the high pair onto the low pair, then lane 1 onto lane 0.
    const __m128 pair = _mm_add_ps (v, _mm_movehl_ps (v, v));
    return _mm_cvtss_f32 (_mm_add_ss (pair, _mm_shuffle_ps (pair, pair, 1)));
}

// (h[1], h[2], h[3], newest) from the older h[0 .. 3].
inline __m128 shiftInNewest (const float* h, float newest) noexcept
{
    const __m128 older = _mm_loadu_ps (h);
    // With older (h0, h1, h2, h3), this gives (h2, h3, newest, newest).
    const __m128 tail = _mm_shuffle_ps (older, _mm_set_ss (newest), _MM_SHUFFLE (0, 0, 3, 2));
    // Takes lanes 1 and 2 of older and lanes 1 and 2 of tail, giving (h1, h2, h3, newest).
    return _mm_shuffle_ps (older, tail, _MM_SHUFFLE (2, 1, 2, 1));
}

float headDotSse (const float* taps, const float* history, const float* newest, int numInputs) noexcept
{
    // Each accumulator takes two four-wide products per input, eight loads covering the 32 taps.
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
        // Starting from h + 27, the last four taps meet history 28 to 30 and newest[i] in place of
        // history 31.
        a3 = _mm_add_ps (a3, _mm_mul_ps (_mm_loadu_ps (t + 28), shiftInNewest (h + 27, newest[i])));
    }
    return horizontalSum (_mm_add_ps (_mm_add_ps (a0, a1), _mm_add_ps (a2, a3)));
}

// Groups of four outputs, up to four groups a pass: eight sums and two broadcast taps fit the
// sixteen registers. Named sums rather than arrays, which GCC keeps in memory.
inline void storeHeadSums (const HeadBlock& block, int t, __m128 even, __m128 odd, float* out) noexcept
{
    // Four outputs are stored whole, so out and both stages must have room to the next multiple of
    // four.
    __m128 sum = _mm_add_ps (even, odd);
    if (block.stageA != nullptr)
        sum = _mm_add_ps (sum, _mm_loadu_ps (block.stageA + t));
    if (block.stageB != nullptr)
        sum = _mm_add_ps (sum, _mm_loadu_ps (block.stageB + t));
    _mm_storeu_ps (out + t, sum);
}

// Outputs t.. of the block.
template <int Groups>
void headGroupsSse (const HeadBlock& block, int t, float* out) noexcept
{
    // Offsetting history by t makes lane k of group g hold output t + 4g + k.
    const float* taps = block.taps;
    const float* history = block.history + t;
    const int numInputs = block.numInputs;
    const __m128 zero = _mm_setzero_ps();
    [[maybe_unused]] __m128 e0 = zero, e1 = zero, e2 = zero, e3 = zero, o0 = zero, o1 = zero, o2 = zero, o3 = zero;
    const auto step = [] (__m128 tap, const float* y, __m128& sum) { sum = _mm_add_ps (sum, _mm_mul_ps (tap, _mm_loadu_ps (y))); };
    for (int i = 0; i < numInputs; ++i)
    {
        const float* a = taps + headTaps * i;
        const float* x = history + headStride * i;
 #if defined(__GNUC__)
  #pragma GCC unroll 16
 #endif
        for (int j = 0; j < headTaps; j += 2)
        {
            // Each tap is broadcast to all lanes; lane k of y reads history j + k for output t +
            // k.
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
    storeHeadSums (block, t, e0, o0, out);
    if constexpr (Groups > 1)
        storeHeadSums (block, t + 4, e1, o1, out);
    if constexpr (Groups > 2)
        storeHeadSums (block, t + 8, e2, o2, out);
    if constexpr (Groups > 3)
        storeHeadSums (block, t + 12, e3, o3, out);
}

void headBlockSse (const HeadBlock& block, float* out) noexcept
{
    for (int t = 0; t < block.length; t += 16)
    {
        // Groups needed, capped at four. With length 22: the pass at t = 0 takes four groups
        // (outputs 0 to 15), and at t = 16, (6 + 3) / 4 gives two groups, writing outputs 16 to
        // 23.
        switch (std::min (4, (block.length - t + 3) / 4))
        {
            case 1: headGroupsSse<1> (block, t, out); break;
            case 2: headGroupsSse<2> (block, t, out); break;
            case 3: headGroupsSse<3> (block, t, out); break;
            default: headGroupsSse<4> (block, t, out); break;
        }
    }
}

inline void accumulate4 (const float* xRe, const float* xIm, const float* hRe, const float* hIm, __m128& re, __m128& im) noexcept
{
    const __m128 xr = _mm_loadu_ps (xRe), xi = _mm_loadu_ps (xIm);
    const __m128 hr = _mm_loadu_ps (hRe), hi = _mm_loadu_ps (hIm);
    // Complex product x times h: the real part is xr·hr − xi·hi and the imaginary part is xr·hi +
    // xi·hr, each added onto its running sum.
    re = _mm_add_ps (re, _mm_sub_ps (_mm_mul_ps (xr, hr), _mm_mul_ps (xi, hi)));
    im = _mm_add_ps (im, _mm_add_ps (_mm_mul_ps (xr, hi), _mm_mul_ps (xi, hr)));
}

// Bins in groups of 16 with the sums in registers over all terms; the terms reached as in the
// AVX2 form below.
void multiplyAccumulateSse (const SpectrumRun* runs, int runCount, int blockSize, float* packed) noexcept
{
    // Each spectrum spans blockSize + 1 floats, which is the step between terms.
    const ptrdiff_t bins = blockSize + 1;
    int b = 0;
    // Sixteen bins keep eight accumulators (four real, four imaginary) live across every term of
    // every run.
    for (; b + 16 <= blockSize; b += 16)
    {
        __m128 re0 = _mm_setzero_ps(), re1 = re0, re2 = re0, re3 = re0;
        __m128 im0 = re0, im1 = re0, im2 = re0, im3 = re0;
        for (int r = 0; r < runCount; ++r)
        {
            const float* xRe = runs[r].xRe + b;
            const float* xIm = runs[r].xIm + b;
            const float* hRe = runs[r].hRe + b;
            const float* hIm = runs[r].hIm + b;
            // Here h walks term offsets 0, bins, 2·bins and so on, the same offsets termOf gives
            // for p = 0 to count − 1.
            const ptrdiff_t end = bins * runs[r].count;
            for (ptrdiff_t h = 0; h < end; h += bins)
            {
                accumulate4 (xRe - h, xIm - h, hRe + h, hIm + h, re0, im0);
                accumulate4 (xRe - h + 4, xIm - h + 4, hRe + h + 4, hIm + h + 4, re1, im1);
                accumulate4 (xRe - h + 8, xIm - h + 8, hRe + h + 8, hIm + h + 8, re2, im2);
                accumulate4 (xRe - h + 12, xIm - h + 12, hRe + h + 12, hIm + h + 12, re3, im3);
            }
        }
        // For b a multiple of four, 2·b equals the 8·(b/4) group start of the scalar packing.
        _mm_storeu_ps (packed + 2 * b, re0);
        _mm_storeu_ps (packed + 2 * b + 4, im0);
        _mm_storeu_ps (packed + 2 * b + 8, re1);
        _mm_storeu_ps (packed + 2 * b + 12, im1);
        _mm_storeu_ps (packed + 2 * b + 16, re2);
        _mm_storeu_ps (packed + 2 * b + 20, im2);
        _mm_storeu_ps (packed + 2 * b + 24, re3);
        _mm_storeu_ps (packed + 2 * b + 28, im3);
    }
    // Remaining bins are filled in fours, so every bin is written only when blockSize is a
    // multiple of four.
    for (; b + 4 <= blockSize; b += 4)
    {
        __m128 re = _mm_setzero_ps(), im = _mm_setzero_ps();
        for (int r = 0; r < runCount; ++r)
            for (int p = 0; p < runs[r].count; ++p)
            {
                const Term q = termOf (runs[r], p, (int) bins);
                accumulate4 (q.xRe + b, q.xIm + b, q.hRe + b, q.hIm + b, re, im);
            }
        _mm_storeu_ps (packed + 2 * b, re);
        _mm_storeu_ps (packed + 2 * b + 4, im);
    }
    packed[4] = lastBin (runs, runCount, blockSize);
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
    // The index vector picks h[24 .. 30] and then h[30] again for lane 7, which the blend mask
    // 0x80 replaces with newest.
    const __m256i down = _mm256_setr_epi32 (1, 2, 3, 4, 5, 6, 7, 7);
    return _mm256_blend_ps (_mm256_permutevar8x32_ps (_mm256_loadu_ps (h + 23), down), _mm256_set1_ps (newest), 0x80);
}

VELMORA_AVX2_FMA inline void accumulateInput (const float* t, const float* h, float newest, __m256* acc) noexcept
{
    // Four eight-wide fused products cover the 32 taps, each into its own accumulator.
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
    // Even-numbered inputs feed acc[0..3] and odd-numbered ones acc[4..7]. With three inputs,
    // inputs 0 and 2 share the first four and input 1 uses the second.
    for (; i + 2 <= numInputs; i += 2)
    {
        accumulateInput (taps + headTaps * i, history + headStride * i, newest[i], acc);
        accumulateInput (taps + headTaps * (i + 1), history + headStride * (i + 1), newest[i + 1], acc + 4);
    }
    if (i < numInputs)
        accumulateInput (taps + headTaps * i, history + headStride * i, newest[i], acc);
    // Matching accumulators of the two halves are paired before the final horizontal sum.
    const __m256 low = _mm256_add_ps (_mm256_add_ps (acc[0], acc[4]), _mm256_add_ps (acc[1], acc[5]));
    const __m256 high = _mm256_add_ps (_mm256_add_ps (acc[2], acc[6]), _mm256_add_ps (acc[3], acc[7]));
    return horizontalSum (_mm256_add_ps (low, high));
}

VELMORA_AVX2_FMA inline void storeHeadSums (const HeadBlock& block, int t, __m256 even, __m256 odd, float* out) noexcept
{
    // Eight outputs are stored whole, so out and both stages need room to the next multiple of
    // eight.
    __m256 sum = _mm256_add_ps (even, odd);
    if (block.stageA != nullptr)
        sum = _mm256_add_ps (sum, _mm256_loadu_ps (block.stageA + t));
    if (block.stageB != nullptr)
        sum = _mm256_add_ps (sum, _mm256_loadu_ps (block.stageB + t));
    _mm256_storeu_ps (out + t, sum);
}

// Groups of eight outputs, all four in one pass: eight sums and two broadcast taps, the taps'
// loop unrolled whole.
template <int Groups>
VELMORA_AVX2_FMA void headGroupsAvx2 (const HeadBlock& block, float* out) noexcept
{
    // Unlike the SSE form there is no start offset: groups begin at outputs 0, 8, 16 and 24 of a
    // single pass.
    const float* taps = block.taps;
    const float* history = block.history;
    const int numInputs = block.numInputs;
    const __m256 zero = _mm256_setzero_ps();
    [[maybe_unused]] __m256 e0 = zero, e1 = zero, e2 = zero, e3 = zero, o0 = zero, o1 = zero, o2 = zero, o3 = zero;
    for (int i = 0; i < numInputs; ++i)
    {
        const float* a = taps + headTaps * i;
        const float* x = history + headStride * i;
 #pragma GCC unroll 16
        for (int j = 0; j < headTaps; j += 2)
        {
            // Lane k of an eight-wide load at y reads history j + k, the tap-j sample of output k
            // of the group.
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
    storeHeadSums (block, 0, e0, o0, out);
    if constexpr (Groups > 1)
        storeHeadSums (block, 8, e1, o1, out);
    if constexpr (Groups > 2)
        storeHeadSums (block, 16, e2, o2, out);
    if constexpr (Groups > 3)
        storeHeadSums (block, 24, e3, o3, out);
}

VELMORA_AVX2_FMA void headBlockAvx2 (const HeadBlock& block, float* out) noexcept
{
    // Groups needed for the whole block in one pass. Length 20 gives 27 / 8 = 3, so outputs 0 to
    // 23 are written. A length above 24 takes all four groups, 32 outputs.
    switch ((block.length + 7) / 8)
    {
        case 1: headGroupsAvx2<1> (block, out); break;
        case 2: headGroupsAvx2<2> (block, out); break;
        case 3: headGroupsAvx2<3> (block, out); break;
        default: headGroupsAvx2<4> (block, out); break;
    }
}

// Eight bins: [re of bins b..b+3 | im of b..b+3] then the same for b+4..b+7.
VELMORA_AVX2_FMA inline void storePacked (float* packed, int b, __m256 re, __m256 im) noexcept
{
    // Control 0x20 joins the low halves of re and im; 0x31 joins the high halves, giving two
    // four-bin groups.
    _mm256_storeu_ps (packed + 2 * b, _mm256_permute2f128_ps (re, im, 0x20));
    _mm256_storeu_ps (packed + 2 * b + 8, _mm256_permute2f128_ps (re, im, 0x31));
}

VELMORA_AVX2_FMA inline void accumulate8 (const float* xRe, const float* xIm, const float* hRe, const float* hIm,
                                          __m256& re, __m256& im) noexcept
{
    __m256 xr = _mm256_loadu_ps (xRe), xi = _mm256_loadu_ps (xIm);
    __m256 hr = _mm256_loadu_ps (hRe), hi = _mm256_loadu_ps (hIm);
    // Each value meets two products: loaded once into a register, where GCC would otherwise
    // load it again for each, and the loads rather than the multiplications set the pace.
    __asm__(""
            : "+x"(xr), "+x"(xi), "+x"(hr), "+x"(hi));
    // Two fused steps per part give re + xr·hr − xi·hi and im + xr·hi + xi·hr.
    re = _mm256_fnmadd_ps (xi, hi, _mm256_fmadd_ps (xr, hr, re));
    im = _mm256_fmadd_ps (xi, hr, _mm256_fmadd_ps (xr, hi, im));
}

// Bins in groups of 32 with the sums in registers over all terms. Within a run the terms are
// reached by one offset, back for the input spectra and on for the kernel ones, so that every
// load is a base plus that offset and a constant (GCC otherwise keeps a pointer per load).
VELMORA_AVX2_FMA void multiplyAccumulateAvx2 (const SpectrumRun* runs, int runCount, int blockSize, float* packed) noexcept
{
    const ptrdiff_t bins = blockSize + 1;
    int b = 0;
    // The last bin joins the group that ends at it, while its terms are in the cache.
    float last = 0.0f;
    bool lastDone = false;
    // Thirty-two bins keep eight accumulators live across every term.
    for (; b + 32 <= blockSize; b += 32)
    {
        __m256 re0 = _mm256_setzero_ps(), re1 = re0, re2 = re0, re3 = re0;
        __m256 im0 = re0, im1 = re0, im2 = re0, im3 = re0;
        // The group ending exactly at blockSize also gathers the last bin. With blockSize 64 the
        // group at b = 32 does. With blockSize 48 no group of 32 ends there, so lastBin runs after
        // the loops.
        const bool withLast = b + 32 == blockSize;
        for (int r = 0; r < runCount; ++r)
        {
            const float* xRe = runs[r].xRe + b;
            const float* xIm = runs[r].xIm + b;
            const float* hRe = runs[r].hRe + b;
            const float* hIm = runs[r].hIm + b;
            const ptrdiff_t end = bins * runs[r].count;
            for (ptrdiff_t h = 0; h < end; h += bins)
            {
                accumulate8 (xRe - h, xIm - h, hRe + h, hIm + h, re0, im0);
                accumulate8 (xRe - h + 8, xIm - h + 8, hRe + h + 8, hIm + h + 8, re1, im1);
                accumulate8 (xRe - h + 16, xIm - h + 16, hRe + h + 16, hIm + h + 16, re2, im2);
                accumulate8 (xRe - h + 24, xIm - h + 24, hRe + h + 24, hIm + h + 24, re3, im3);
                // Offset 32 from b is bin blockSize; h moves back through the input spectra and on
                // through the kernel spectra as in lastBin.
                if (withLast)
                    last += xRe[32 - h] * hRe[32 + h];
            }
        }
        lastDone = lastDone || withLast;
        storePacked (packed, b, re0, im0);
        storePacked (packed, b + 8, re1, im1);
        storePacked (packed, b + 16, re2, im2);
        storePacked (packed, b + 24, re3, im3);
    }
    // Remaining bins are filled in eights, so every bin is written only when blockSize is a
    // multiple of eight.
    for (; b + 8 <= blockSize; b += 8)
    {
        __m256 re = _mm256_setzero_ps(), im = re;
        for (int r = 0; r < runCount; ++r)
            for (int p = 0; p < runs[r].count; ++p)
            {
                const Term q = termOf (runs[r], p, (int) bins);
                accumulate8 (q.xRe + b, q.xIm + b, q.hRe + b, q.hIm + b, re, im);
            }
        storePacked (packed, b, re, im);
    }
    // Either way slot 4, bin 0's imaginary place, receives the last bin's real sum.
    packed[4] = lastDone ? last : lastBin (runs, runCount, blockSize);
}
#endif

// Each table lists one level's head dot, head block and spectral kernels.
const ConvolverKernels scalarKernels { &headDotScalar, &headBlockScalar, &multiplyAccumulateScalar };
#if VELMORA_CONVOLVER_SSE
const ConvolverKernels sseKernels { &headDotSse, &headBlockSse, &multiplyAccumulateSse };
#endif
#if VELMORA_CONVOLVER_AVX2
const ConvolverKernels avx2Kernels { &headDotAvx2, &headBlockAvx2, &multiplyAccumulateAvx2 };
#endif
} // namespace

const ConvolverKernels& convolverKernels (SimdLevel level) noexcept
{
#if VELMORA_CONVOLVER_AVX2
    // Both checks are needed: the request alone does not prove that the running CPU has AVX2 and
    // FMA.
    if (level == SimdLevel::avx2 && cpuSimdLevel() == SimdLevel::avx2)
        return avx2Kernels;
#endif
#if VELMORA_CONVOLVER_SSE
    // Any non-scalar request, an unsupported avx2 one included, falls back to SSE when it is
    // built.
    if (level != SimdLevel::scalar)
        return sseKernels;
#endif
    (void) level;
    // Reached for a scalar request, or on builds with neither vector set.
    return scalarKernels;
}
} // namespace velmora
