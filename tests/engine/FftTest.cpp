/*
 * Tests the FFT library against a double-precision direct DFT and against itself. A fixture
 * parameterised over accepted real and complex sizes builds one FftSetup per size and fills a
 * seeded random input. Its tests check forward accuracy, the backward round trip scaling by N,
 * bit-exact agreement of the vector and scalar paths at each SIMD level, pair transforms,
 * reordering between the internal and ordered layouts, and in-place use. Standalone tests cover
 * which sizes create refuses, the known spectra of an impulse and a constant, aligned allocation
 * and FftWorkspace. Tests that change the global SIMD level restore it through a scope guard.
 */
#include "dsp/Fft.h"
#include "dsp/SimdLevel.h"

#include <gtest/gtest.h>
#include <numbers>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

namespace velmora
{
namespace
{
using std::numbers::pi;

// Owns one zero-filled block of n floats from fftAlignedAlloc and frees it in the destructor.
// Copying is deleted, so the block always has exactly one owner.
struct AlignedBuffer
{
    // A negative int turns into a huge size_t here, and checkedBytes then rejects it before
    // anything is allocated.
    explicit AlignedBuffer (int n) : AlignedBuffer (static_cast<size_t> (n)) {}
    explicit AlignedBuffer (size_t n) : data (fftAlignedAlloc (checkedBytes (n))), size (n) { std::fill_n (data, n, 0.0f); }
    ~AlignedBuffer() { fftAlignedFree (data); }
    AlignedBuffer (const AlignedBuffer&) = delete;
    AlignedBuffer& operator= (const AlignedBuffer&) = delete;
    float& operator[] (size_t i) { return data[i]; }
    float& operator[] (int i) { return data[static_cast<size_t> (i)]; }
    float* data;
    size_t size;

private:
    // The largest transform here is 2^17 points. The bound also keeps GCC's link-time optimiser
    // from taking the zero-fill for a write of more than any object can hold.
    static size_t checkedBytes (size_t n)
    {
        // 2^24 floats is 64 MiB. The largest buffer these tests ask for is 2 * 131072 = 262144
        // floats.
        if (n > (size_t { 1 } << 24))
            throw std::length_error ("AlignedBuffer: too many floats");
        return n * sizeof (float);
    }
};

using SetupPtr = std::unique_ptr<FftSetup>;

// Seeding makes each size's input the same on every run. Values are uniform in [-1, 1).
void fillRandom (AlignedBuffer& b, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (size_t i = 0; i < b.size; ++i)
        b[i] = dist (rng);
}

// Bin k of the DFT of a real or complex sequence, in double, sign -1.
std::complex<double> dftBin (const float* x, int n, bool complexData, int k)
{
    std::complex<double> sum = 0.0;
    for (int t = 0; t < n; ++t)
    {
        // k * t is reduced mod n in 64-bit before scaling, so the angle stays in [0, 2π) and keeps
        // its precision. With n = 131072 and k = t = 131071, the product (about 1.7e10) would
        // overflow an int.
        const double angle = -2.0 * pi * (double) ((long long) k * t % n) / n;
        // Complex input is interleaved: re at 2t, im at 2t + 1.
        const std::complex<double> v = complexData ? std::complex<double> (x[2 * t], x[2 * t + 1]) : std::complex<double> (x[t], 0.0);
        sum += v * std::polar (1.0, angle);
    }
    return sum;
}

// Bin k as it sits in the ordered layout.
std::complex<double> orderedBin (const float* spectrum, int n, bool complexData, int k)
{
    // The ordered real layout packs two purely real bins into the first pair: DC goes in slot 0
    // and Nyquist in slot 1. All other bins sit at 2k, 2k + 1. For n = 64, bin 32 is read from
    // spectrum[1].
    if (complexData)
        return { spectrum[2 * k], spectrum[2 * k + 1] };
    if (k == 0)
        return { spectrum[0], 0.0 };
    if (k == n / 2)
        return { spectrum[1], 0.0 };
    return { spectrum[2 * k], spectrum[2 * k + 1] };
}

// Bins checked against the direct DFT: all of them for small sizes, a spread for large ones.
std::vector<int> binsToCheck (int n, bool complexData)
{
    // A real input has only bins 0..n/2 to check, since the rest mirror them as conjugates. A
    // complex input has all n bins.
    const int count = complexData ? n : n / 2 + 1;
    std::vector<int> bins;
    if (count <= 1200)
    {
        for (int k = 0; k < count; ++k)
            bins.push_back (k);
        return bins;
    }
    // Large sizes check fixed edge bins (the last one is Nyquist for real data) plus 40 seeded
    // random bins. A repeated bin only costs time.
    for (int k : { 0, 1, 2, 3, 4, 5, count - 1, count - 2, count / 2, count / 3 })
        bins.push_back (k);
    std::mt19937 rng (7);
    for (int i = 0; i < 40; ++i)
        bins.push_back ((int) (rng() % (unsigned) count));
    return bins;
}

using TransformFn = void (*) (const FftSetup&, const float*, float*, float*, FftDirection, FftOrder);

// One instantiation of the FftSizes fixture: a transform length and whether the data is real or
// complex.
struct SizeCase
{
    int size;
    FftKind kind;
};

// clang-format off
const SizeCase acceptedSizes[] = {
    { 32, FftKind::real }, { 64, FftKind::real }, { 96, FftKind::real }, { 160, FftKind::real }, { 480, FftKind::real },
    { 1152, FftKind::real }, { 2048, FftKind::real }, { 16384, FftKind::real }, { 131072, FftKind::real }, { 32 * 375, FftKind::real },
    { 16, FftKind::complex }, { 32, FftKind::complex }, { 48, FftKind::complex }, { 80, FftKind::complex }, { 144, FftKind::complex },
    { 240, FftKind::complex }, { 1024, FftKind::complex }, { 4096, FftKind::complex }, { 16 * 125, FftKind::complex }, { 65536, FftKind::complex },
};
// clang-format on

class FftSizes : public ::testing::TestWithParam<SizeCase>
{
protected:
    // floats is the float count of one signal: n for real data, 2n for interleaved complex data.
    void SetUp() override
    {
        n = GetParam().size;
        floats = GetParam().kind == FftKind::complex ? 2 * (size_t) n : (size_t) n;
        setup = FftSetup::create (n, GetParam().kind);
        // A failed ASSERT in SetUp skips the test body, so the tests below may assume setup is
        // non-null.
        ASSERT_NE (setup, nullptr);
        // The seed is the size, so each size gets its own reproducible input.
        fillRandom (x, (unsigned) n);
    }

