/*
 * Tests the sample-rate converter between a host rate and a fixed internal rate. When the ratio of
 * two rates reduces to a small fraction, the converter uses a bank of precomputed filter phases;
 * otherwise it uses a general mode. The tests check which mode is picked, the windowed-sinc kernel
 * values, gain and delay at low frequencies, independence from block size, the output count after
 * a reset, and how input is handled when there is no room for output.
 */
#include "dsp/SincResampler.h"

#include <gtest/gtest.h>
#include <numbers>

#include <cmath>
#include <random>
#include <vector>

using velmora::SincResampler;

namespace
{
using std::numbers::pi;

// Cutoff frequency: 95.5% of the Nyquist frequency of the lower of the host rate and 48 kHz. For
// example, 44100 gives 22050 × 0.955 = 21057.75, the value used directly in the later tests.
double cutoffFor (double hostRate) { return std::min (48000.0, hostRate) * 0.5 * 0.955; }
// Half length is one millisecond of host samples, but at least 2. For example, 44100 gives 44,
// 352800 gives 353 and 8000 gives 8.
int inputHalfLength (double hostRate) { return std::max (2, int (std::lround (0.001 * hostRate))); }

// One conversion to test: input rate, output rate and kernel half length in input samples.
struct RatePair
{
    double inRate, outRate;
    int halfLength;
};

// Converts `input` in blocks of `block`, collecting every output.
std::vector<float> convert (SincResampler& r, const std::vector<float>& input, int block, int maxOut)
{
    // Each call may return at most `maxOut` samples, so `maxOut` must be large enough for one
    // block's output. The last block may be shorter than `block`.
    std::vector<float> out;
    std::vector<float> chunk (static_cast<size_t> (maxOut));
    for (size_t start = 0; start < input.size(); start += size_t (block))
    {
        const int n = int (std::min (size_t (block), input.size() - start));
        const int m = r.process (input.data() + start, n, chunk.data(), maxOut);
        out.insert (out.end(), chunk.begin(), chunk.begin() + m);
    }
    return out;
}
} // namespace

// A ratio that reduces to a small fraction picks the rational mode. Step numerator and phase count
// are the reduced input and output parts: 44100/48000 gives 147/160, and 352800/48000 gives
// 147/20.
TEST (SincResampler, ChoosesModeAndPhasesFromTheRates)
{
    struct Case
    {
        double inRate, outRate;
        int halfLength;
        bool rational;
        int stepNum, phases;
    };
    const Case cases[] = {
        { 44100.0, 48000.0, 44, true, 147, 160 },
        { 48000.0, 44100.0, 48, true, 160, 147 },
        { 96000.0, 48000.0, 96, true, 2, 1 },
        { 8000.0, 48000.0, 8, true, 1, 6 },
        { 48000.0, 384000.0, 48, true, 1, 8 },
        { 352800.0, 48000.0, 353, true, 147, 20 },
        { 48000.0, 48000.0, 48, true, 1, 1 },
        { 48000.4, 48000.0, 48, false, 0, 0 },
        { 48000.0, 48000.6, 48, false, 0, 0 },
        { 44100.5, 48000.0, 44, false, 0, 0 },
        { 47999.0, 48000.0, 48, false, 0, 0 }, // 48000 output phases: too many for a bank
        { 48000.0, 47999.0, 48, false, 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.inRate << " -> " << c.outRate);
        SincResampler r;
        r.prepare (c.inRate, c.outRate, c.halfLength, cutoffFor (std::min (c.inRate, c.outRate)), 512);
        EXPECT_EQ (r.isRational(), c.rational);
        // The step is the input-to-output rate ratio in both modes.
        EXPECT_DOUBLE_EQ (r.getStep(), c.inRate / c.outRate);
        if (c.rational)
        {
            EXPECT_EQ (r.getStepNum(), c.stepNum);
            EXPECT_EQ (r.getPhases(), c.phases);
            // In the rational mode, each phase holds twice the half length in taps.
            EXPECT_EQ (r.getTapsPerPhase(), 2 * c.halfLength);
        }
    }
}

