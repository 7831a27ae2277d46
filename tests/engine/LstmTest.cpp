/*
 * Checks the LSTM model built from JSON documents made by lstmDocument and loaded with loadModel.
 * Hand-set weights are checked against outputs worked out in closed form. Weights past the
 * expected count must have no effect. The warm-up length must follow from sample_rate. Reset must
 * carry on from the network's current state. Every test pushes its signal through processInBlocks,
 * so the outputs also depend on how the block size splits the signal.
 */
#include "engine/ModelDocuments.h"
#include "engine/NamTestSupport.h"
#include "nam/architectures/Lstm.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using velmora::test::loadModel;
using velmora::test::lstmDocument;
using velmora::test::monoNoise;
using velmora::test::processInBlocks;
using velmora::test::Signal;

// One layer with input_size 1 and hidden_size 1: 8 gate weights, 4 biases, h0, c0, head weight, head bias.
std::vector<float> unitLstmWeights (float c0, float headWeight, float headBias)
{
    // With every gate weight and bias left at zero, each gate's pre-activation is 0. So each
    // sigmoid gate is 0.5 and the tanh candidate is 0, which gives c = c/2 and h = 0.5 * tanh(c)
    // on every frame.
    std::vector<float> w (16, 0.0f);
    w[13] = c0;
    w[14] = headWeight;
    w[15] = headBias;
    return w;
}

Signal run (nam::DSP& model, const Signal& input)
{
    // The block size is the length of channel 0, so the whole signal goes through as a single
    // block.
    return processInBlocks (model, input, (int) input.front().size());
}

TEST (Lstm, SmallModelsGiveTheOutputsTheirWeightsDetermine)
{
    const Signal ramp { { 0.5, -0.25, 1.0 } };
    struct Case
    {
        const char* name;
        nlohmann::json document;
        Signal expected;
    };
    const float c0 = 0.8f;
    // First frame: c = 0.8 / 2 = 0.4 and h = 0.5 * tanh(0.4). Head weight 1 and bias 0 pass h
    // straight through as the output.
    const double first = std::tanh (c0 / 2.0) / 2.0;
    const double second = std::tanh (c0 / 4.0) / 2.0; // the forget gate sigma(0) halves the cell
    const double third = std::tanh (c0 / 8.0) / 2.0;
    const std::vector<Case> cases {
        { "all zero", lstmDocument (1, 1, unitLstmWeights (0.0f, 0.0f, 0.0f)), { { 0.0, 0.0, 0.0 } } },
        { "head bias only", lstmDocument (1, 1, unitLstmWeights (0.0f, 0.0f, 0.375f)), { { 0.375, 0.375, 0.375 } } },
        { "initial cell state", lstmDocument (1, 1, unitLstmWeights (c0, 1.0f, 0.0f)), { { first, second, third } } },
        // No layer: the input passes on channel 0, channel 1 is silent; the head (2 x 3 + 2) is read anyway.
        { "no layer", lstmDocument (0, 3, std::vector<float> (8, 0.5f), 2), { { 0.5, -0.25, 1.0 }, { 0.0, 0.0, 0.0 } } },
    };
    // The per-frame check uses a 1e-6 tolerance because the expected values are computed in double
    // from tanh.
    for (const auto& c : cases)
    {
        auto model = loadModel (c.document);
        const auto output = run (*model, ramp);
        ASSERT_EQ (output.size(), c.expected.size()) << c.name;
        for (size_t ch = 0; ch < output.size(); ++ch)
            for (size_t t = 0; t < output[ch].size(); ++t)
                EXPECT_NEAR (output[ch][t], c.expected[ch][t], 1e-6) << c.name << ", channel " << ch << ", frame " << t;
    }
}

TEST (Lstm, WeightsBeyondTheLayoutAreIgnored)
{
    // 48 = 4 gates x 3 units x (1 input + 3 hidden), 18 = 12 biases + 3 h0 + 3 c0, and 4 = 3 head
    // weights + 1 head bias.
    const auto weights = velmora::test::randomFloats (4 * 3 * 4 + 6 * 3 + 4, 5, 0.6f); // H = 3: 70 values
    auto exact = loadModel (lstmDocument (1, 3, weights));
    auto longer = weights;
    longer.insert (longer.end(), { 9.0f, -9.0f, 9.0f });
    auto padded = loadModel (lstmDocument (1, 3, longer));

    const auto input = monoNoise (300, 0.8, 3);
    // Exact equality: the three trailing values must not reach the output at all.
    EXPECT_EQ (run (*exact, input), run (*padded, input));
}

TEST (Lstm, WarmUpIsHalfASecondAtTheTrainingRate)
{
    // clang-format off
    for (auto [rate, expected] : std::vector<std::pair<double, int>> { { 48000.0, 24000 }, { 44100.0, 22050 }, { -1.0, 1 },
                                                                       { 3.0, 1 }, { 4.0, 2 }, { 1e12, 1 } })
    {
        // The expectations give half the rate, truncated (3 gives 1, 4 gives 2), with a floor of 1
        // for a negative rate and for a rate too large to halve into an int.
        auto document = lstmDocument (1, 1, unitLstmWeights (0.0f, 0.0f, 0.0f));
        document["sample_rate"] = rate;
        EXPECT_EQ (loadModel (document)->warmUpSampleCount(), expected) << rate;
    }
}

// Reset never restores the stored initial state: with warm-up the network runs on silence from
// where it stands, without warm-up it continues from the last processed frame.
TEST (Lstm, ResetContinuesFromTheCurrentState)
{
    // Layer 1: 4x4x(1+4) = 80 gate weights plus 24. Layer 2: 4x4x(4+4) = 128 plus 24. Each 24 is
    // 16 biases + 4 h0 + 4 c0, and the head takes 4 weights + 1 bias.
    auto document = lstmDocument (2, 4, velmora::test::randomFloats (4 * 4 * 5 + 24 + 4 * 4 * 8 + 24 + 5, 11, 0.7f));
    // clang-format on
    document["sample_rate"] = 48000.0;
    const auto first = monoNoise (100, 0.9, 1);
    const auto second = monoNoise (200, 0.9, 2);
    // 24000 frames is half a second at 48000, the same length as the warm-up.
    const Signal silence { std::vector<double> (24000, 0.0) };

    auto continuous = loadModel (document);
    continuous->setWarmUpOnReset (false);
    continuous->reset (48000.0, 64);
    run (*continuous, first);
    // This is the reference: the second signal processed right after the first, with no reset
    // between them.
    const auto expectedCold = run (*continuous, second);

    auto warm = loadModel (document);
    warm->reset (48000.0, 64); // 24000 frames of silence, 375 blocks of 64
    auto manual = loadModel (document);
    manual->setWarmUpOnReset (false);
    manual->reset (48000.0, 64);
    processInBlocks (*manual, silence, 64);
    // A reset with warm-up must match feeding the same silence by hand in blocks of 64.
    EXPECT_EQ (processInBlocks (*warm, first, 64), processInBlocks (*manual, first, 64));

    auto interrupted = loadModel (document);
    interrupted->setWarmUpOnReset (false);
    interrupted->reset (48000.0, 64);
    run (*interrupted, first);
    // A reset with a new rate and block size, with warm-up off, keeps the state left by the first
    // signal. The second signal must then reproduce the uninterrupted reference exactly.
    interrupted->reset (44100.0, 16);
    EXPECT_EQ (processInBlocks (*interrupted, second, 16), expectedCold);
}
} // namespace
