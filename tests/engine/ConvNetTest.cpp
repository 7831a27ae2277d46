/*
 * Loads small ConvNet documents through the shared test helpers and checks how blocks turn weights
 * into output. The tests cover tap placement at a dilation, folding batch norm into a per-channel
 * scale and offset, warm-up length, sharing of activations, and blocks larger than the prepared
 * size. asConvNet downcasts a loaded DSP to reach its blocks, and impulse builds a mono unit
 * impulse.
 */
#include "engine/ModelDocuments.h"
#include "engine/NamTestSupport.h"
#include "nam/architectures/ConvNet.h"

#include <gtest/gtest.h>

namespace
{
using velmora::test::convNetDocument;
using velmora::test::loadModel;
using velmora::test::processInBlocks;
using velmora::test::Signal;

nam::convnet::ConvNet& asConvNet (nam::DSP& model)
{
    // Throws rather than returning null, so a document that loaded as another architecture fails
    // the test loudly.
    auto* convNet = dynamic_cast<nam::convnet::ConvNet*> (&model);
    if (convNet == nullptr)
        throw std::runtime_error ("not a ConvNet");
    return *convNet;
}

Signal impulse (int frames)
{
    // One channel of zeros with a 1 at frame 0.
    Signal s { std::vector<double> ((size_t) frames, 0.0) };
    s[0][0] = 1.0;
    return s;
}

// Delayed tap a, current tap b, no bias, head weight 1: an impulse comes out at frames 0 and 2.
TEST (ConvNet, OneBlockPlacesItsTwoTapsAtTheDilation)
{
    auto model = loadModel (convNetDocument (1, { 2 }, false, { 0.75f, 0.5f, 0.0f, 1.0f, 0.0f }));
    model->reset (48000.0, 8);
    // Blocks of 3 split the 8 frames across block edges while the prepared size is 8.
    const auto output = processInBlocks (*model, impulse (8), 3);
    const std::vector<double> expected { 0.5, 0.0, 0.75, 0.0, 0.0, 0.0, 0.0, 0.0 };
    EXPECT_EQ (output[0], expected);
    EXPECT_EQ (model->getInChannels(), 1);
    EXPECT_EQ (model->getOutChannels(), 1);
}

TEST (ConvNet, BatchNormFoldsIntoScaleAndOffsetWithTheStoredEpsilon)
{
    // Current tap 1; mean 0.2, variance 3, weight 1, bias 0.1, epsilon 1: scale 1/2, offset 0.1 - 0.2/2.
    auto model = loadModel (convNetDocument (1, { 1 }, true, { 0.0f, 1.0f, 0.2f, 3.0f, 1.0f, 0.1f, 1.0f, 1.0f, 0.0f },
                                             "Hardtanh"));
    // The document has a single block.
    const auto& block = asConvNet (*model).getBlocks().front();
    // sqrt(variance + epsilon) = sqrt(3 + 1) = 2 gives the scale 1/2, so the offset is 0.1 - 0.2/2
    // = 0.
    EXPECT_FLOAT_EQ (block.scale[0], 0.5f);
    EXPECT_FLOAT_EQ (block.offset[0], 0.0f);
    // Warm-up is turned off so that reset runs no samples before the checked input.
    model->setWarmUpOnReset (false);
    model->reset (48000.0, 4);
    const auto output = processInBlocks (*model, Signal { { 0.4, -0.6, 1.0 } }, 4);
    // Each output is half its input (0.4 gives 0.2), which stays inside Hardtanh's range of -1 to
    // 1.
    const std::vector<double> expected { 0.2, -0.3, 0.5 };
    for (size_t t = 0; t < expected.size(); ++t)
        EXPECT_NEAR (output[0][t], expected[t], 1e-7);
}

TEST (ConvNet, WarmUpCoversTheReceptiveField)
{
    // With two taps per block the reach is 1 plus the sum of the dilations: 1+1+2 = 4, and 1+1+2+4
    // = 8.
    for (auto [dilations, expected] : std::vector<std::pair<std::vector<int>, int>> { { { 1, 2 }, 4 }, { { 1, 2, 4 }, 8 } })
    {
        nam::convnet::ConvNetConfig config;
        config.channels = 2;
        config.dilations = dilations;
        // Only the shape matters here, so every weight is 0.1 and the count comes from the config.
        std::vector<float> weights ((size_t) nam::convnet::ConvNet::weightCount (config), 0.1f);
        EXPECT_EQ (loadModel (convNetDocument (2, dilations, false, weights))->warmUpSampleCount(), expected);
    }
}

TEST (ConvNet, ActivationsAreSharedOnlyWhenTheyHaveNoParameters)
{
    const std::vector<float> weights (19, 0.25f); // channels 2, dilations [1, 2], no batch norm
    auto byName = loadModel (convNetDocument (2, { 1, 2 }, false, weights, "Tanh"));
    auto byObject = loadModel (convNetDocument (2, { 1, 2 }, false, weights, { { "type", "Tanh" } }));
    const auto& a = asConvNet (*byName).getBlocks();
    const auto& b = asConvNet (*byObject).getBlocks();
    // A name-only activation and a parameterless object resolve to the same pointer, even across
    // two separately loaded models.
    EXPECT_EQ (a[0].activation, b[1].activation);

    auto leaky = loadModel (convNetDocument (2, { 1, 2 }, false, weights, { { "type", "LeakyReLU" }, { "negative_slope", 0.2 } }));
    const auto& blocks = asConvNet (*leaky).getBlocks();
    // LeakyReLU has a parameter, so each block gets its own instance carrying the slope.
    EXPECT_NE (blocks[0].activation, blocks[1].activation);
    for (const auto& block : blocks)
        EXPECT_FLOAT_EQ (dynamic_cast<nam::activations::ActivationLeakyReLU&> (*block.activation).getNegativeSlope(), 0.2f);
    EXPECT_TRUE (blocks[0].conv.getOutChannels() == 2 && blocks[1].conv.getInChannels() == 2);
}

TEST (ConvNet, BlocksLongerThanThePreparedSizeRunInPiecesAndAnUnpreparedModelIsSilent)
{
    const auto weights = velmora::test::randomFloats (19, 4, 0.7f);
    const auto input = velmora::test::monoNoise (700, 0.9, 8);

    // Never reset, so it has no prepared size and processing gives zeros.
    auto unprepared = loadModel (convNetDocument (2, { 1, 2 }, false, weights));
    Signal silence = processInBlocks (*unprepared, input, 64);
    EXPECT_EQ (silence, Signal (1, std::vector<double> (700, 0.0)));

    auto reference = loadModel (convNetDocument (2, { 1, 2 }, false, weights));
    // One model is prepared for all 700 frames and the other for 64. Both get a single 700-frame
    // block and must agree.
    reference->reset (48000.0, 700);
    auto pieces = loadModel (convNetDocument (2, { 1, 2 }, false, weights));
    pieces->reset (48000.0, 64);
    const auto expected = processInBlocks (*reference, input, 700);
    const auto actual = processInBlocks (*pieces, input, 700);
    for (size_t t = 0; t < expected[0].size(); ++t)
        ASSERT_NEAR (actual[0][t], expected[0][t], 1e-6) << t;
}
} // namespace
