/*
 * Checks the dilated and pointwise convolution layers against a plain double-precision reference.
 * readDense unpacks a random weight stream into dense per-tap matrices in the order setWeights
 * consumes it, and directConvolution computes the causal dilated sum frame by frame. The
 * parameterised test feeds the layer blocks of random size and compares every output with that
 * reference. Other tests cover weight counts, rejected shapes and group counts, snapshot capture
 * and restore, and a zero-tap kernel. Each layer test uses the same call order: construct,
 * setWeights with a cursor, setMaxBufferSize, then process and getOutput.
 */
#include "engine/NamTestSupport.h"
#include "nam/DilatedConv.h"
#include "nam/PointwiseConv.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using nam::DilatedConv;
using nam::PointwiseConv;

using velmora::test::randomFloats;

// Dense weights (tap, out, in) read from the stream in the documented order, in double.
struct DenseTaps
{
    // Indexed [tap][output row][input column]; entries outside a group's block stay zero, so one
    // dense product covers full, grouped and depthwise layers.
    std::vector<std::vector<std::vector<double>>> taps;
    std::vector<double> bias;
};

// The stream holds the weights first and then, if bias is set, one value per output. The EXPECT_EQ
// at the end fails if the stream is longer than what the shape reads.
DenseTaps readDense (const std::vector<float>& stream, int in, int out, int kernel, bool bias, int groups)
{
    DenseTaps d;
    d.taps.assign ((size_t) kernel, std::vector<std::vector<double>> ((size_t) out, std::vector<double> ((size_t) in, 0.0)));
    size_t pos = 0;
    // Depthwise layout: one kernel-length run per channel, written on the diagonal. For example,
    // in 4 with kernel 3 reads 12 weights.
    if (in == out && in == groups)
    {
        for (int c = 0; c < in; ++c)
            for (int k = 0; k < kernel; ++k)
                d.taps[(size_t) k][(size_t) c][(size_t) c] = stream[pos++];
    }
    else
    {
        // Each group maps n inputs to o outputs in the order group, output, input, tap. For the
        // grouped case (in 4, out 6, groups 2, kernel 2), o is 3, n is 2, and 2*3*2*2 = 24 weights
        // come before the bias.
        const int o = out / groups, n = in / groups;
        for (int g = 0; g < groups; ++g)
            for (int j = 0; j < o; ++j)
                for (int m = 0; m < n; ++m)
                    for (int k = 0; k < kernel; ++k)
                        d.taps[(size_t) k][(size_t) (g * o + j)][(size_t) (g * n + m)] = stream[pos++];
    }
    // Without bias the row stays zero, so directConvolution can start every frame from it.
    d.bias.assign ((size_t) out, 0.0);
    if (bias)
        for (int r = 0; r < out; ++r)
            d.bias[(size_t) r] = stream[pos++];
    EXPECT_EQ (pos, stream.size());
    return d;
}

// y(t) = bias + sum_k W_k x(t - (K - 1 - k) * dilation), zero before the first frame.
std::vector<std::vector<double>> directConvolution (const DenseTaps& d, const std::vector<std::vector<float>>& x,
                                                    int dilation)
{
    const int kernel = (int) d.taps.size();
    const size_t frames = x.size();
    const size_t out = d.bias.size();
    // Every output frame starts as a copy of the bias.
    std::vector<std::vector<double>> y (frames, d.bias);
    for (size_t t = 0; t < frames; ++t)
        for (int k = 0; k < kernel; ++k)
        {
            // Tap k reaches back (K-1-k)*dilation frames. With K 3 and dilation 2, tap 0 reads
            // t-4, tap 1 reads t-2 and tap 2 reads t.
            const long back = (long) (kernel - 1 - k) * dilation;
            // Frames before the start count as zero, which is what a layer with cleared history
            // should give.
            if ((long) t - back < 0)
                continue;
            const auto& frame = x[t - (size_t) back];
            for (size_t r = 0; r < out; ++r)
                for (size_t c = 0; c < frame.size(); ++c)
                    y[t][r] += d.taps[(size_t) k][r][c] * frame[c];
        }
    return y;
}

// One parameter set for the comparison test; maxBlock bounds the random block sizes and is also
// passed to setMaxBufferSize.
struct ConvCase
{
    const char* name;
    int in, out, kernel, dilation, groups;
    bool bias;
    int maxBlock;
};

// Lets gtest name each parameter by its label instead of dumping its bytes.
void PrintTo (const ConvCase& c, std::ostream* os) { *os << c.name; }

class DilatedConvAgainstDirect : public ::testing::TestWithParam<ConvCase>
{
};

