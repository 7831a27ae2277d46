/*
 * Checks a partitioned convolver against a direct convolution summed in double, using seeded
 * random taps and signals so every run sees the same data. Each test calls prepare with per-input
 * declared lengths and a kernel count, loads taps per kernel and input with setKernel, switches
 * kernels with setKernelActive, and then feeds interleaved frames of one sample per input through
 * processSample or processBlock. Each kernel's outputs are compared with the reference or, bit for
 * bit, with another run of the convolver. The helpers build the data and the reference sums, a
 * parameterised suite sweeps layouts, and further tests cover instruction sets, block splits, late
 * activation, reset, reloading, re-preparing and loading from another thread.
 */
#include "dsp/PartitionedConvolver.h"
#include "dsp/SimdLevel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velmora
{
namespace
{
using Taps = std::vector<float>;

// A fixed seed makes each call with the same arguments return the same samples, so a failure
// reproduces exactly; scale is the standard deviation of the normal distribution, not a bound on
// the peak.
std::vector<float> randomSignal (size_t n, unsigned seed, float scale = 1.0f)
{
    std::mt19937 rng (seed);
    std::normal_distribution<float> dist (0.0f, scale);
    std::vector<float> v (n);
    for (auto& s : v)
        s = dist (rng);
    return v;
}

// Random taps scaled so that a white unit input gives an output of about unit power.
Taps randomTaps (int length, unsigned seed)
{
    // The standard deviation is 1/sqrt(length), so 100 taps get 0.1; std::max keeps the divisor at
    // least 1 when length is 0.
    return randomSignal ((size_t) length, seed, 1.0f / std::sqrt ((float) std::max (1, length)));
}

// Direct convolution of x with h at time n, in double.
double directOutput (const std::vector<float>& x, const Taps& h, size_t n)
{
    double sum = 0.0;
    // Taps that would reach before time 0 are dropped, as if the input were silent before it; at n
    // = 2 with 100 taps only m = 0, 1, 2 are summed.
    const size_t taps = std::min (h.size(), n + 1);
    for (size_t m = 0; m < taps; ++m)
        sum += (double) h[m] * (double) x[n - m];
    return sum;
}

// Output of one kernel at time n: the sum over inputs.
double directOutput (const std::vector<std::vector<float>>& inputs, const std::vector<Taps>& kernel, size_t n)
{
    double sum = 0.0;
    // A kernel holds one tap set per input, and its output is the sum of the per-input
    // convolutions; kernel must have at least as many entries as inputs.
    for (size_t i = 0; i < inputs.size(); ++i)
        sum += directOutput (inputs[i], kernel[i], n);
    return sum;
}

// A one-input, one-kernel convolver declared for `declared` taps, loaded with `taps` and active.
void prepareSingle (PartitionedConvolver& convolver, int declared, const Taps& taps)
{
    // prepare takes the input count, a pointer to one declared length per input, and the kernel
    // count.
    convolver.prepare (1, &declared, 1);
    // The number of loaded taps may differ from the declared length; the loading tests rely on
    // this to check truncation and padding.
    convolver.setKernel (0, 0, taps.data(), (int) taps.size());
    convolver.setKernelActive (0, true);
}

// Feeds x and checks every output against the direct convolution with h.
void expectDirectConvolution (PartitionedConvolver& convolver, const std::vector<float>& x, const Taps& h, double tolerance)
{
    // The ASSERT ends the calling test at the first mismatch; element 0 of the returned outputs
    // belongs to the only kernel.
    for (size_t n = 0; n < x.size(); ++n)
        ASSERT_NEAR (convolver.processSample (&x[n])[0], directOutput (x, h, n), tolerance) << "time " << n;
}

// One parameter set for the suite: a declared length per input, a kernel count with one active
// flag per kernel, how many samples to run, and a stride that thins out the costly reference
// checks.
struct Shape
{
    std::string name;
    std::vector<int> lengths; // per input
    int numKernels;
    std::vector<bool> active;
    int samples;
    int checkEvery;
};

// gtest calls this overload to print a Shape in failure messages, so the name is shown instead of
// the raw bytes.
void PrintTo (const Shape& shape, std::ostream* os) { *os << shape.name; }

class ConvolverShapes : public ::testing::TestWithParam<Shape>
{};

TEST_P (ConvolverShapes, MatchesDirectConvolutionInDouble)
{
    const auto& shape = GetParam();
    const int numInputs = (int) shape.lengths.size();
    PartitionedConvolver convolver;
    convolver.prepare (numInputs, shape.lengths.data(), shape.numKernels);

    std::vector<std::vector<Taps>> kernels ((size_t) shape.numKernels);
    for (int k = 0; k < shape.numKernels; ++k)
        for (int i = 0; i < numInputs; ++i)
        {
            // Seed 1000·k + i gives each kernel and input its own taps; they stay in kernels so
            // the reference can be computed from them later.
            kernels[(size_t) k].push_back (randomTaps (shape.lengths[(size_t) i], 1000u * (unsigned) k + (unsigned) i));
            convolver.setKernel (k, i, kernels[(size_t) k].back().data(), shape.lengths[(size_t) i]);
        }
    for (int k = 0; k < shape.numKernels; ++k)
        convolver.setKernelActive (k, shape.active[(size_t) k]);

    std::vector<std::vector<float>> inputs;
    for (int i = 0; i < numInputs; ++i)
        inputs.push_back (randomSignal ((size_t) shape.samples, 77u + (unsigned) i, 1.0f / std::sqrt ((float) numInputs)));

    // frame holds one sample per input, the layout processSample reads.
    std::vector<float> frame ((size_t) numInputs);
    double worst = 0.0;
    for (int n = 0; n < shape.samples; ++n)
    {
        for (int i = 0; i < numInputs; ++i)
            frame[(size_t) i] = inputs[(size_t) i][(size_t) n];
        const float* out = convolver.processSample (frame.data());
        for (int k = 0; k < shape.numKernels; ++k)
        {
            if (! shape.active[(size_t) k])
            {
                // An inactive kernel must output exactly zero at every sample; this check ignores
                // the stride.
                ASSERT_EQ (out[k], 0.0f) << "inactive kernel " << k << " at " << n;
                continue;
            }
            // A sample is skipped only when all three hold: it is off the stride, it lies more
            // than 40 samples past a multiple of 1024, and it is not the last of a group of 32.
            // With checkEvery 7, n = 1100 is skipped (remainders 1, 76 and 12), while n = 1030 is
            // checked because 1030 % 1024 is 6.
            if (n % shape.checkEvery != 0 && n % 1024 > 40 && n % 32 != 31)
                continue;
            const double expected = directOutput (inputs, kernels[(size_t) k], (size_t) n);
            // worst keeps the largest absolute error seen over the checked samples.
            worst = std::max (worst, std::abs (out[k] - expected));
            ASSERT_NEAR (out[k], expected, 2e-5) << "kernel " << k << " at " << n;
        }
    }
    // RecordProperty puts the worst error into the test report, so the margin below 2e-5 can be
    // read even when the test passes.
    RecordProperty ("worstError", std::to_string (worst));
}

std::vector<Shape> shapes()
{
    std::vector<Shape> s;
    // These lengths sit on both sides of 32/33, 1056/1057 and 2080/2081, where the layout test
    // below shows stages and partitions being added. Each runs 2200 samples past its tail and
    // checks every sample.
    for (int length : { 1, 17, 31, 32, 33, 100, 1055, 1056, 1057, 1088, 2080, 2081, 5000 })
        s.push_back ({ "Taps" + std::to_string (length), { length }, 1, { true }, length + 2200, 1 });
    s.push_back ({ "Equalizer16384TwoBanks", { 16384 }, 2, { true, true }, 19000, 3 });
    // Five inputs with the middle kernel inactive, so its zero output is checked while its
    // neighbours run.
    s.push_back ({ "PhysicsLinearPath", { 24592, 256, 256, 256, 256 }, 3, { true, false, true }, 26000, 5 });
    // Twenty-three inputs: input 0 has 18747 taps and the other 22 have 512; only kernel 1 is
    // active.
    std::vector<int> flux (23, 512);
    flux[0] = 18747;
    s.push_back ({ "FluxFeatures", flux, 3, { false, true, false }, 20200, 7 });
    s.push_back ({ "FluxPreFilter", { 2048 }, 1, { true }, 5000, 1 });
    s.push_back ({ "MixedShortAndLongInputs", { 20, 1057, 40, 3000 }, 2, { true, true }, 6000, 1 });
    return s;
}

// The lambda names each instance after Shape::name, which has only letters and digits, as gtest
// requires.
INSTANTIATE_TEST_SUITE_P (Shapes, ConvolverShapes, ::testing::ValuesIn (shapes()),
                          [] (const auto& testCase) { return testCase.param.name; });

// Each vector width the processor has (scalar, SSE2, AVX2 with FMA) against the direct
// convolution and against the others, over both stages and inputs fed to one stage only: one
// sample at a time, and in blocks of one and of every length the head splits into groups of
// lanes, which give the same bits.
TEST (PartitionedConvolverVectorWidths, EveryWidthMatchesTheDirectConvolutionAndTheOthers)
{
    // The destructor restores the level that was in use before the test, even when an ASSERT
    // returns early, so later tests do not run at a forced level.
    struct RestoreLevel
    {
        SimdLevel saved = simdLevel();
        ~RestoreLevel() { setSimdLevel (saved); }
    } restore;

    const std::vector<int> lengths { 20, 1057, 40, 3000, 33 };
    const int numInputs = (int) lengths.size(), samples = 4200;
    std::vector<std::vector<Taps>> kernels (2);
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < numInputs; ++i)
            kernels[(size_t) k].push_back (randomTaps (lengths[(size_t) i], 500u + 10u * (unsigned) k + (unsigned) i));
    std::vector<std::vector<float>> inputs;
    for (int i = 0; i < numInputs; ++i)
        inputs.push_back (randomSignal ((size_t) samples, 90u + (unsigned) i, 0.5f));
    // Interleaved frames: sample n of input i is at n·numInputs + i, so a pointer to frame n
    // serves both processSample and a processBlock of several samples.
    std::vector<float> frames;
    for (int n = 0; n < samples; ++n)
        for (int i = 0; i < numInputs; ++i)
            frames.push_back (inputs[(size_t) i][(size_t) n]);
    // The reference is computed once and shared by every level and every way of calling.
    std::vector<std::vector<double>> expected (2);
    for (int k = 0; k < 2; ++k)
        for (int n = 0; n < samples; ++n)
            expected[(size_t) k].push_back (directOutput (inputs, kernels[(size_t) k], (size_t) n));

    enum class Calls
    {
        processSample,
        blocksOfOne,
        blocksOfAnyLength
    };
    std::vector<std::vector<float>> outputs;
    for (SimdLevel level : { SimdLevel::scalar, SimdLevel::sse2, SimdLevel::avx2 })
    {
        setSimdLevel (level);
        // The trace shows the level read back from simdLevel, which is the one actually in effect.
        SCOPED_TRACE ((int) simdLevel());
        std::vector<std::vector<float>> byCalls;
        for (Calls calls : { Calls::processSample, Calls::blocksOfOne, Calls::blocksOfAnyLength })
        {
            PartitionedConvolver convolver;
            convolver.prepare (numInputs, lengths.data(), 2);
            for (int k = 0; k < 2; ++k)
            {
                for (int i = 0; i < numInputs; ++i)
                    convolver.setKernel (k, i, kernels[(size_t) k][(size_t) i].data(), lengths[(size_t) i]);
                convolver.setKernelActive (k, true);
            }
            std::vector<float> out ((size_t) (2 * samples));
            // The generator is re-seeded for each convolver, so blocksOfAnyLength uses the same
            // sequence of block lengths at every level.
            std::mt19937 rng (95);
            for (int n = 0; n < samples;)
            {
                const float* frame = &frames[(size_t) (n * numInputs)];
                // Blocks of 1 to 40 samples, cut short at the end of the signal; the other two
                // modes step one sample at a time.
                const int length = calls == Calls::blocksOfAnyLength ? std::min (1 + (int) (rng() % 40), samples - n) : 1;
                if (calls == Calls::processSample)
                    std::copy_n (convolver.processSample (frame), 2, out.begin() + 2 * n);
                else
                    convolver.processBlock (frame, length, &out[(size_t) (2 * n)]);
                n += length;
            }
            for (int n = 0; n < samples; ++n)
                for (int k = 0; k < 2; ++k)
                    ASSERT_NEAR (out[(size_t) (2 * n + k)], expected[(size_t) k][(size_t) n], 2e-5)
                        << "calls " << (int) calls << ", kernel " << k << " at " << n;
            byCalls.push_back (out);
        }
        // Within one level, blocks of one and blocks of random length must agree bit for bit;
        // processSample is held only to the reference tolerance.
        for (size_t i = 0; i < byCalls[1].size(); ++i)
            ASSERT_EQ (byCalls[2][i], byCalls[1][i]) << "output " << i;
        // Each level adds two runs, its processSample and its blocks-of-one output, so outputs[0]
        // is the scalar processSample run. All the others must lie within 1e-5 of it, because
        // different widths may round differently.
        outputs.insert (outputs.end(), { byCalls[0], byCalls[1] });
    }
    for (size_t other = 1; other < outputs.size(); ++other)
        for (size_t i = 0; i < outputs[0].size(); ++i)
            ASSERT_NEAR (outputs[other][i], outputs[0][i], 1e-5) << "width and path " << other << " output " << i;
}

// Blocks of any length, across every head period and stage seam, with a kernel switched on and
// off between blocks, give the same bits; they and one sample at a time follow the direct
// convolution through the switches.
TEST (PartitionedConvolverBlocks, AnySplitGivesTheSameBitsAndTheDirectConvolution)
{
    const std::vector<int> lengths { 20, 1057, 3000 };
    const int numInputs = (int) lengths.size(), numKernels = 2, samples = 5000;
    // Because calls are cut at these times, kernel 1 is switched only between calls, never in the
    // middle of a block.
    const int switchOn = 700, switchOff = 2600; // calls are cut there
    const auto frames = randomSignal ((size_t) (samples * numInputs), 700, 0.5f);
    std::vector<std::vector<Taps>> kernels ((size_t) numKernels);
    for (int k = 0; k < numKernels; ++k)
        for (int i = 0; i < numInputs; ++i)
            kernels[(size_t) k].push_back (randomTaps (lengths[(size_t) i], 710u + 10u * (unsigned) k + (unsigned) i));
    // splits {}: one processSample call a sample.
    const auto run = [&] (const std::vector<int>& splits) {
        PartitionedConvolver convolver;
        convolver.prepare (numInputs, lengths.data(), numKernels);
        for (int k = 0; k < numKernels; ++k)
            for (int i = 0; i < numInputs; ++i)
                convolver.setKernel (k, i, kernels[(size_t) k][(size_t) i].data(), lengths[(size_t) i]);
        convolver.setKernelActive (0, true);
        std::vector<float> out ((size_t) (samples * numKernels));
        int at = 0;
        for (size_t call = 0; at < samples; ++call)
        {
            if (at == switchOn)
            {
                convolver.setKernelActive (1, true);
                convolver.primeKernel (1);
            }
            if (at == switchOff)
                convolver.setKernelActive (1, false);
            // For the split {1024}: at 0, n = min(1024, 5000) = 1024, then the edge cuts it to
            // 700; at 700, n = min(1024, 2600 − 700) = 1024.
            int n = splits.empty() ? 1 : std::min (splits[call % splits.size()], samples - at);
            for (int edge : { switchOn, switchOff })
                if (at < edge)
                    n = std::min (n, edge - at);
            // With no splits n is already 1, so the edge clipping never changes it.
            if (splits.empty())
                std::copy_n (convolver.processSample (&frames[(size_t) (at * numInputs)]), numKernels,
                             out.begin() + at * numKernels);
            else
                convolver.processBlock (&frames[(size_t) (at * numInputs)], n, &out[(size_t) (at * numKernels)]);
            at += n;
        }
        return out;
    };

    // The reference for bit equality is processBlock with blocks of one, not processSample.
    const auto expected = run ({ 1 });
    std::mt19937 rng (720);
    std::uniform_int_distribution<int> length (1, 300);
    std::vector<int> random;
    for (int i = 0; i < 200; ++i)
        random.push_back (length (rng));
    // Splits of 32, alternating 31 and 33, 1024, and a cycle of 200 random lengths from 1 to 300;
    // the failure message shows only the first split.
    for (const auto& splits : { std::vector<int> { 32 }, std::vector<int> { 31, 33 }, std::vector<int> { 1024 }, random })
    {
        const auto got = run (splits);
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ (got[i], expected[i]) << "split " << splits[0] << " output " << i;
    }

    std::vector<std::vector<float>> inputs ((size_t) numInputs);
    for (int n = 0; n < samples; ++n)
        for (int i = 0; i < numInputs; ++i)
            inputs[(size_t) i].push_back (frames[(size_t) (n * numInputs + i)]);
    // The processSample run is held only to the tolerance, along with the blocks-of-one run.
    const auto bySample = run ({});
    for (const auto* out : { &expected, &bySample })
        for (int n = 0; n < samples; ++n)
            for (int k = 0; k < numKernels; ++k)
            {
                const float y = (*out)[(size_t) (n * numKernels + k)];
                // Outside [700, 2600) kernel 1 must be exactly zero. Inside it, kernel 1 must
                // match the direct sum from the first sample, which includes input from before it
                // was switched on, because it was primed when activated.
                if (k == 1 && (n < switchOn || n >= switchOff))
                {
                    ASSERT_EQ (y, 0.0f) << "kernel 1 switched off at " << n;
                    continue;
                }
                ASSERT_NEAR (y, directOutput (inputs, kernels[(size_t) k], (size_t) n), 2e-5)
                    << (out == &bySample ? "by sample" : "in blocks") << ", kernel " << k << " at " << n;
            }
}

// Frames of several inputs are turned into per-input histories four inputs by four samples at
// a time, with the rest one by one: blocks of every length must give the bits of blocks of one
// sample, for input counts on both sides of a multiple of four.
TEST (PartitionedConvolverBlocks, ManyInputsInBlocksOfAnyLengthGiveTheSameBits)
{
    // Four is a multiple of four; 6 and 9 leave two and one input over.
    for (int numInputs : { 4, 6, 9 })
    {
        const int samples = 2000;
        const auto frames = randomSignal ((size_t) (samples * numInputs), 730u + (unsigned) numInputs, 0.5f);
        PartitionedConvolver bySample, byBlock;
        const std::vector<int> lengths ((size_t) numInputs, 300);
        for (auto* convolver : { &bySample, &byBlock })
        {
            convolver->prepare (numInputs, lengths.data(), 1);
            for (int i = 0; i < numInputs; ++i)
            {
                // Both convolvers use the same seeds, so they hold the same taps.
                const Taps h = randomTaps (300, 740u + (unsigned) i);
                convolver->setKernel (0, i, h.data(), 300);
            }
            convolver->setKernelActive (0, true);
        }
        std::vector<float> expected ((size_t) samples), got ((size_t) samples);
        // The reference is processBlock with one sample per call.
        for (int n = 0; n < samples; ++n)
            bySample.processBlock (&frames[(size_t) (n * numInputs)], 1, &expected[(size_t) n]);
        std::mt19937 rng (750);
        for (int at = 0; at < samples;)
        {
            // Blocks of 1 to 70 samples, cut short at the end.
            const int n = std::min (1 + (int) (rng() % 70), samples - at);
            byBlock.processBlock (&frames[(size_t) (at * numInputs)], n, &got[(size_t) at]);
            at += n;
        }
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ (got[i], expected[i]) << numInputs << " inputs, output " << i;
    }
}

// With a unit impulse at time 0, output n must equal tap n, starting at the very first call, and
// be zero after the last tap. 2100 samples past the tail cover the seams and the silence after
// them.
TEST (PartitionedConvolverImpulse, ReturnsTheKernelFromTheSameCallAcrossEverySeam)
{
    const int length = 3000;
    const Taps h = randomTaps (length, 3);
    PartitionedConvolver convolver;
    prepareSingle (convolver, length, h);
    for (int n = 0; n < length + 2100; ++n)
    {
        const float x = n == 0 ? 1.0f : 0.0f;
        const float y = convolver.processSample (&x)[0];
        ASSERT_NEAR (y, n < length ? h[(size_t) n] : 0.0f, 1e-6) << "tap " << n;
    }
}

TEST (PartitionedConvolverLayout, StagesCoverTheTapsTheLengthsNeed)
{
    // The expected stage flags and input-0 partition counts for one declared length.
    struct Case
    {
        int length;
        bool stageA;
        int partitionsA;
        bool stageB;
        int partitionsB;
    };
    // The table fits ceil((L − 32)/32) stage-A partitions up to 32, and ceil((L − 1056)/1024)
    // stage-B ones: 256 gives 7, 2081 gives 2 and 24592 gives 23. Lengths up to 32, including zero
    // and negative ones, enable no stage.
    const Case cases[] = {
        { 0, false, 0, false, 0 },
        { 32, false, 0, false, 0 },
        { 33, true, 1, false, 0 },
        { 1055, true, 32, false, 0 },
        { 1056, true, 32, false, 0 },
        { 1057, true, 32, true, 1 },
        { 2080, true, 32, true, 1 },
        { 2081, true, 32, true, 2 },
        { 16384, true, 32, true, 15 },
        { 24592, true, 32, true, 23 },
        { 256, true, 7, false, 0 },
        { -5, false, 0, false, 0 },
    };
    for (const auto& c : cases)
    {
        PartitionedConvolver convolver;
        // Two kernels are prepared so that both can be checked to start inactive.
        convolver.prepare (1, &c.length, 2);
        EXPECT_EQ (convolver.stageA.enabled, c.stageA) << c.length;
        EXPECT_EQ (convolver.stageB.enabled, c.stageB) << c.length;
        if (c.stageA)
        {
            // partitionCount is indexed by input; only input 0 exists here.
            EXPECT_EQ (convolver.stageA.partitionCount[0], c.partitionsA) << c.length;
        }
        if (c.stageB)
        {
            EXPECT_EQ (convolver.stageB.partitionCount[0], c.partitionsB) << c.length;
        }
        EXPECT_FALSE (convolver.isKernelActive (0));
        EXPECT_FALSE (convolver.isKernelActive (1));
    }
}

// Runs `total` samples of x through kernel 0, activating it at `activateAt`.
std::vector<float> runWithLateActivation (const std::vector<float>& x, const Taps& h, int activateAt, bool prime)
{
    const int length = (int) h.size();
    PartitionedConvolver convolver;
    convolver.prepare (1, &length, 1);
    convolver.setKernel (0, 0, h.data(), length);
    std::vector<float> y;
    for (size_t n = 0; n < x.size(); ++n)
    {
        // The switch comes before that sample's processSample call, so the output at activateAt
        // already includes the kernel.
        if ((int) n == activateAt)
        {
            convolver.setKernelActive (0, true);
            if (prime)
                convolver.primeKernel (0);
        }
        y.push_back (convolver.processSample (&x[n])[0]);
    }
    return y;
}

TEST (PartitionedConvolverActivation, PrimedIsExactAtOnceUnprimedAfter1056Samples)
{
    const Taps h = randomTaps (5000, 8);
    const auto x = randomSignal (9000, 9);
    std::vector<double> expected (x.size());
    for (size_t n = 0; n < x.size(); ++n)
        expected[n] = directOutput (x, h, n);
    // Activation times on both sides of 32, 1024 and 1056, plus later times inside and beyond the
    // stage-B region.
    for (int activateAt : { 0, 1, 31, 32, 1023, 1024, 1055, 1056, 3000, 4107 })
    {
        const auto primed = runWithLateActivation (x, h, activateAt, true);
        const auto unprimed = runWithLateActivation (x, h, activateAt, false);
        for (int n = 0; n < (int) x.size(); ++n)
        {
            if (n < activateAt)
            {
                // Before activation both runs must be exactly zero.
                ASSERT_EQ (primed[(size_t) n], 0.0f);
                ASSERT_EQ (unprimed[(size_t) n], 0.0f);
                continue;
            }
            ASSERT_NEAR (primed[(size_t) n], expected[(size_t) n], 2e-5) << "primed, activated at " << activateAt << ", time " << n;
            // Unprimed output is checked only from 1056 samples after activation; until then it
            // may differ from the reference, while primed output must match at once.
            if (n >= activateAt + 1056)
            {
                ASSERT_NEAR (unprimed[(size_t) n], expected[(size_t) n], 2e-5) << "unprimed, activated at " << activateAt << ", time " << n;
            }
        }
    }
}

TEST (PartitionedConvolverActivation, PrimedKernelsToggledAtRandomTimesStayExact)
{
    const int lengths[] = { 3100, 300 };
    const std::vector<Taps> kernel0 { randomTaps (3100, 60), randomTaps (300, 61) };
    const std::vector<Taps> kernel1 { randomTaps (3100, 62), randomTaps (300, 63) };
    const std::vector<std::vector<float>> x { randomSignal (9000, 64), randomSignal (9000, 65) };

    PartitionedConvolver convolver;
    convolver.prepare (2, lengths, 2);
    for (int i = 0; i < 2; ++i)
    {
        convolver.setKernel (0, i, kernel0[(size_t) i].data(), lengths[i]);
        convolver.setKernel (1, i, kernel1[(size_t) i].data(), lengths[i]);
    }
    // Kernel 0 stays on throughout, so it is checked while kernel 1 is toggled beside it.
    convolver.setKernelActive (0, true);

    std::mt19937 rng (66);
    int nextToggle = 0;
    for (size_t n = 0; n < x[0].size(); ++n)
    {
        if ((int) n == nextToggle)
        {
            const bool on = ! convolver.isKernelActive (1);
            convolver.setKernelActive (1, on);
            // Kernel 1 is primed at every switch-on here, so it must match the reference from that
            // same sample.
            if (on)
                convolver.primeKernel (1);
            // The next toggle comes 1 to 2500 samples later. Half the time it is moved 0 to 39
            // samples past the next multiple of 1024; a planned toggle at 3000 moves to 3072 plus
            // the offset.
            nextToggle += 1 + (int) (rng() % 2500);
            if (rng() % 2 == 0) // just after a stage-B block, where two of its blocks are pending
                nextToggle = (nextToggle / 1024 + 1) * 1024 + (int) (rng() % 40);
        }
        const float frame[] = { x[0][n], x[1][n] };
        const float* out = convolver.processSample (frame);
        ASSERT_NEAR (out[0], directOutput (x, kernel0, n), 2e-5) << "kernel 0 at " << n;
        // The branch follows the state just set, so a kernel switched off at this sample must
        // already output zero.
        if (convolver.isKernelActive (1))
        {
            ASSERT_NEAR (out[1], directOutput (x, kernel1, n), 2e-5) << "kernel 1 at " << n;
        }
        else
        {
            ASSERT_EQ (out[1], 0.0f) << "kernel 1 at " << n;
        }
    }
}

// A convolver with no kernel active keeps its windows instead of their spectra and transforms
// them when a kernel comes on: kernel 1 must give the bits of a convolver kept busy by an
// always active kernel 0, whether switched on with or without priming, on every instruction set.
TEST (PartitionedConvolverActivation, IdleConvolverCatchesUpToTheBitsOfABusyOne)
{
    struct RestoreLevel
    {
        SimdLevel saved = simdLevel();
        ~RestoreLevel() { setSimdLevel (saved); }
    } restore;

    // Input 0 fills 32 short partitions and reaches the long stage; inputs 1 to 3 fill fewer
    // short ones, so neighbours with rings of both lengths are transformed together.
    const int lengths[] = { 3100, 300, 300, 40 };
    constexpr int numInputs = 4, samples = 9000;
    const auto frames = randomSignal ((size_t) (samples * numInputs), 80, 0.5f);
    for (SimdLevel level : { SimdLevel::scalar, SimdLevel::sse2, SimdLevel::avx2 })
    {
        // Levels above what the processor offers are skipped.
        if (static_cast<int> (level) > static_cast<int> (cpuSimdLevel()))
            continue;
        setSimdLevel (level);
        // Both convolvers get the same taps from the same seeds; busy keeps kernel 0 on, while
        // idle has no kernel on until kernel 1 is switched.
        PartitionedConvolver idle, busy;
        for (auto* convolver : { &idle, &busy })
        {
            convolver->prepare (numInputs, lengths, 2);
            for (int k = 0; k < 2; ++k)
                for (int i = 0; i < numInputs; ++i)
                {
                    const Taps h = randomTaps (lengths[i], 90u + 10u * (unsigned) k + (unsigned) i);
                    convolver->setKernel (k, i, h.data(), lengths[i]);
                }
        }
        busy.setKernelActive (0, true);

        std::mt19937 rng (81);
        int nextToggle = 1500, toggles = 0;
        for (int n = 0; n < samples; ++n)
        {
            if (n == nextToggle)
            {
                const bool on = ! idle.isKernelActive (1);
                const bool prime = toggles++ % 4 != 3;
                for (auto* convolver : { &idle, &busy })
                {
                    convolver->setKernelActive (1, on);
                    if (on && prime)
                        convolver->primeKernel (1);
                }
                nextToggle += 1 + (int) (rng() % 1500);
            }
            const float* frame = &frames[(size_t) (n * numInputs)];
            // busy runs first to give the expected value; the ASSERT_EQ then requires the same
            // bits from idle at the same level.
            const float expected = busy.processSample (frame)[1];
            ASSERT_EQ (idle.processSample (frame)[1], expected) << "level " << (int) level << " time " << n;
        }
        // At least six switches must have happened during the run.
        ASSERT_GE (toggles, 6);
    }
}

TEST (PartitionedConvolverReset, ForgetsEarlierInputButKeepsTapsAndActiveSet)
{
    const int length = 2500;
    const Taps h = randomTaps (length, 12);
    const auto before = randomSignal (3333, 13);
    const auto after = randomSignal (4000, 14);

    PartitionedConvolver convolver;
    prepareSingle (convolver, length, h);
    // 3333 samples fill the history and state before reset.
    for (float s : before)
        convolver.processSample (&s);
    convolver.reset();
    EXPECT_TRUE (convolver.isKernelActive (0));
    // The reference convolves after from silence, so any trace of before in the output would fail;
    // the kernel must still be active and hold its taps.
    expectDirectConvolution (convolver, after, h, 2e-5);
}

TEST (PartitionedConvolverLoading, TapsBeyondTheDeclaredLengthAreIgnored)
{
    for (int declared : { 20, 1057, 2100 })
    {
        // longer has 1500 taps past the declared length; cut keeps only the first declared taps,
        // which are the only ones the reference uses.
        const Taps longer = randomTaps (declared + 1500, 21);
        const Taps cut (longer.begin(), longer.begin() + declared);
        // The signal runs 3000 samples past the tail, so output after the last declared tap is
        // checked too.
        const auto x = randomSignal ((size_t) declared + 3000, 22);

        SCOPED_TRACE (declared);
        PartitionedConvolver convolver;
        prepareSingle (convolver, declared, longer);
        expectDirectConvolution (convolver, x, cut, 2e-5);
    }
}

TEST (PartitionedConvolverLoading, ShorterKernelIsPaddedAndReloadReplacesOldTaps)
{
    const int declared = 4000;
    const Taps first = randomTaps (declared, 31);
    const Taps second = randomTaps (1500, 32);
    const auto x = randomSignal (6000, 33);

    PartitionedConvolver convolver;
    prepareSingle (convolver, declared, first);
    // Reloading with 1500 taps replaces all 4000; the reference uses only second, so taps 1500 to
    // 3999 from first must now count as zero.
    convolver.setKernel (0, 0, second.data(), (int) second.size());
    expectDirectConvolution (convolver, x, second, 2e-5);
}

TEST (PartitionedConvolverPrepare, RepeatedPrepareRebuildsForTheNewShape)
{
    PartitionedConvolver convolver;
    const int big[] = { 20000, 600 };
    // A large shape with a stage B and three kernels is built and run for 3000 samples of constant
    // input, so state is non-zero before re-preparing.
    convolver.prepare (2, big, 3);
    const Taps old = randomTaps (20000, 40);
    convolver.setKernel (0, 0, old.data(), 20000);
    convolver.setKernelActive (0, true);
    const float frame[] = { 1.0f, 1.0f };
    for (int n = 0; n < 3000; ++n)
        convolver.processSample (frame);

    const int small = 40;
    // Re-preparing for 40 taps must remove stage B, free its kernel spectra, leave the kernel
    // inactive and give zero output.
    convolver.prepare (1, &small, 1);
    EXPECT_FALSE (convolver.stageB.enabled);
    EXPECT_TRUE (convolver.stageB.kernelSpectraRe.empty());
    EXPECT_FALSE (convolver.isKernelActive (0));
    EXPECT_EQ (convolver.processSample (frame)[0], 0.0f);

    const Taps h = randomTaps (small, 41);
    const auto x = randomSignal (500, 42);
    convolver.reset();
    convolver.setKernel (0, 0, h.data(), small);
    convolver.setKernelActive (0, true);
    // The tolerance is tighter here because 40 taps keep the reference error small.
    expectDirectConvolution (convolver, x, h, 1e-5);
}

TEST (PartitionedConvolverPrepare, KernelsTooLongToIndexAreRefusedAndLeaveItEmpty)
{
    PartitionedConvolver convolver;
    const int small = 100;
    convolver.prepare (1, &small, 1);
    // Three inputs of 2^30 taps each; prepare must throw std::length_error and leave every count
    // zero, both stages off and headTaps empty, even though a valid shape was prepared before.
    const int huge[] = { 1 << 30, 1 << 30, 1 << 30 };
    EXPECT_THROW (convolver.prepare (3, huge, 2), std::length_error);
    EXPECT_EQ (convolver.numInputs, 0);
    EXPECT_EQ (convolver.numKernels, 0);
    EXPECT_FALSE (convolver.stageA.enabled);
    EXPECT_FALSE (convolver.stageB.enabled);
    EXPECT_TRUE (convolver.headTaps.empty());
}

// The loader thread fills an inactive bank while the owner keeps processing the other one; the
// hand-over follows the equalizer's pattern: release after the load, acquire before activation.
TEST (PartitionedConvolverConcurrent, LoadingAnInactiveKernelWhileProcessing)
{
    const int length = 6000;
    const Taps bank0 = randomTaps (length, 50);
    const Taps bank1 = randomTaps (length, 51);
    const auto x = randomSignal (14000, 52);

    PartitionedConvolver convolver;
    convolver.prepare (1, &length, 2);
    convolver.setKernel (0, 0, bank0.data(), length);
    convolver.setKernelActive (0, true);

    // The release store after the loads pairs with the acquire load below, so the taps the loader
    // wrote are visible to this thread before kernel 1 is activated.
    std::atomic<int> loaded { 0 };
    std::thread loader ([&] {
        // The same taps are loaded three times into kernel 1 while it is inactive and kernel 0 is
        // being processed.
        for (int round = 0; round < 3; ++round)
            convolver.loadInactiveKernel (1, 0, bank1.data(), length);
        loaded.store (1, std::memory_order_release);
    });

    int activatedAt = -1;
    for (size_t n = 0; n < x.size(); ++n)
    {
        // Activation happens once, on the processing thread between samples, and is followed by
        // priming, so kernel 1 must match the reference from that sample onwards.
        if (activatedAt < 0 && loaded.load (std::memory_order_acquire) == 1)
        {
            convolver.setKernelActive (1, true);
            convolver.primeKernel (1);
            activatedAt = (int) n;
        }
        const float* out = convolver.processSample (&x[n]);
        // Every fifth sample is checked to limit the cost of the 6000-tap direct sum.
        if (n % 5 == 0)
        {
            ASSERT_NEAR (out[0], directOutput (x, bank0, n), 2e-5) << n;
        }
        if (activatedAt < 0)
        {
            ASSERT_EQ (out[1], 0.0f);
        }
        else if (n % 5 == 0)
        {
            ASSERT_NEAR (out[1], directOutput (x, bank1, n), 2e-5) << n;
        }
        // If the loader has not finished by sample 2000, this thread yields until it has, so
        // activation always happens within the 14000 samples.
        if (n == 2000 && activatedAt < 0)
            while (loaded.load (std::memory_order_acquire) == 0)
                std::this_thread::yield();
    }
    loader.join();
    // Activation must have happened by the end of the run.
    EXPECT_GE (activatedAt, 0);
}
} // namespace
} // namespace velmora
