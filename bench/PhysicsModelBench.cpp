#include "Summary.h"

#include "dsp/PhysicsModel.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
// One second of noise through one channel of the physics model, EQ-in configuration, in host
// blocks of 512: the time per iteration is the model's cost per second of audio per channel.
void physicsModelSecond (benchmark::State& state, double rate)
{
    velmora::PhysicsModel model;
    model.prepare (rate, 512, 1, false);
    const auto samples = size_t (rate);
    std::vector<float> input (samples), buffer (samples);
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> d (-0.25f, 0.25f);
    for (auto& x : input)
        x = d (rng);
    for (auto _ : state)
    {
        buffer = input;
        for (size_t start = 0; start < samples; start += 512)
            model.processChannel (0, 1, buffer.data() + start, int (std::min<size_t> (512, samples - start)));
        benchmark::DoNotOptimize (buffer.data());
    }
}

BENCHMARK_CAPTURE (physicsModelSecond, 48k, 48000.0)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (physicsModelSecond, 44k1, 44100.0)->Unit (benchmark::kMillisecond);

const velmora::bench::SummaryLine physicsLines { [] {
    velmora::bench::addTime ("physics_seconds_per_audio_second_per_channel_48000", "physicsModelSecond/48k");
    velmora::bench::addTime ("physics_seconds_per_audio_second_per_channel_44100", "physicsModelSecond/44k1");
    velmora::bench::addRatio ("physics_44100_vs_48000", "physicsModelSecond/44k1", "physicsModelSecond/48k");
} };
} // namespace
