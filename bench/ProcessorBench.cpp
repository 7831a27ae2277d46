// Whole-plug-in cost: CPU seconds per second of stereo audio, static and with a band change
// every 50 ms, and the worst block against its real-time budget.
#include "Summary.h"
#include "processor/Settings.h"
#include "processor/VelmoraProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

namespace
{
// Kept for the whole run and never torn down: JUCE's singletons would otherwise be
// destroyed in an arbitrary order at exit.
void juceRuntime()
{
    static auto* runtime = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (runtime);
}

void processorSecond (benchmark::State& state)
{
    juceRuntime();
    const double rate = (double) state.range (0);
    const int block = (int) state.range (1);
    const bool changing = state.range (2) != 0;

    velmora::VelmoraProcessor processor;
    processor.prepareToPlay (rate, block);
    juce::AudioBuffer<float> audio (2, block);
    juce::MidiBuffer midi;
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> noise (-0.3f, 0.3f);
    auto* gain = processor.parameters.getParameter ("band2Gain");

    const int blocksPerSecond = (int) (rate / block);
    const int blocksPer50ms = std::max (1, (int) (0.05 * rate / block));
    const double budget = block / rate;
    double worst = 0.0;
    int counter = 0;

    for (auto _ : state)
    {
        for (int b = 0; b < blocksPerSecond; ++b)
        {
            state.PauseTiming();
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    audio.setSample (c, i, noise (rng));
            if (changing && ++counter % blocksPer50ms == 0)
                gain->setValueNotifyingHost (gain->getValue() > 0.5f ? 0.2f : 0.8f);
            state.ResumeTiming();

            const auto start = std::chrono::steady_clock::now();
            processor.processBlock (audio, midi);
            const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            worst = std::max (worst, seconds);
        }
    }
    state.counters["worst_block_over_budget"] = worst / budget;
}

BENCHMARK (processorSecond)
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { 64, 512 }, { 0, 1 } })
    ->Unit (benchmark::kMillisecond)
    ->Iterations (3);

// One second of stereo noise at 48 kHz in blocks of 512 with the hybrid stage off (0) or on (1).
void processorHybridSecond (benchmark::State& state)
{
    juceRuntime();
    auto& hybrid = velmora::namHybridEnabled();
    const bool hybridBefore = hybrid.load();
    hybrid = state.range (0) != 0;

    velmora::VelmoraProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> noise (-0.3f, 0.3f);
    for (auto _ : state)
    {
        for (int b = 0; b < 48000 / 512; ++b)
        {
            state.PauseTiming();
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    audio.setSample (c, i, noise (rng));
            state.ResumeTiming();
            processor.processBlock (audio, midi);
        }
    }
    hybrid = hybridBefore;
}

BENCHMARK (processorHybridSecond)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (3);

const velmora::bench::SummaryLine summary { [] {
    using namespace velmora::bench;
    for (const char* rate : { "44100", "48000", "96000" })
        for (const char* block : { "64", "512" })
            for (const char* changing : { "0", "1" })
            {
                const std::string bench = std::string ("processorSecond/") + rate + "/" + block + "/" + changing + "/iterations:3";
                const std::string name = std::string ("plugin_stereo_") + rate + "_" + block + (changing[0] == '1' ? "_changing" : "_static");
                addTime (name + "_cpu_fraction", bench);
                addCounter (name + "_worst_block_over_budget", bench, "worst_block_over_budget");
            }
    addTime ("plugin_stereo_48000_512_hybrid_off_cpu_fraction", "processorHybridSecond/0/iterations:3");
    addTime ("plugin_stereo_48000_512_hybrid_on_cpu_fraction", "processorHybridSecond/1/iterations:3");
    addRatio ("plugin_stereo_48000_512_hybrid_on_vs_off", "processorHybridSecond/1/iterations:3",
              "processorHybridSecond/0/iterations:3");
} };
} // namespace
