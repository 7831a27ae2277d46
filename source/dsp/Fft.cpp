/*
 * Plans and runs the library's FFTs. FftSetup::create checks the size and kind, splits the lane
 * length into radices and fills one aligned block with three twiddle tables, computed in double
 * and rounded once. fftTransform picks a path per call: the short 64-point path when it handles
 * the plan and both pointers are set, otherwise the AVX2 path when simdLevel() reports avx2,
 * otherwise the generic dispatch. sharedFftSetup hands out setups shared by size and kind, and
 * FftWorkspace holds one real setup plus three zeroed buffers of n floats.
 */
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
    // Divides out each radix in turn, e.g. 60 gives 4, 3, 5 (count 3); a leftover factor such as 7
    // returns -1, and count < 23 keeps within the caller's 23-slot array.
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
    // Real sizes must be multiples of 32 and complex sizes multiples of 16, so the lane length
    // (size / 8 or size / 4) is always a multiple of 4; unknown kinds, sizes of 0 or less, and
    // sizes above fftMaxSize are refused.
    return size % (kind == FftKind::real ? 32 : 16) != 0;
}

} // namespace

//==============================================================================
float* fftAlignedAlloc (std::size_t bytes)
{
    // 63 bytes leave room to round up to 64 and 8 more store the raw pointer just below the
    // aligned start; e.g. raw 0x1004 gives aligned 0x1040 with the raw pointer at 0x1038.
    constexpr std::size_t extra = 71;
    // Refuses sizes where adding the extra bytes would wrap around.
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
    // Reads the raw pointer back from 8 bytes below p, so p must come from fftAlignedAlloc.
    std::memcpy (&raw, static_cast<unsigned char*> (p) - 8, sizeof (raw));
    std::free (raw);
}

std::unique_ptr<FftSetup> FftSetup::create (int size, FftKind kind)
{
    if (isRefusedSize (size, kind))
        return nullptr;

    const bool real = kind == FftKind::real;
    // Real 256 gives lane length 32, factorised as 4, 4, 2.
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
    // factors holds the lane length, then the pass count, then the radices in pass order.
    plan.factors[0] = laneLength;
    plan.factors[1] = count;
    for (int f = 0; f < count; ++f)
        plan.factors[2 + f] = radices[f];

    size_t passFloats = 0;
    // A pass over n points with radix r stores r - 1 cos/sin pairs for each of n / r positions;
    // lane length 32 with 4, 4, 2 gives 48 + 12 + 2 = 62 floats, padded to 64 below.
    for (int f = 0, n = laneLength; f < count; n /= radices[f], ++f)
        passFloats += 2 * (size_t) (radices[f] - 1) * (size_t) (n / radices[f]);
    const size_t combineFloats = 6 * (size_t) laneLength;
    const size_t splitFloats = real ? (size_t) size : 0;
    // The pass table is rounded up to a multiple of 16 floats; the split table (real only) follows
    // it.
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
            // Each group of four k takes 24 floats: for each j, four cosines then four sines; e.g.
            // k 5, j 2 puts its cosine at 33 and its sine at 37.
            float* w = combineTwiddles + 24 * (k / 4) + 8 * (j - 1) + (k % 4);
            w[0] = (float) std::cos (angle);
            w[4] = (float) std::sin (angle);
        }
    }

    float* tw = passTwiddles;
    // Filled in pass order, p outer and u inner, as cos/sin pairs, with the angle taken over that
    // pass's shrinking n.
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
            // Eight floats per four k: four values of 0.5 sin, then four of -0.5 cos; size / 2
            // values of k fill exactly size floats.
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
    using Short = Real64<SplitComplex<VectorOps>>;
    // Null input or output never takes the short path; such calls go to the AVX2 path or dispatch.
    if (Short::handles (setup.plan()) && input != nullptr && output != nullptr)
    {
#if VELMORA_FFT_AVX2
        if (simdLevel() == SimdLevel::avx2)
            fft_detail::transform64Avx2 (setup.plan(), input, output, direction, order);
        else
#endif
            Short::run (setup.plan(), input, output, direction, order == FftOrder::ordered);
    }
#if VELMORA_FFT_AVX2
    else if (simdLevel() == SimdLevel::avx2)
        fft_detail::transformAvx2 (setup, input, output, work, direction, order);
#endif
    else
        dispatch<SplitComplex<VectorOps>> (setup, input, output, work, direction, order);
}

void fftTransformPair (const FftSetup& setup, const float* input, float* output, float* work, FftDirection direction,
                       FftOrder order)
{
#if VELMORA_FFT_AVX2
    // Only the forward 64-point transform under AVX2 has a fused pair; every other case runs two
    // separate transforms that share work.
    if (direction == FftDirection::forward && Real64<SplitComplex<SseOps>>::handles (setup.plan()) && input != nullptr
        && output != nullptr && simdLevel() == SimdLevel::avx2)
    {
        fft_detail::forwardPair64Avx2 (setup.plan(), input, output, order);
        return;
    }
#endif
    // The second transform starts n floats later: size for real, 2 size for complex, since complex
    // data holds a real and an imaginary float per point.
    const size_t n = (size_t) setup.size() * (setup.kind() == FftKind::real ? 1 : 2);
    fftTransform (setup, input, output, work, direction, order);
    fftTransform (setup, input == nullptr ? nullptr : input + n, output == nullptr ? nullptr : output + n, work,
                  direction, order);
}

void fftTransformOrdered (const FftSetup& setup, const float* input, float* output, float* work, FftDirection direction)
{
    fftTransform (setup, input, output, work, direction, FftOrder::ordered);
}

void fftReorder (const FftSetup& setup, const float* input, float* output, FftDirection direction)
{
    // Null pointers and a buffer reordered onto itself leave output untouched.
    if (input == nullptr || output == nullptr || input == output)
        return;
    // Blocks of eight floats: forward turns four reals then four imaginaries into (re, im) pairs,
    // e.g. r0 r1 r2 r3 i0 i1 i2 i3 becomes r0 i0 r1 i1 r2 i2 r3 i3; inverse undoes this.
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
    // A refused size gives no setup, so construction fails here before anything is allocated.
    if (setup == nullptr)
        throw std::invalid_argument ("FftWorkspace: unsupported transform size");
    const size_t bytes = sizeof (float) * (size_t) n;
    input = fftAlignedAlloc (bytes);
    output = fftAlignedAlloc (bytes);
    work = fftAlignedAlloc (bytes);
    if (input == nullptr || output == nullptr || work == nullptr)
    {
        // Frees whichever buffers were allocated; fftAlignedFree ignores null.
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
    // Nulling the pointers makes a repeated release free nothing twice.
    work = output = input = nullptr;
}
} // namespace velmora