TEST_P (DilatedConvAgainstDirect, MatchesDirectConvolutionAcrossBlocksAndRewinds)
{
    const auto c = GetParam();
    DilatedConv conv (c.in, c.out, c.kernel, c.bias, c.dilation, c.groups);
    // Weights and input use different seeds, so the two random sets are independent.
    const auto stream = randomFloats ((size_t) conv.weightCount(), 7u);
    const auto dense = readDense (stream, c.in, c.out, c.kernel, c.bias, c.groups);
    auto cursor = stream.cbegin();
    // setWeights advances the cursor past what it reads, so landing on cend means it read exactly
    // weightCount floats.
    conv.setWeights (cursor);
    ASSERT_EQ (cursor, stream.cend());
    conv.setMaxBufferSize (c.maxBlock);

    // 700 frames is well past the longest reach, 5*41 = 205 frames in longReach, so history is
    // carried across many block edges.
    const int frames = 700;
    const auto flat = randomFloats ((size_t) (frames * c.in), 11u);
    std::vector<std::vector<float>> x ((size_t) frames);
    for (int t = 0; t < frames; ++t)
        x[(size_t) t].assign (flat.begin() + t * c.in, flat.begin() + (t + 1) * c.in);
    const auto expected = directConvolution (dense, x, c.dilation);

    std::mt19937 rng (3);
    // A fixed seed gives repeatable block sizes from 1 to maxBlock, so block edges fall at varying
    // points within the history.
    std::uniform_int_distribution<int> blockSize (1, c.maxBlock);
    int t = 0;
    while (t < frames)
    {
        // The last block is clipped to the frames left.
        const int n = std::min (blockSize (rng), frames - t);
        Eigen::MatrixXf input (c.in, n);
        for (int j = 0; j < n; ++j)
            for (int r = 0; r < c.in; ++r)
                input (r, j) = x[(size_t) (t + j)][(size_t) r];
        // Output column j of this call is frame t+j of the whole signal.
        conv.process (input, n);
        for (int j = 0; j < n; ++j)
            for (int r = 0; r < c.out; ++r)
                ASSERT_NEAR (conv.getOutput() (r, j), expected[(size_t) (t + j)][(size_t) r], 1e-5)
                    << "frame " << t + j << " row " << r;
        t += n;
    }
}

