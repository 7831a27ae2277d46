/*
 * Builds LSTM models with two hidden sizes and one small ConvNet, all from seeded random weights,
 * and times each through runModelBlocks at 48 kHz in blocks of 1, 64 and 512 samples. The summary
 * scales the time of one block up to seconds per second of audio.
 */
#include "ModelBlocks.h"
#include "Summary.h"

#include "nam/ModelLoader.h"
#include "nam/architectures/ConvNet.h"
#include "nam/architectures/Lstm.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double modelRate = 48000.0;

// A fixed seed gives every run the same weights, so results can be compared between runs.
std::vector<float> randomWeights (long long count, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-0.3f, 0.3f);
    std::vector<float> weights ((size_t) count);
    for (auto& w : weights)
        w = dist (rng);
    return weights;
}

std::unique_ptr<nam::DSP> makeLstm (int hidden)
{
    // The weight count is taken with the same leading arguments the constructor gets, so the two
    // sizes match.
    const auto weights = randomWeights (nam::lstm::LSTM::weightCount (1, 1, hidden, 1), 11);
    return std::make_unique<nam::lstm::LSTM> (1, 1, hidden, 1, 1, weights, modelRate);
}

// A small ConvNet: 8 channels, ten blocks with dilations up to 512, batch norm, tanh.
std::unique_ptr<nam::DSP> makeConvNet()
{
    nam::convnet::ConvNetConfig config;
    config.channels = 8;
    config.dilations = { 1, 2, 4, 8, 16, 32, 64, 128, 256, 512 };
    config.batchnorm = true;
    auto weights = randomWeights (nam::convnet::ConvNet::weightCount (config), 12);
    // Every weight is shifted into [0.5, 0.8], not only the variances.
    for (auto& w : weights)
        w = std::abs (w) + 0.5f; // positive variances
    std::unique_ptr<nam::DSP> model;
    config.create (model, std::move (weights), modelRate);
    return model;
}

// The temporary model lives until the end of the full expression, which is long enough for
// runModelBlocks to finish.
void BM_Lstm16 (benchmark::State& state) { velmora::bench::runModelBlocks (state, *makeLstm (16), modelRate); }
void BM_Lstm32 (benchmark::State& state) { velmora::bench::runModelBlocks (state, *makeLstm (32), modelRate); }
void BM_ConvNetSmall (benchmark::State& state) { velmora::bench::runModelBlocks (state, *makeConvNet(), modelRate); }
BENCHMARK (BM_Lstm16)->Arg (1)->Arg (64)->Arg (512);
BENCHMARK (BM_Lstm32)->Arg (1)->Arg (64)->Arg (512);
BENCHMARK (BM_ConvNetSmall)->Arg (1)->Arg (64)->Arg (512);

const velmora::bench::SummaryLine summary { [] {
    for (int block : { 1, 64, 512 })
    {
        const auto arg = "/" + std::to_string (block);
        const auto suffix = "_seconds_per_audio_second_block" + std::to_string (block);
        // `modelRate / block` is the number of blocks in one second of audio; at block 64 that is
        // 750, so a 10 µs block reports 0.0075.
        velmora::bench::addTime ("lstm_hidden16" + suffix, "BM_Lstm16" + arg, modelRate / block);
        velmora::bench::addTime ("lstm_hidden32" + suffix, "BM_Lstm32" + arg, modelRate / block);
        velmora::bench::addTime ("convnet_small" + suffix, "BM_ConvNetSmall" + arg, modelRate / block);
    }
} };
} // namespace