// Checks the Bessel I0 series against std::cyl_bessel_i to a relative error of 1e-12. It then
// checks that the kernel at offset 0 with a cutoff of 0.2 is 0.4, and that it is exactly zero
// beyond the half length of 48.
TEST (SincResampler, BesselSeriesMatchesTheLibraryAndKernelPeaksAtTwiceTheCutoff)
{
    for (double y : { 0.0, 0.5, 3.0, 6.8, 8.6, 12.0 })
        EXPECT_NEAR (SincResampler::besselI0 (y), std::cyl_bessel_i (0.0, y), 1e-12 * std::cyl_bessel_i (0.0, y)) << y;
    const double i0 = SincResampler::besselI0 (8.6);
    EXPECT_DOUBLE_EQ (SincResampler::kernelValue (0.0, 0.2, 48, i0), 0.4);
    EXPECT_EQ (SincResampler::kernelValue (48.5, 0.2, 48, i0), 0.0);
}

// The whole range of host rates, both directions, with the arguments the physics model uses:
// a 200 Hz sine comes out at unity gain, halfLength input samples late, and a constant comes out
// as the same constant.
TEST (SincResampler, PassesLowFrequenciesAtUnityGainWithHalfLengthDelay)
{
    const double hostRates[] = { 8000.0, 11025.0, 22050.0, 32000.0, 44100.0, 44100.5, 47999.0,
                                 48000.6, 88200.0, 96000.0, 176400.0, 192000.0, 352800.0, 384000.0 };
    for (double host : hostRates)
    {
        // Both directions are tested for each host rate. Going into 48 kHz uses the host's half
        // length; coming out of 48 kHz uses 48.
        const RatePair pairs[] = { { host, 48000.0, inputHalfLength (host) }, { 48000.0, host, 48 } };
        for (const auto& p : pairs)
        {
            SCOPED_TRACE (testing::Message() << p.inRate << " -> " << p.outRate);
            SincResampler r;
            // The cutoff depends on the host rate, not on the direction, as it does in the physics
            // model.
            r.prepare (p.inRate, p.outRate, p.halfLength, cutoffFor (host), 256);
            const double seconds = 0.05;
            std::vector<float> in (size_t (seconds * p.inRate));
            for (size_t i = 0; i < in.size(); ++i)
                in[i] = float (0.5 * std::sin (2.0 * pi * 200.0 * double (i) / p.inRate) + 0.25);
            const auto out = convert (r, in, 256, 4096);
            // Output count is the input count divided by the step, within one sample.
            EXPECT_NEAR (double (out.size()), double (in.size()) / r.getStep(), 1.0);

            double worst = 0.0;
            for (size_t i = 0; i < out.size(); ++i)
            {
                // Output i sits at input time i × step, and the filter delays it by halfLength
                // input samples.
                const double t = double (i) * r.getStep() - p.halfLength; // input samples
                if (t < p.halfLength + 2)                                 // the window still reaches into the leading silence
                    continue;
                const double expected = 0.5 * std::sin (2.0 * pi * 200.0 * t / p.inRate) + 0.25;
                worst = std::max (worst, std::abs (double (out[i]) - expected));
            }
            // The worst error over the settled part must stay below 1.5e-3 at every rate tested.
            EXPECT_LT (worst, 1.5e-3);
        }
    }
}

// Output counts and values do not depend on how the input is cut into blocks.
TEST (SincResampler, RandomBlockSizesGiveTheSameStreamAndCounts)
{
    // clang-format off
    const RatePair pairs[] = { { 44100.0, 48000.0, 44 }, { 48000.0, 44100.0, 48 }, { 96000.0, 48000.0, 96 },
                               { 48000.6, 48000.0, 48 }, { 48000.0, 44100.5, 48 } };
    // clang-format on
    std::mt19937 rng (7);
    // 20000 seeded uniform samples in [-1, 1], used by both resamplers.
    std::vector<float> in (20000);
    std::uniform_real_distribution<float> amp (-1.0f, 1.0f);
    for (auto& x : in)
        x = amp (rng);
    for (const auto& p : pairs)
    {
        SCOPED_TRACE (testing::Message() << p.inRate << " -> " << p.outRate);
        SincResampler whole, pieces;
        whole.prepare (p.inRate, p.outRate, p.halfLength, 20000.0, 512);
        pieces.prepare (p.inRate, p.outRate, p.halfLength, 20000.0, 512);
        const auto reference = convert (whole, in, 512, 1024);

        std::vector<float> out, chunk (1024);
        // Block sizes run from 0 to 512, so empty calls are tested too.
        std::uniform_int_distribution<int> blockSize (0, 512);
        size_t start = 0;
        int64_t consumed = 0;
        while (start < in.size())
        {
            const int n = int (std::min (size_t (blockSize (rng)), in.size() - start));
            const int m = pieces.process (in.data() + start, n, chunk.data(), int (chunk.size()));
            start += size_t (n);
            consumed += n;
            // Everything the input allows comes out at once.
            if (pieces.isRational())
            {
                // In the rational mode, the running output total must equal ceil(consumed / step).
                // The 1e-9 absorbs rounding in the division. For example, 147 inputs at 44100 to
                // 48000 give exactly 160 outputs.
                ASSERT_EQ (int64_t (out.size()) + m, int64_t (std::ceil (double (consumed) / pieces.getStep() - 1e-9)));
            }
            out.insert (out.end(), chunk.begin(), chunk.begin() + m);
        }
        // Cutting the input into random blocks must give the same count and bit-identical samples
        // as blocks of 512.
        ASSERT_EQ (out.size(), reference.size());
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ (out[i], reference[i]) << i;
    }
}

