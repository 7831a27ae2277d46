/*
 * Checks the table of embedded kernels that PhysicsSlotData exposes. The three entries' pointers
 * must tile one contiguous float array in a fixed order. Each kernel's largest tap must sit where
 * the stage timing expects it, and each kernel must have the expected gain, size and decay. The
 * helpers take a raw tap pointer and an explicit length, so the same code can inspect a whole
 * kernel or one fixed-size sub-kernel addressed as base + k * 512 or base + k * 256. Every test
 * loops over entries() under SCOPED_TRACE, so a failure names the entry.
 */
#include "dsp/PhysicsSlotData.h"

#include <gtest/gtest.h>
#include <numbers>

#include <cmath>
#include <complex>
#include <vector>

using velmora::PhysicsSlotData;

namespace
{
using std::numbers::pi;
// Used only in the linear-path test, where its value in dB (20 log10 of it) is added to each
// entry's gainDb so the measured response should land near 0 dB.
constexpr double outputScale = 0.8044517636299133;

// Magnitude of a kernel's response in dB, by a direct double-precision DFT.
double responseDb (const float* taps, int64_t length, double hz, double rate)
{
    // Evaluates the DTFT at one frequency, the sum of taps[n] * e^(-j 2 pi hz n / rate), so hz
    // need not fall on a DFT bin; a kernel of all zeros gives log10(0), which is minus infinity.
    std::complex<double> sum;
    for (int64_t n = 0; n < length; ++n)
        sum += double (taps[n]) * std::polar (1.0, -2.0 * pi * hz / rate * double (n));
    return 20.0 * std::log10 (std::abs (sum));
}

// Strict comparison keeps the earlier index on ties; a length of 0 or 1 returns 0.
int64_t peakTap (const float* taps, int64_t length)
{
    int64_t best = 0;
    for (int64_t n = 1; n < length; ++n)
        if (std::abs (taps[n]) > std::abs (taps[best]))
            best = n;
    return best;
}

// The L1 norm of the taps, which bounds the kernel's output magnitude for any input no larger than
// 1.
double sumAbs (const float* taps, int64_t length)
{
    double s = 0.0;
    for (int64_t n = 0; n < length; ++n)
        s += std::abs (double (taps[n]));
    return s;
}

// Largest |tap| from `from` on, relative to the largest of all.
double tailRelative (const float* taps, int64_t length, int64_t from)
{
    // One pass tracks both maxima; a from at or past length leaves tail at 0 and so returns 0.
    double peak = 0.0, tail = 0.0;
    for (int64_t n = 0; n < length; ++n)
    {
        peak = std::max (peak, std::abs (double (taps[n])));
        if (n >= from)
            tail = std::max (tail, std::abs (double (taps[n])));
    }
    return tail / peak;
}
} // namespace

TEST (PhysicsKernelData, LayoutCoversTheWholeBlobInOrder)
{
    const auto& e = PhysicsSlotData::entries();
    const float* base = PhysicsSlotData::allTaps();
    // 24592 + 18747 + 11264 + 1024 = 55627 floats per entry, in the order linear kernel, first
    // feature kernel, 22 feature kernels of 512, 4 side kernels of 256.
    const int64_t entrySize = 24592 + 18747 + 22 * 512 + 4 * 256;
    const char* names[] = { "01", "03", "04" };
    for (int j = 0; j < 3; ++j)
    {
        SCOPED_TRACE (j);
        EXPECT_STREQ (e[size_t (j)].name, names[j]);
        EXPECT_EQ (e[size_t (j)].linearKernel, base + j * entrySize);
        EXPECT_EQ (e[size_t (j)].linearKernelLength, 24592);
        EXPECT_EQ (e[size_t (j)].featureKernel0, e[size_t (j)].linearKernel + 24592);
        EXPECT_EQ (e[size_t (j)].featureKernel0Length, 18747);
        EXPECT_EQ (e[size_t (j)].featureKernels, e[size_t (j)].featureKernel0 + 18747);
        EXPECT_EQ (e[size_t (j)].sideKernels, e[size_t (j)].featureKernels + 22 * 512);
    }
    // Only the third entry carries a pre-filter, appended after its side kernels; the first two
    // have a null pointer and length 0.
    EXPECT_EQ (e[0].preFilter, nullptr);
    EXPECT_EQ (e[1].preFilter, nullptr);
    EXPECT_EQ (e[0].preFilterLength, 0);
    EXPECT_EQ (e[2].preFilter, e[2].sideKernels + 4 * 256);
    EXPECT_EQ (e[2].preFilterLength, 2048);
    // 3 x 55627 + 2048 = 168929, so the pre-filter is the last thing in the blob.
    EXPECT_EQ (e[2].preFilter + 2048, base + 168929);
    EXPECT_EQ (PhysicsSlotData::totalTaps, 3 * entrySize + 2048);
    // Spot-checks two scalar fields by exact double value.
    EXPECT_DOUBLE_EQ (e[2].fluxScale, 0.0011108330810159744);
    EXPECT_DOUBLE_EQ (e[1].gainDb, 3.217208793115269);
}

