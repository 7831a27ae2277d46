#include "dsp/Fft.h"
#include "dsp/FftKernels.h"
#include "dsp/MathConstants.h"
#include "dsp/SimdLevel.h"

#include "dsp/SharedDataCache.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

namespace velmora
{
namespace
{
//==============================================================================
// The 64-point real transform, which the convolver's short partitions run most: its three
// steps (one radix-8 pass over lanes of eight, the merge of two blocks, the split) on values
// held in registers. The arithmetic is the general path's, step by step, so the results are
// the same bits; what goes is the general path's trips through memory and its bookkeeping.
template <class Ops>
struct Real64
{
    using K = Kernels<SplitComplex<Ops>>;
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
        const float z0re = Ops::first (c[0].re), z0im = Ops::first (c[0].im);
        output[0] = z0re + z0im;
        output[Interleaved ? 1 : 4] = z0re - z0im;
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
        z[0].re = Ops::withFirst (z[0].re, x0 + xn);
        z[0].im = Ops::withFirst (z[0].im, x0 - xn);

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

//==============================================================================
int factorise (int n, int* radices)
{
    // Radix 4 as often as it goes keeps the butterflies within the vector registers; a lone
    // radix 2 runs last, where a pass needs no twiddles. A lane length of 8 is one radix-8 pass.
    if (n == 8)
    {
        radices[0] = 8;
        return 1;
    }
    static const int order[] = { 4, 3, 5, 2 };
    int count = 0;
    for (int radix : order)
        while (n % radix == 0 && count < 23)
        {
            radices[count++] = radix;
            n /= radix;
        }
    if (n != 1)
        return -1;
    return count;
}

bool isRefusedSize (int size, FftKind kind)
{
    if (kind != FftKind::real && kind != FftKind::complex)
        return true;
    if (size <= 0 || size > fftMaxSize)
        return true;
    return size % (kind == FftKind::real ? 32 : 16) != 0;
}

} // namespace

//==============================================================================
float* fftAlignedAlloc (std::size_t bytes)
{
    constexpr std::size_t extra = 71;
    if (bytes > std::numeric_limits<std::size_t>::max() - extra)
        return nullptr;
    auto* raw = static_cast<unsigned char*> (std::malloc (bytes + extra));
    if (raw == nullptr)
        return nullptr;
    const auto address = (reinterpret_cast<std::uintptr_t> (raw) + 8 + 63) & ~std::uintptr_t (63);
    auto* aligned = reinterpret_cast<unsigned char*> (address);
    std::memcpy (aligned - 8, &raw, sizeof (raw));
    return reinterpret_cast<float*> (aligned);
}

void fftAlignedFree (void* p)
{
    if (p == nullptr)
        return;
    void* raw = nullptr;
    std::memcpy (&raw, static_cast<unsigned char*> (p) - 8, sizeof (raw));
    std::free (raw);
}

std::unique_ptr<FftSetup> FftSetup::create (int size, FftKind kind)
{
    if (isRefusedSize (size, kind))
        return nullptr;

    const bool real = kind == FftKind::real;
    const int laneLength = real ? size / 8 : size / 4;
    int radices[23];
    const int count = factorise (laneLength, radices);
    if (count < 0)
        return nullptr;

    std::unique_ptr<FftSetup> owner (new (std::nothrow) FftSetup);
    if (owner == nullptr)
        return nullptr;
    FftPlan& plan = owner->tables;
    plan.size = size;
    plan.vectorCount = (real ? size / 2 : size) / 4;
    plan.kind = kind;
    plan.factors[0] = laneLength;
    plan.factors[1] = count;
    for (int f = 0; f < count; ++f)
        plan.factors[2 + f] = radices[f];

    size_t passFloats = 0;
    for (int f = 0, n = laneLength; f < count; n /= radices[f], ++f)
        passFloats += 2 * (size_t) (radices[f] - 1) * (size_t) (n / radices[f]);
    const size_t combineFloats = 6 * (size_t) laneLength;
    const size_t splitFloats = real ? (size_t) size : 0;
    const size_t total = combineFloats + ((passFloats + 15) & ~size_t (15)) + splitFloats;

    float* data = fftAlignedAlloc (total * sizeof (float));
    if (data == nullptr)
        return nullptr;
    owner->block = data;
    float* combineTwiddles = data;
    float* passTwiddles = data + combineFloats;
    float* splitTwiddles = real ? passTwiddles + ((passFloats + 15) & ~size_t (15)) : nullptr;
    plan.combineTwiddles = combineTwiddles;
    plan.passTwiddles = passTwiddles;
    plan.splitTwiddles = splitTwiddles;

    // Twiddles in double, rounded once.
    const int combineLength = 4 * laneLength;
    for (int k = 0; k < laneLength; ++k)
    {
        VELMORA_FFT_UNROLL
        for (int j = 1; j < 4; ++j)
        {
            const double angle = -twoPi * (double) j * (double) k / (double) combineLength;
            float* w = combineTwiddles + 24 * (k / 4) + 8 * (j - 1) + (k % 4);
            w[0] = (float) std::cos (angle);
            w[4] = (float) std::sin (angle);
        }
    }

    float* tw = passTwiddles;
    for (int f = 0, n = laneLength; f < count; n /= radices[f], ++f)
    {
        const int radix = radices[f];
        for (int p = 0; p < n / radix; ++p)
            for (int u = 1; u < radix; ++u)
            {
                const double angle = -twoPi * (double) p * (double) u / (double) n;
                *tw++ = (float) std::cos (angle);
                *tw++ = (float) std::sin (angle);
            }
    }

    if (real)
        for (int k = 0; k < size / 2; ++k)
        {
            const double angle = -twoPi * (double) k / (double) size;
            float* w = splitTwiddles + 8 * (k / 4) + (k % 4);
            w[0] = (float) (0.5 * std::sin (angle));
            w[4] = (float) (-0.5 * std::cos (angle));
        }
    return owner;
}

FftSetup::~FftSetup()
{
    fftAlignedFree (block);
}

void fftTransform (const FftSetup& setup, const float* input, float* output, float* work, FftDirection direction,
                   FftOrder order)
{
#if VELMORA_FFT_SSE
    using VectorOps = SseOps;
#else
    using VectorOps = ScalarOps;
#endif
    if (Real64<VectorOps>::handles (setup.plan()) && input != nullptr && output != nullptr)
        Real64<VectorOps>::run (setup.plan(), input, output, direction, order == FftOrder::ordered);
#if VELMORA_FFT_AVX2
    else if (simdLevel() == SimdLevel::avx2)
        fft_detail::transformAvx2 (setup, input, output, work, direction, order);
#endif
    else
        dispatch<SplitComplex<VectorOps>> (setup, input, output, work, direction, order);
}

void fftTransformOrdered (const FftSetup& setup, const float* input, float* output, float* work, FftDirection direction)
{
    fftTransform (setup, input, output, work, direction, FftOrder::ordered);
}

void fftReorder (const FftSetup& setup, const float* input, float* output, FftDirection direction)
{
    if (input == nullptr || output == nullptr || input == output)
        return;
    const int blocks = (setup.kind() == FftKind::real ? setup.size() : 2 * setup.size()) / 8;
    for (int b = 0; b < blocks; ++b)
    {
        const float* in = input + 8 * b;
        float* out = output + 8 * b;
        VELMORA_FFT_UNROLL
        for (int j = 0; j < 4; ++j)
        {
            if (direction == FftDirection::forward)
            {
                out[2 * j] = in[j];
                out[2 * j + 1] = in[4 + j];
            }
            else
            {
                out[j] = in[2 * j];
                out[4 + j] = in[2 * j + 1];
            }
        }
    }
}

namespace fft_detail
{
void transformScalar (const FftSetup& setup, const float* input, float* output, float* work, FftDirection direction,
                      FftOrder order)
{
    dispatch<SplitComplex<ScalarOps>> (setup, input, output, work, direction, order);
}
} // namespace fft_detail

std::shared_ptr<const FftSetup> sharedFftSetup (int size, FftKind kind)
{
    static SharedDataCache<std::pair<int, FftKind>, FftSetup> cache;
    return cache.get ({ size, kind }, [&] { return FftSetup::create (size, kind); });
}

//==============================================================================
FftWorkspace::FftWorkspace (int n) : size (n)
{
    setup = sharedFftSetup (n, FftKind::real);
    if (setup == nullptr)
        throw std::invalid_argument ("FftWorkspace: unsupported transform size");
    const size_t bytes = sizeof (float) * (size_t) n;
    input = fftAlignedAlloc (bytes);
    output = fftAlignedAlloc (bytes);
    work = fftAlignedAlloc (bytes);
    if (input == nullptr || output == nullptr || work == nullptr)
    {
        release();
        throw std::bad_alloc();
    }
    std::memset (input, 0, bytes);
    std::memset (output, 0, bytes);
    std::memset (work, 0, bytes);
}

FftWorkspace::~FftWorkspace()
{
    release();
}

void FftWorkspace::release()
{
    fftAlignedFree (work);
    fftAlignedFree (output);
    fftAlignedFree (input);
    setup.reset();
    work = output = input = nullptr;
}
} // namespace velmora