    int n = 0;
    size_t floats = 0;
    SetupPtr setup;
    // Member initialisers run before SetUp, so they read GetParam directly. Both buffers are sized
    // 2 * size whatever the kind, which is enough for complex data.
    AlignedBuffer x { (size_t) 2 * (size_t) GetParam().size };
    AlignedBuffer work { (size_t) 2 * (size_t) GetParam().size };
};

TEST_P (FftSizes, ForwardMatchesDoubleDftAndRoundTripScalesByN)
{
    const bool complexData = GetParam().kind == FftKind::complex;
    AlignedBuffer spectrum (floats), back (floats);

    // The public dispatcher and the scalar path are each checked for accuracy.
    for (TransformFn transform : { &fftTransform, &fft_detail::transformScalar })
    {
        transform (*setup, x.data, spectrum.data, work.data, FftDirection::forward, FftOrder::ordered);

        // The tolerance grows with log2 n and the square root of the float count. For real n =
        // 1024 it is 4e-7 * 10 * 32 = 1.28e-4.
        const double tolerance = 4e-7 * std::log2 ((double) n) * std::sqrt ((double) floats);
        for (int k : binsToCheck (n, complexData))
        {
            const auto expected = dftBin (x.data, n, complexData, k);
            const auto got = orderedBin (spectrum.data, n, complexData, k);
            ASSERT_NEAR (got.real(), expected.real(), tolerance) << "bin " << k;
            ASSERT_NEAR (got.imag(), expected.imag(), tolerance) << "bin " << k;
        }

        // The backward transform is unnormalised, so forward then backward gives n * x. That is
        // why each sample is divided by n below.
        transform (*setup, spectrum.data, back.data, work.data, FftDirection::backward, FftOrder::ordered);
        for (size_t i = 0; i < floats; ++i)
            ASSERT_NEAR (back[i] / n, x[i], 2e-6 * std::log2 ((double) n)) << "sample " << i;
    }
}

// Equality is exact, not within a tolerance: the dispatched path must give the scalar path's bits
// in every direction and order.
TEST_P (FftSizes, VectorAndScalarPathsAgreeExactly)
{
    AlignedBuffer a (floats), b (floats);
    for (FftDirection direction : { FftDirection::forward, FftDirection::backward })
        for (FftOrder order : { FftOrder::internal, FftOrder::ordered })
        {
            fftTransform (*setup, x.data, a.data, work.data, direction, order);
            fft_detail::transformScalar (*setup, x.data, b.data, work.data, direction, order);
            for (size_t i = 0; i < floats; ++i)
                ASSERT_EQ (a[i], b[i]) << "direction " << (int) direction << " ordered " << (int) order << " at " << i;
        }
}

// Each instruction set the processor has, with a work buffer, in place and without work,
// against the lane-by-lane path.
TEST_P (FftSizes, EveryInstructionSetAgreesExactlyWithTheScalarPath)
{
    // The destructor restores the global SIMD level even when a failing ASSERT returns early, so
    // later tests do not inherit a forced level.
    struct RestoreLevel
    {
        SimdLevel saved = simdLevel();
        ~RestoreLevel() { setSimdLevel (saved); }
    } restore;

    AlignedBuffer expected (floats), a (floats), b (floats);
    for (SimdLevel level : { SimdLevel::sse2, SimdLevel::avx2 })
    {
        // Levels the CPU lacks are skipped. The check relies on SimdLevel values rising with
        // capability.
        if (static_cast<int> (level) > static_cast<int> (cpuSimdLevel()))
            continue;
        setSimdLevel (level);
        for (FftDirection direction : { FftDirection::forward, FftDirection::backward })
            for (FftOrder order : { FftOrder::internal, FftOrder::ordered })
            {
                fft_detail::transformScalar (*setup, x.data, expected.data, work.data, direction, order);
                fftTransform (*setup, x.data, a.data, work.data, direction, order);
                std::memcpy (b.data, x.data, floats * sizeof (float));
                // The same transform run in place with no work buffer must also match the scalar
                // result bit for bit.
                fftTransform (*setup, b.data, b.data, nullptr, direction, order);
                for (size_t i = 0; i < floats; ++i)
                {
                    ASSERT_EQ (a[i], expected[i]) << "level " << (int) level << " direction " << (int) direction
                                                  << " ordered " << (int) order << " at " << i;
                    ASSERT_EQ (b[i], expected[i]) << "in place, level " << (int) level << " direction "
                                                  << (int) direction << " ordered " << (int) order << " at " << i;
                }
            }
    }
}

// Two transforms in one call (side by side in one register where the processor allows) against
// the lane-by-lane path run on each, apart and in place.
TEST_P (FftSizes, PairOfTransformsAgreesExactlyWithTheScalarPathOnEveryInstructionSet)
{
    struct RestoreLevel
    {
        SimdLevel saved = simdLevel();
        ~RestoreLevel() { setSimdLevel (saved); }
    } restore;

    // Pair buffers hold two signals back to back, each floats long.
    AlignedBuffer pairInput (2 * floats), expected (2 * floats), a (2 * floats), b (2 * floats);
    // This seed differs from the fixture's, so the pair input is not a copy of x.
    fillRandom (pairInput, (unsigned) n + 1u);
    // Here the scalar level is included as well, since the pair entry point has its own dispatch.
    for (SimdLevel level : { SimdLevel::scalar, SimdLevel::sse2, SimdLevel::avx2 })
    {
        if (static_cast<int> (level) > static_cast<int> (cpuSimdLevel()))
            continue;
        setSimdLevel (level);
        for (FftDirection direction : { FftDirection::forward, FftDirection::backward })
            for (FftOrder order : { FftOrder::internal, FftOrder::ordered })
            {
                // The reference runs the scalar path once per half of the pair.
                for (size_t t = 0; t < 2; ++t)
                    fft_detail::transformScalar (*setup, pairInput.data + t * floats, expected.data + t * floats,
                                                 work.data, direction, order);
                fftTransformPair (*setup, pairInput.data, a.data, work.data, direction, order);
                std::memcpy (b.data, pairInput.data, 2 * floats * sizeof (float));
                fftTransformPair (*setup, b.data, b.data, work.data, direction, order);
                for (size_t i = 0; i < 2 * floats; ++i)
                {
                    ASSERT_EQ (a[i], expected[i]) << "level " << (int) level << " direction " << (int) direction
                                                  << " ordered " << (int) order << " at " << i;
                    ASSERT_EQ (b[i], expected[i]) << "in place, level " << (int) level << " direction "
                                                  << (int) direction << " ordered " << (int) order << " at " << i;
                }
            }
    }
}

// Forward reorder must turn the internal layout into exactly the ordered one, and backward reorder
// must invert it. A backward internal-order transform of the internal spectrum must then restore n
// * x.
TEST_P (FftSizes, InternalLayoutReordersToOrderedAndRoundTrips)
{
    AlignedBuffer ordered (floats), internal (floats), reordered (floats), back (floats);
    fftTransform (*setup, x.data, ordered.data, work.data, FftDirection::forward, FftOrder::ordered);
    fftTransform (*setup, x.data, internal.data, work.data, FftDirection::forward, FftOrder::internal);
    fftReorder (*setup, internal.data, reordered.data, FftDirection::forward);
    for (size_t i = 0; i < floats; ++i)
        ASSERT_EQ (reordered[i], ordered[i]) << i;

    fftReorder (*setup, ordered.data, reordered.data, FftDirection::backward);
    for (size_t i = 0; i < floats; ++i)
        ASSERT_EQ (reordered[i], internal[i]) << i;

    fftTransform (*setup, internal.data, back.data, work.data, FftDirection::backward, FftOrder::internal);
    for (size_t i = 0; i < floats; ++i)
        ASSERT_NEAR (back[i] / n, x[i], 2e-6 * std::log2 ((double) n)) << i;
}

TEST_P (FftSizes, InPlaceAndWithoutWorkBufferGiveTheSameResult)
{
    AlignedBuffer expected (floats), inPlace (floats);
    for (FftDirection direction : { FftDirection::forward, FftDirection::backward })
        for (float* workBuffer : { work.data, static_cast<float*> (nullptr) })
        {
            // The reference is recomputed out of place with a work buffer on each pass, and the
            // in-place run must equal it exactly.
            fftTransform (*setup, x.data, expected.data, work.data, direction, FftOrder::ordered);
            for (size_t i = 0; i < floats; ++i)
                inPlace[i] = x[i];
            fftTransform (*setup, inPlace.data, inPlace.data, workBuffer, direction, FftOrder::ordered);
            for (size_t i = 0; i < floats; ++i)
                ASSERT_EQ (inPlace[i], expected[i]) << i;
        }
}

// Names each instance after its kind and size, such as Real480 or Complex2000.
INSTANTIATE_TEST_SUITE_P (Accepted, FftSizes, ::testing::ValuesIn (acceptedSizes),
                          [] (const auto& testCase) {
                              return std::string (testCase.param.kind == FftKind::real ? "Real" : "Complex") + std::to_string (testCase.param.size);
                          });

// Checks that create returns null for each refused size or kind, including zero, negatives, sizes
// above the largest and unknown enum values. Each accepted setup must report its size and kind and
// hold 64-byte-aligned data.
TEST (FftSetupSizes, RefusedSizesGiveNullAndAcceptedOnesASetup)
{
    struct Case
    {
        int size;
        FftKind kind;
        bool accepted;
    };
    const Case cases[] = {
        { 16, FftKind::real, false }, // not a multiple of 32
        { 48, FftKind::real, false },
        { 32, FftKind::real, true },
        { 16, FftKind::complex, true },
        { 8, FftKind::complex, false }, // not a multiple of 16
        { 24, FftKind::complex, false },
        { 0, FftKind::real, false },
        { -32, FftKind::real, false },
        { -16, FftKind::complex, false },
        { 224, FftKind::real, false }, // N/4 = 56 has the factor 7
        { 16 * 7, FftKind::complex, false },
        { 32 * 11, FftKind::real, false },
        { 1 << 26, FftKind::real, true },
        { (1 << 26) + 32, FftKind::real, false }, // above the largest size
        { 1 << 27, FftKind::complex, false },
        { 64, static_cast<FftKind> (2), false }, // no such kind
        { 64, static_cast<FftKind> (-1), false },
    };
    for (const auto& c : cases)
    {
        SetupPtr setup = FftSetup::create (c.size, c.kind);
        EXPECT_EQ (setup != nullptr, c.accepted) << "size " << c.size << " kind " << (int) c.kind;
        if (setup)
        {
            EXPECT_EQ (setup->size(), c.size);
            EXPECT_EQ (setup->kind(), c.kind);
            EXPECT_EQ (reinterpret_cast<uintptr_t> (setup->data()) % 64, 0u);
        }
    }
}

// A unit impulse at sample 16 has spectrum e^(-i 2π 16 k / n): magnitude 1 in every bin, real part
// cos and imaginary part -sin of that angle.
TEST (FftKnownSpectra, ImpulseAtSixteenGivesALinearPhase)
{
    for (int n : { 32, 64, 2048 })
    {
        SetupPtr setup = FftSetup::create (n, FftKind::real);
        AlignedBuffer x (n), spectrum (n), work (n);
        x[16] = 1.0f;
        // Unlike the other tests, this one reaches the ordered forward transform through
        // fftTransformOrdered.
        fftTransformOrdered (*setup, x.data, spectrum.data, work.data, FftDirection::forward);
        EXPECT_NEAR (spectrum[0], 1.0f, 1e-6);
        EXPECT_NEAR (spectrum[1], 1.0f, 1e-6); // cos (16 pi)
        for (int k = 1; k < n / 2; ++k)
        {
            const double angle = 2.0 * pi * 16.0 * k / n;
            ASSERT_NEAR (spectrum[2 * k], std::cos (angle), 1e-6) << n << " bin " << k;
            ASSERT_NEAR (spectrum[2 * k + 1], -std::sin (angle), 1e-6) << n << " bin " << k;
        }
    }
}

// 64 ones sum to 64 in the DC slot. Every other slot, Nyquist in slot 1 included, must be zero.
TEST (FftKnownSpectra, ConstantGivesOnlyDc)
{
    SetupPtr setup = FftSetup::create (64, FftKind::real);
    AlignedBuffer x (64), spectrum (64), work (64);
    for (int i = 0; i < 64; ++i)
        x[i] = 1.0f;
    fftTransformOrdered (*setup, x.data, spectrum.data, work.data, FftDirection::forward);
    EXPECT_FLOAT_EQ (spectrum[0], 64.0f);
    for (int i = 1; i < 64; ++i)
        EXPECT_NEAR (spectrum[i], 0.0f, 1e-5) << i;
}

TEST (FftAlignedAllocation, IsAlignedAndRefusesAnOverflowingSize)
{
    // Byte counts that are not multiples of 64 must still come back 64-byte aligned. The memset
    // writes the whole requested size.
    for (size_t bytes : { size_t (1), size_t (7), size_t (64), size_t (1000), size_t (4096) })
    {
        float* p = fftAlignedAlloc (bytes);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (reinterpret_cast<uintptr_t> (p) % 64, 0u);
        std::memset (p, 0xab, bytes);
        fftAlignedFree (p);
    }
    // Requests near the top of size_t must return nullptr, not a block.
    EXPECT_EQ (fftAlignedAlloc (~size_t (0)), nullptr);
    EXPECT_EQ (fftAlignedAlloc (~size_t (0) - 70), nullptr);
    // Freeing nullptr must be accepted.
    fftAlignedFree (nullptr);
}

TEST (FftWorkspaceLifecycle, HoldsASetupAndBuffersOrRefusesTheSize)
{
    // FftWorkspace builds a real setup and three aligned buffers of the given size.
    FftWorkspace workspace (2048);
    EXPECT_EQ (workspace.size, 2048);
    ASSERT_NE (workspace.setup, nullptr);
    EXPECT_EQ (workspace.setup->kind(), FftKind::real);
    for (float* p : { workspace.input, workspace.output, workspace.work })
    {
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (reinterpret_cast<uintptr_t> (p) % 64, 0u);
    }
    // Unlike FftSetup::create, which returns null for a refused size, the workspace constructor
    // throws for one. Here 48 is not a multiple of 32.
    EXPECT_THROW (FftWorkspace (48), std::invalid_argument);
}
} // namespace
} // namespace velmora
