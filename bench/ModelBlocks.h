#pragma once

#include "nam/Dsp.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace velmora::bench
{
// One iteration is one block of state.range (0) frames of mono noise through a model reset at
// `rate`; summaries scale it to one second of audio.
inline void runModelBlocks (benchmark::State& state, nam::DSP& model, double rate)
{
    const int block = int (state.range (0));
    model.reset (rate, block);
    std::mt19937 rng (7);
    std::uniform_real_distribution<double> dist (-0.5, 0.5);
    std::vector<double> input (static_cast<size_t> (block)), output (static_cast<size_t> (block));
    for (auto& v : input)
        v = dist (rng);
    double* in[] = { input.data() };
    double* out[] = { output.data() };
    for (auto _ : state)
    {
        model.process (in, out, block);
        benchmark::DoNotOptimize (output.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * block);
}
} // namespace velmora::bench
