#include "ModelBlocks.h"
#include "Summary.h"

#include "dsp/PhysicsModel.h"
#include "nam/A2ShapeMatcher.h"
#include "nam/EmbeddedModel.h"
#include "nam/ModelLoader.h"

#include "VelmoraResources.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double modelRate = 48000.0;

std::vector<float> embeddedWeights()
{
    std::vector<float> w (velmora::resources::embeddedModelWeightsSize / sizeof (float));
    std::memcpy (w.data(), velmora::resources::embeddedModelWeights, w.size() * sizeof (float));
    return w;
}

// The embedded header as stored is not the fast shape, so it loads through the general layers.
std::unique_ptr<nam::DSP> generalModel()
{
    auto document = nlohmann::json::parse (nam::embeddedModelHeader);
    document["weights"] = embeddedWeights();
    std::unique_ptr<nam::DSP> model;
    nam::loadModelFromJson (model, document);
    return model;
}

std::unique_ptr<nam::DSP> fastModel()
{
    nam::wavenet::a2_fast::A2FastConfig config (8);
    std::unique_ptr<nam::DSP> model;
    config.create (model, embeddedWeights(), modelRate);
    return model;
}

void BM_A2Fast (benchmark::State& state) { velmora::bench::runModelBlocks (state, *fastModel(), modelRate); }
void BM_A2General (benchmark::State& state) { velmora::bench::runModelBlocks (state, *generalModel(), modelRate); }
BENCHMARK (BM_A2Fast)->Arg (1)->Arg (4)->Arg (64)->Arg (512);
BENCHMARK (BM_A2General)->Arg (1)->Arg (4)->Arg (64)->Arg (512);

// One second of stereo noise through the physics model at 48 kHz in blocks of 512, EQ-in
// configuration, with the hybrid stage on or off.
void physicsStereoSecond (benchmark::State& state, bool hybrid)
{
    velmora::PhysicsModel model;
    model.prepare (modelRate, 512, 2, hybrid);
    const auto samples = size_t (modelRate);
    std::vector<float> input (samples), left (samples), right (samples);
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> d (-0.25f, 0.25f);
    for (auto& x : input)
        x = d (rng);
    for (auto _ : state)
    {
        left = input;
        right = input;
        for (size_t start = 0; start < samples; start += 512)
        {
            const int n = int (std::min<size_t> (512, samples - start));
            model.processChannel (0, 1, left.data() + start, n);
            model.processChannel (1, 1, right.data() + start, n);
        }
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }
}
BENCHMARK_CAPTURE (physicsStereoSecond, hybridOff, false)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (physicsStereoSecond, hybridOn, true)->Unit (benchmark::kMillisecond);

const velmora::bench::SummaryLine a2Lines { [] {
    for (int block : { 1, 4, 64, 512 })
    {
        const auto arg = "/" + std::to_string (block);
        const auto suffix = "_block" + std::to_string (block);
        velmora::bench::addTime ("a2_fast_seconds_per_audio_second" + suffix, "BM_A2Fast" + arg, modelRate / block);
        velmora::bench::addTime ("a2_general_seconds_per_audio_second" + suffix, "BM_A2General" + arg, modelRate / block);
        velmora::bench::addRatio ("a2_fast_speedup_vs_general" + suffix, "BM_A2General" + arg, "BM_A2Fast" + arg);
    }
    velmora::bench::addTime ("physics_stereo_seconds_per_audio_second_48000_hybrid_off", "physicsStereoSecond/hybridOff");
    velmora::bench::addTime ("physics_stereo_seconds_per_audio_second_48000_hybrid_on", "physicsStereoSecond/hybridOn");
    velmora::bench::addRatio ("physics_stereo_hybrid_on_vs_off", "physicsStereoSecond/hybridOn", "physicsStereoSecond/hybridOff");
} };
} // namespace