TEST (SincResampler, RestartGivesCeilingOfInputOverStepAtOnce)
{
    for (const RatePair& p : { RatePair { 44100.0, 48000.0, 44 }, RatePair { 44100.5, 48000.0, 44 } })
    {
        SincResampler r;
        r.prepare (p.inRate, p.outRate, p.halfLength, 21057.75, 512);
        std::vector<float> in (300, 1.0f), out (1000);
        const int m = r.process (in.data(), 300, out.data(), 1000);
        // 300 inputs at a step of 0.91875 give ceil(326.5...) = 327 outputs in the first call, in
        // both modes.
        EXPECT_EQ (m, int (std::ceil (300.0 / r.getStep())));
        // After a reset, the same input must give the same count again.
        r.reset();
        EXPECT_EQ (r.process (in.data(), 300, out.data(), 1000), m);
    }
}

// Input passed with no room for output is kept. A later call with no input then returns exactly
// what a single call with room would have returned.
TEST (SincResampler, ZeroOutputRoomStillStoresTheInput)
{
    for (double outRate : { 44100.0, 44100.5 })
    {
        SincResampler a, b;
        a.prepare (48000.0, outRate, 48, 21057.75, 512);
        b.prepare (48000.0, outRate, 48, 21057.75, 512);
        std::vector<float> in (200), outA (400), outB (400);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = float (std::sin (0.05 * double (i)));
        EXPECT_EQ (a.process (in.data(), 200, outA.data(), 0), 0);
        // A null input with a count of 0 only drains outputs that are already due.
        const int ma = a.process (nullptr, 0, outA.data(), 400);
        const int mb = b.process (in.data(), 200, outB.data(), 400);
        ASSERT_EQ (ma, mb);
        for (int i = 0; i < ma; ++i)
            EXPECT_EQ (outA[size_t (i)], outB[size_t (i)]);
    }
}

// Input that is never read in time is skipped, so later reads see only stored samples.
TEST (SincResampler, UnreadInputBeyondTheRingIsSkippedNotReadStale)
{
    for (double outRate : { 44100.0, 44100.5 })
    {
        SCOPED_TRACE (outRate);
        SincResampler r;
        // Prepared for blocks of at most 64, while later calls feed much more without reading any
        // output.
        r.prepare (48000.0, outRate, 48, 21057.75, 64);
        std::vector<float> ones (64, 1.0f), out (4096);
        // Forty blocks of ones with zero output room let unread input pile up.
        for (int i = 0; i < 40; ++i)
            r.process (ones.data(), 64, out.data(), 0);
        std::vector<float> longBlock (1000, 1.0f); // longer than the prepared block
        // A single 1000-sample block, larger than the prepared block size, also goes unread.
        r.process (longBlock.data(), 1000, out.data(), 0);
        const int m = r.process (ones.data(), 64, out.data(), 4096);
        // The first output after this must come only from stored ones and be within 1e-3 of 1.
        // This shows that no stale or unwritten samples are read.
        ASSERT_GT (m, 0);
        for (int i = 0; i < m; ++i)
            EXPECT_NEAR (out[size_t (i)], 1.0f, 1e-3f) << i;
    }
}