// The cases are a full matrix, a grouped layer, a depthwise layer without bias, a single tap where
// dilation has no effect, one-frame blocks, and a reach longer than the block.
INSTANTIATE_TEST_SUITE_P (
    Shapes, DilatedConvAgainstDirect,
    ::testing::Values (ConvCase { "full", 3, 4, 3, 2, 1, true, 64 }, ConvCase { "grouped", 4, 6, 2, 5, 2, true, 17 },
                       ConvCase { "depthwise", 4, 4, 3, 3, 4, false, 9 }, ConvCase { "kernelOne", 2, 3, 1, 7, 1, true, 5 },
                       ConvCase { "oneFrameBlocks", 2, 2, 4, 1, 1, true, 1 },
                       ConvCase { "longReach", 1, 2, 6, 41, 1, true, 33 }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (PointwiseConv, AppliesBlockDiagonalWeightsAndBiasInStreamOrder)
{
    struct Case
    {
        int in, out, groups;
        bool bias;
    };
    // The cases are a dense layer, two grouped layers (one without bias) and a depthwise layer.
    for (const auto c : { Case { 3, 2, 1, true }, Case { 8, 8, 4, false }, Case { 6, 4, 2, true }, Case { 8, 8, 8, true } })
    {
        PointwiseConv conv (c.in, c.out, c.bias, c.groups);
        const auto stream = randomFloats ((size_t) conv.weightCount(), 5u);
        // A pointwise layer is read as a one-tap dense layer, so the same reader checks its stream
        // order.
        const auto dense = readDense (stream, c.in, c.out, 1, c.bias, c.groups);
        auto cursor = stream.cbegin();
        conv.setWeights (cursor);
        EXPECT_EQ (cursor, stream.cend());
        conv.setMaxBufferSize (4);

        // Only the upper rows of a taller matrix are the input: a strided view.
        Eigen::MatrixXf tall = Eigen::MatrixXf::Random (c.in + 3, 4);
        // The view's columns lie c.in+3 floats apart, so a layer that assumed contiguous columns
        // would read the wrong values.
        auto view = tall.topRows (c.in);
        // Only 3 of the 4 columns are processed; the expected values read tall directly.
        conv.process (view, 3);
        for (int j = 0; j < 3; ++j)
            for (int r = 0; r < c.out; ++r)
            {
                double expected = dense.bias[(size_t) r];
                for (int k = 0; k < c.in; ++k)
                    expected += dense.taps[0][(size_t) r][(size_t) k] * tall (k, j);
                EXPECT_NEAR (conv.getOutput() (r, j), expected, 1e-5);
            }
    }
}

TEST (PointwiseConv, WeightCountsOfDepthwiseAndGroupedForms)
{
    // Depthwise 8 has one weight per channel. Four groups of 2x2 give 16, and bias adds 8 for 24.
    EXPECT_EQ (PointwiseConv (8, 8, false, 8).weightCount(), 8);
    EXPECT_EQ (PointwiseConv (8, 8, false, 4).weightCount(), 16);
    EXPECT_EQ (PointwiseConv (8, 8, true, 4).weightCount(), 24);
    // Depthwise dilated is 8 channels times 3 taps plus 8 biases. Grouped is 2 groups of 3 outputs
    // by 2 inputs by 2 taps, which is 24.
    EXPECT_EQ (DilatedConv (8, 8, 3, true, 1, 8).weightCount(), 8 * 3 + 8);
    EXPECT_EQ (DilatedConv (4, 6, 2, false, 1, 2).weightCount(), 2 * 6 * 4 / 2);
}

// Each case is tried on both layer types. When both counts fail, as in 6, 6, 4, the message names
// the input count.
TEST (ConvLayers, RefuseGroupsThatDoNotDivideTheChannels)
{
    struct Case
    {
        int in, out, groups;
        const char* message;
    };
    for (const auto c : { Case { 6, 4, 4, "in_channels (6) must be divisible by numGroups (4)" },
                          Case { 8, 6, 4, "out_channels (6) must be divisible by numGroups (4)" },
                          Case { 6, 6, 4, "in_channels (6) must be divisible by numGroups (4)" } })
    {
        for (int which = 0; which < 2; ++which)
        {
            try
            {
                if (which == 0)
                    PointwiseConv (c.in, c.out, true, c.groups);
                else
                    DilatedConv (c.in, c.out, 3, true, 1, c.groups);
                // Reached only if construction did not throw.
                ADD_FAILURE() << c.message;
            }
            catch (const std::runtime_error& e)
            {
                // Only runtime_error is caught; any other exception type escapes and fails the
                // test.
                EXPECT_STREQ (e.what(), c.message);
            }
        }
    }
}

// Zero or negative groups, negative channels, a negative dilation and a negative kernel throw
// invalid_argument, unlike the runtime_error of the divisibility check. A kernel of 0 is accepted
// (see ConvolutionWithoutTapsGivesItsBias).
TEST (ConvLayers, RefuseShapesThatCannotBeBuilt)
{
    EXPECT_THROW (PointwiseConv (4, 4, true, 0), std::invalid_argument);
    EXPECT_THROW (PointwiseConv (-2, 4, true, 1), std::invalid_argument);
    EXPECT_THROW (DilatedConv (4, 4, 3, true, 1, -1), std::invalid_argument);
    EXPECT_THROW (DilatedConv (4, 4, 3, true, -2, 1), std::invalid_argument);
    EXPECT_THROW (DilatedConv (4, 4, -1, true, 1, 1), std::invalid_argument);
}

TEST (DilatedConv, SnapshotRestoresTheSteadyStateOfAConstantInput)
{
    DilatedConv conv (2, 3, 3, true, 2, 1);
    const auto stream = randomFloats ((size_t) conv.weightCount(), 9u);
    auto cursor = stream.cbegin();
    conv.setWeights (cursor);
    conv.setMaxBufferSize (8);
    // A fresh layer has no capture.
    EXPECT_FALSE (conv.hasSnapshot());

    Eigen::MatrixXf constant (2, 8);
    constant.row (0).setConstant (0.25f);
    constant.row (1).setConstant (-0.5f);
    // Sixteen frames of constant input exceed the reach of (3-1)*2 = 4 frames, so the last column
    // depends only on the constant.
    conv.process (constant, 8);
    conv.process (constant, 8);
    const Eigen::MatrixXf steady = conv.getOutput().col (7);
    conv.captureWarmUpSnapshot();
    EXPECT_TRUE (conv.hasSnapshot());

    // Resizing clears the history but keeps the capture; a restore brings the steady state back.
    conv.setMaxBufferSize (5);
    EXPECT_TRUE (conv.hasSnapshot());
    // A single frame after the restore can only match the steady column if the whole history has
    // come back.
    conv.restoreWarmUpSnapshot();
    conv.process (constant, 1);
    EXPECT_TRUE (conv.getOutput().col (0).isApprox (steady, 1e-6f));

    // Loading weights again discards the capture.
    cursor = stream.cbegin();
    conv.setWeights (cursor);
    EXPECT_FALSE (conv.hasSnapshot());
}

TEST (DilatedConv, ConvolutionWithoutTapsGivesItsBias)
{
    // With kernel 0 the weight count is only the two biases, and every output equals the bias
    // whatever the input.
    DilatedConv conv (2, 2, 0, true, 1, 1);
    const std::vector<float> stream { 0.5f, -1.5f };
    auto cursor = stream.cbegin();
    conv.setWeights (cursor);
    conv.setMaxBufferSize (4);
    Eigen::MatrixXf input = Eigen::MatrixXf::Ones (2, 4);
    conv.process (input, 4);
    EXPECT_FLOAT_EQ (conv.getOutput() (0, 3), 0.5f);
    EXPECT_FLOAT_EQ (conv.getOutput() (1, 3), -1.5f);
}
} // namespace
