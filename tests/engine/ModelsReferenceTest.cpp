// The LSTM, the ConvNet and a Sequential chain of both against an independent float64 numpy model.
#include "engine/NamTestSupport.h"
#include "nam/architectures/ConvNet.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <random>
#include <string>

namespace
{
using velmora::test::loadModel;
using velmora::test::maxErrorRelativeToPeak;
using velmora::test::processInBlocks;
using velmora::test::Signal;

// The largest error allowed, relative to the peak, between this model's output and the float64
// reference output.
constexpr double tolerance = 1e-5;

// Reads whitespace-separated case names from cases.txt in the reference directory. rfind at
// position 0 is a starts-with test, so the empty default prefix keeps every name. A missing file
// yields an empty list.
std::vector<std::string> referenceCases (const std::string& prefix = {})
{
    std::ifstream list (std::string (VELMORA_MODELS_REFERENCE_DIR) + "/cases.txt");
    std::vector<std::string> names;
    for (std::string name; list >> name;)
        if (name.rfind (prefix, 0) == 0)
            names.push_back (name);
    return names;
}

// Each case is one JSON file holding the model, input and expected outputs. parse throws on a
// missing or malformed file, which fails that case.
nlohmann::json loadReference (const std::string& name)
{
    std::ifstream file (std::string (VELMORA_MODELS_REFERENCE_DIR) + "/" + name + ".json");
    return nlohmann::json::parse (file);
}

// A fresh model without warm-up: it starts from the stored initial state (LSTM) or from silent
// histories (ConvNet), as the reference does.
std::unique_ptr<nam::DSP> coldModel (const nlohmann::json& reference, int maxBufferSize)
{
    // Warm-up is switched off before reset, because reset is where it would run. Running it would
    // move the state away from the starting point the reference uses.
    auto model = loadModel (reference.at ("model"));
    model->setWarmUpOnReset (false);
    model->reset (48000.0, maxBufferSize);
    return model;
}

// Parameterized over every listed case: LSTM, ConvNet and Sequential alike.
class ModelsReference : public ::testing::TestWithParam<std::string>
{
};

TEST_P (ModelsReference, MatchesTheFloat64ModelForEveryBlockSize)
{
    const auto reference = loadReference (GetParam());
    const auto input = reference.at ("input").get<Signal>();
    const auto expected = reference.at ("output").get<Signal>();

    // A new model is built for each block size, so state left by one pass cannot carry into the
    // next. The buffer size given to reset equals the block size.
    for (int blockSize : { 1, 3, 64, 512 })
    {
        auto model = coldModel (reference, blockSize);
        EXPECT_LE (maxErrorRelativeToPeak (processInBlocks (*model, input, blockSize), expected), tolerance)
            << "block size " << blockSize;
    }

    // The fixed seed keeps the random splits reproducible. Splits range from 1 to 97, and the
    // model is reset for 97, the largest of them.
    std::mt19937 rng (23);
    std::uniform_int_distribution<int> split (1, 97);
    auto model = coldModel (reference, 97);
    EXPECT_LE (maxErrorRelativeToPeak (processInBlocks (*model, input, [&] { return split (rng); }), expected), tolerance)
        << "random splits";
}

// The comparison has teeth: the same model with one formula broken (two gates or two taps
// swapped) is far outside the tolerance.
TEST_P (ModelsReference, TellsAModelWithABrokenFormulaApart)
{
    const auto reference = loadReference (GetParam());
    auto model = coldModel (reference, 64);
    const auto output = processInBlocks (*model, reference.at ("input").get<Signal>(), 64);
    // The output must differ from the broken reference by more than 1000 × 1e-5 = 1e-2 of the
    // peak.
    EXPECT_GT (maxErrorRelativeToPeak (output, reference.at ("output_broken").get<Signal>()), 1000 * tolerance);
}

class ConvNetReference : public ::testing::TestWithParam<std::string>
{
};

// This test loads the model itself instead of using coldModel, so warm-up keeps its setting from
// loading. The warm-up length must equal the reference's receptive field, and the output after
// each reset must match output_warm.
TEST_P (ConvNetReference, WarmUpLeavesTheStateOfSilence)
{
    const auto reference = loadReference (GetParam());
    auto model = loadModel (reference.at ("model"));
    ASSERT_NE (dynamic_cast<nam::convnet::ConvNet*> (model.get()), nullptr);
    EXPECT_EQ (model->warmUpSampleCount(), reference.at ("receptive_field").get<int>());
    for (int blockSize : { 1, 64 })
    {
        // The same model is reset again for the second block size, so reset must also clear
        // whatever the first pass left.
        model->reset (48000.0, blockSize);
        EXPECT_LE (maxErrorRelativeToPeak (processInBlocks (*model, reference.at ("input").get<Signal>(), blockSize),
                                           reference.at ("output_warm").get<Signal>()),
                   tolerance)
            << "block size " << blockSize;
    }
}

TEST_P (ModelsReference, ProcessAllocatesNothingAfterReset)
{
    const auto reference = loadReference (GetParam());
    const auto input = reference.at ("input").get<Signal>();
    auto model = loadModel (reference.at ("model"));
    // Reset and all buffers come before the measured block, so only the process calls are counted.
    // 512 is the largest block size processed.
    model->reset (48000.0, 512);

    Signal output ((size_t) model->getOutChannels(), std::vector<double> (input.front().size()));
    std::vector<double*> in, out;
    // process takes non-const pointers, so the const input channels are cast.
    for (const auto& channel : input)
        in.push_back (const_cast<double*> (channel.data()));
    for (auto& channel : output)
        out.push_back (channel.data());

    EXPECT_EQ (velmora::test::allocationsDuring ([&] {
                   // The block sizes include 0, 1 and a repeat of the maximum, all within the 512
                   // given to reset.
                   for (int n : { 512, 1, 100, 512, 0, 37 })
                       model->process (in.data(), out.data(), n);
               }),
               0u);
}

// Each case name becomes the test name, so names in cases.txt must use only characters gtest
// allows in names.
INSTANTIATE_TEST_SUITE_P (Cases, ModelsReference, ::testing::ValuesIn (referenceCases()),
                          [] (const ::testing::TestParamInfo<std::string>& param) { return param.param; });
// Only the convnet_ cases run the warm-up test, which requires a ConvNet and reads the
// receptive_field and output_warm keys.
INSTANTIATE_TEST_SUITE_P (Cases, ConvNetReference, ::testing::ValuesIn (referenceCases ("convnet_")),
                          [] (const ::testing::TestParamInfo<std::string>& param) { return param.param; });
} // namespace
