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
    velmora::bench::addTime ("physics model seconds per audio second per channel at 48 kHz", "physicsModelSecond/48k");
    velmora::bench::addTime ("physics model seconds per audio second per channel at 44.1 kHz", "physicsModelSecond/44k1");
    velmora::bench::addRatio ("physics model cost 44.1 kHz over 48 kHz", "physicsModelSecond/44k1", "physicsModelSecond/48k");
} };
} // namespace