// The main taps fix the stage's timing: 23 + 16 + 29 = 68 samples for the linear path, and the
// feature path (interpolated back with 24 + 20 samples of filtering) lines up two decimated taps in.
TEST (PhysicsKernelData, MainResponsesSitWhereThePathsLineUp)
{
    for (const auto& e : PhysicsSlotData::entries())
    {
        SCOPED_TRACE (e.name);
        // Linear and side kernels peak at tap 16 of the 48 kHz rate, while the feature kernels
        // peak at tap 2 of the decimated rate.
        EXPECT_EQ (peakTap (e.linearKernel, e.linearKernelLength), 16);
        EXPECT_EQ (peakTap (e.featureKernel0, e.featureKernel0Length), 2);
        for (int k = 0; k < 22; ++k)
            EXPECT_EQ (peakTap (e.featureKernels + k * 512, 512), 2) << k;
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ (peakTap (e.sideKernels + k * 256, 256), 16) << k;
    }
    const auto& bandPass = PhysicsSlotData::entries()[2];
    EXPECT_EQ (peakTap (bandPass.preFilter, bandPass.preFilterLength), 0); // adds no delay
}

TEST (PhysicsKernelData, LinearPathIsNearUnityInBandWithTheBandPassOnlyInConfiguration04)
{
    for (const auto& e : PhysicsSlotData::entries())
    {
        SCOPED_TRACE (e.name);
        // Adds the entry's gain and the output scale in dB, so db(hz) reads as the path's level
        // relative to unity.
        const double makeUp = e.gainDb + 20.0 * std::log10 (outputScale);
        const bool bandPass = e.preFilter != nullptr;
        auto db = [&] (double hz) { return responseDb (e.linearKernel, e.linearKernelLength, hz, 48000.0) + makeUp; };
        // The band-pass entry is required to be flat only up to 5 kHz, because at 18 kHz it must
        // instead fall by between 2 and 12 dB.
        for (double hz : { 300.0, 1000.0, 3000.0, bandPass ? 5000.0 : 10000.0 })
            EXPECT_NEAR (db (hz), 0.0, 0.5) << hz;
        if (bandPass)
        {
            // At 50 Hz the band-pass entry must sit about 5 dB below its 1 kHz level.
            EXPECT_NEAR (db (50.0) - db (1000.0), -5.0, 0.5);
            EXPECT_LT (db (18000.0) - db (1000.0), -2.0);
            EXPECT_GT (db (18000.0) - db (1000.0), -12.0);
        }
        else
        {
            EXPECT_NEAR (db (50.0) - db (1000.0), 0.0, 0.5);
            EXPECT_NEAR (db (18000.0) - db (1000.0), 0.0, 0.5);
        }
    }
}

TEST (PhysicsKernelData, FeatureAndSideKernelsAreSmallAndEverythingDecaysEarly)
{
    for (const auto& e : PhysicsSlotData::entries())
    {
        SCOPED_TRACE (e.name);
        // Each feature kernel's L1 norm stays under 0.05, and each side kernel's under 2e-3.
        EXPECT_LT (sumAbs (e.featureKernel0, e.featureKernel0Length), 0.05);
        for (int k = 0; k < 22; ++k)
            EXPECT_LT (sumAbs (e.featureKernels + k * 512, 512), 0.05) << k;
        for (int k = 0; k < 4; ++k)
            EXPECT_LT (sumAbs (e.sideKernels + k * 256, 256), 2e-3) << k;

        // Nothing left after 0.3 s, well inside the tail the processor reports.
        EXPECT_LT (tailRelative (e.linearKernel, e.linearKernelLength, int64_t (0.3 * 48000)), 1e-6);
        // The feature kernels run at 4800 Hz, so 0.3 s is tap 1440 there, against tap 14400 for
        // the 48 kHz linear kernel.
        EXPECT_LT (tailRelative (e.featureKernel0, e.featureKernel0Length, int64_t (0.3 * 4800)), 1e-6);
        for (int k = 0; k < 22; ++k)
            EXPECT_LT (tailRelative (e.featureKernels + k * 512, 512, 256), 1e-6) << k;
        for (int k = 0; k < 4; ++k)
            EXPECT_LT (tailRelative (e.sideKernels + k * 256, 256, 200), 1e-6) << k;
        if (e.preFilter != nullptr)
        {
            EXPECT_LT (tailRelative (e.preFilter, e.preFilterLength, int64_t (0.3 * 4800)), 1e-6);
        }
    }
}
