/*
 * Benchmarks a WaveNet built from the embedded header through the general nam loader with seeded
 * random weights. runModelBlocks drives it at block sizes 1, 4, 64 and 512. Each size also gets
 * one summary line in seconds of compute per second of audio.
 */
#include "ModelBlocks.h"
#include "Summary.h"

#include "nam/WaveNet.h"
#include "nam/WaveNetConfig.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
// The embedded model's header as stored, which loads through the general WaveNet.
const char* const a2Header = R"({
    "layers": [{ "input_size": 1, "condition_size": 1, "channels": 8,
                 "kernel_sizes": [6,6,6,6,6,6,6,6,6,6,6,6,6,6,15,15,6,6,6,6,6,6,6],
                 "dilations": [1,3,7,17,41,101,239,1,3,7,17,41,101,239,1,13,1,3,7,17,41,101,239],
                 "activation": "LeakyReLU", "gated": false,
                 "head": { "out_channels": 1, "kernel_size": 16, "bias": true } }],
    "head": null, "head_scale": 0.01 })";
// Length of the random weight vector handed to config.create; it must match what the header's
// layers consume.
constexpr int a2WeightCount = 12146;
constexpr double modelRate = 48000.0;

std::unique_ptr<nam::DSP> makeA2GeneralModel()
{
    // A fixed seed, so every run benchmarks the same weights and runs stay comparable.
    std::mt19937 rng (2026);
    std::uniform_real_distribution<float> dist (-0.2f, 0.2f);
    std::vector<float> weights (a2WeightCount);
    for (auto& w : weights)
        w = dist (rng);
    // The header is parsed and the model built at the same rate as the benchmark's modelRate, so
    // the block-to-seconds scaling below holds.
    nam::wavenet::WaveNetConfig config (nlohmann::json::parse (a2Header), modelRate);
    std::unique_ptr<nam::DSP> model;
    config.create (model, std::move (weights), modelRate);
    return model;
}

void BM_WaveNetGeneralA2 (benchmark::State& state)
{
    velmora::bench::runModelBlocks (state, *makeA2GeneralModel(), modelRate);
}
BENCHMARK (BM_WaveNetGeneralA2)->Arg (1)->Arg (4)->Arg (64)->Arg (512);

const velmora::bench::SummaryLine summary { [] {
    // The scale modelRate / block turns seconds per iteration into seconds per audio second when
    // an iteration is one block. For block 64 the scale is 750, so 10 µs per iteration reports
    // 0.0075.
    for (int block : { 1, 4, 64, 512 })
        velmora::bench::addTime ("wavenet_general_a2_seconds_per_audio_second_block" + std::to_string (block),
                                 "BM_WaveNetGeneralA2/" + std::to_string (block), modelRate / block);
} };
} // namespace
