/*
 * Compares the WaveNet with stored reference cases, each holding a model document, its receptive
 * field, an input signal and the expected output. The case list is read from a text file of names
 * when the tests are registered, and each name becomes one parameterized test. Every case must
 * load as a plain WaveNet and report the stored receptive field as its warm-up. It must then match
 * the reference at every block size and random split, and also in one oversized in-place call that
 * may not allocate.
 */
#include "engine/NamTestSupport.h"
#include "nam/ModelLoader.h"
#include "nam/WaveNet.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <random>
#include <string>

namespace
{
using velmora::test::processInBlocks;
using velmora::test::Signal;

std::vector<std::string> waveNetReferenceCases()
{
    // Names are separated by whitespace; if the file cannot be opened, the list is empty and no
    // cases run.
    std::ifstream list (std::string (VELMORA_WAVENET_REFERENCE_DIR) + "/cases.txt");
    std::vector<std::string> names;
    for (std::string name; list >> name;)
        names.push_back (name);
    return names;
}

struct WaveNetCase
{
    nlohmann::json document;
    // Stored warm-up length, compared with warmUpSampleCount.
    int receptiveField = 0;
    Signal input, output;
};

WaveNetCase loadWaveNetCase (const std::string& name)
{
    std::ifstream file (std::string (VELMORA_WAVENET_REFERENCE_DIR) + "/" + name + ".json");
    const auto data = nlohmann::json::parse (file);
    // json::at throws on a missing member, so an incomplete case fails instead of reading
    // defaults.
    return { data.at ("model"), data.at ("receptive_field").get<int>(), data.at ("input").get<Signal>(),
             data.at ("output").get<Signal>() };
}

// Within 1e-5 of the reference channel's peak.
void expectWaveNetMatches (const Signal& actual, const Signal& expected, const std::string& what)
{
    ASSERT_EQ (actual.size(), expected.size()) << what;
    for (size_t c = 0; c < expected.size(); ++c)
    {
        double peak = 0.0;
        for (double v : expected[c])
            peak = std::max (peak, std::abs (v));
        // A reference peak of 1e-3 or less is refused outright rather than compared under a
        // near-zero tolerance; a peak of 0.5 allows 5e-6 per frame.
        ASSERT_GT (peak, 1e-3) << what << ": the reference signal is too small to compare";
        for (size_t t = 0; t < expected[c].size(); ++t)
            ASSERT_NEAR (actual[c][t], expected[c][t], 1e-5 * peak) << what << ", channel " << c << ", frame " << t;
    }
}

// Empty fixture; its parameter is a case name.
class WaveNetReference : public ::testing::TestWithParam<std::string>
{
};

TEST_P (WaveNetReference, MatchesTheFloat64ModelForEveryBlockSize)
{
    const auto ref = loadWaveNetCase (GetParam());
    std::unique_ptr<nam::DSP> model;
    nam::loadModelFromJson (model, ref.document);
    // The stored documents must build plain WaveNets, not another architecture.
    ASSERT_NE (dynamic_cast<nam::wavenet::WaveNet*> (model.get()), nullptr);
    EXPECT_EQ (model->warmUpSampleCount(), ref.receptiveField);

    for (int blockSize : { 1, 3, 64, 512 })
    {
        // Each block size starts from a reset, so every run begins from the same state.
        model->reset (48000.0, blockSize);
        expectWaveNetMatches (processInBlocks (*model, ref.input, blockSize), ref.output,
                              "block size " + std::to_string (blockSize));
    }

    // Chunk lengths from 1 to 97, drawn from a fixed seed so runs repeat; preparing for 97 keeps
    // every chunk within the prepared size.
    std::mt19937 rng (17);
    std::uniform_int_distribution<int> split (1, 97);
    model->reset (48000.0, 97);
    expectWaveNetMatches (processInBlocks (*model, ref.input, [&] { return split (rng); }), ref.output, "random splits");
}

TEST_P (WaveNetReference, SplitsABlockLongerThanThePreparedSizeInPlaceWithoutAllocating)
{
    const auto ref = loadWaveNetCase (GetParam());
    std::unique_ptr<nam::DSP> model;
    nam::loadModelFromJson (model, ref.document);
    model->reset (48000.0, 64);

    // One call for the whole signal, the output written over the input where the channels allow.
    Signal buffer = ref.input;
    // Extra channels are zero-filled to the signal length so that input and output can share
    // buffers, whichever side has more channels.
    buffer.resize ((size_t) std::max (model->getInChannels(), model->getOutChannels()),
                   std::vector<double> (ref.input.front().size(), 0.0));
    std::vector<double*> pointers;
    for (auto& channel : buffer)
        pointers.push_back (channel.data());
    // The model is prepared for 64 frames, so this single call for the whole signal must be split
    // inside process, with no allocation.
    EXPECT_EQ (velmora::test::allocationsDuring (
                   [&] { model->process (pointers.data(), pointers.data(), (int) buffer.front().size()); }),
               0u);
    // Only the output channels are compared.
    buffer.resize ((size_t) model->getOutChannels());
    expectWaveNetMatches (buffer, ref.output, "whole signal in place");
}

// Case names become test names, so gtest needs them made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (Cases, WaveNetReference, ::testing::ValuesIn (waveNetReferenceCases()),
                          [] (const auto& testCase) { return testCase.param; });
} // namespace
