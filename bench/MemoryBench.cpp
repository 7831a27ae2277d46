// Memory of the plug-in as a mixing engineer meets it: one stereo instance per track, each
// prepared and playing noise. The figures are the growth of the heap in use (and, for
// comparison, of the resident set) per further instance, the first instance's one-time cost
// beyond that, and how much faster a further instance prepares than the first.
#include "PluginBenchSupport.h"
#include "Summary.h"
#include "processor/VelmoraProcessor.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace
{
using velmora::bench::juceRuntime;
using velmora::bench::threadSeconds;

constexpr int furtherInstances = 32;
constexpr int blockSize = 512;
constexpr double mebibyte = 1024.0 * 1024.0;

// Bytes the allocator has handed out and not had back, small and mapped blocks alike.
double heapInUse()
{
    const auto info = mallinfo2();
    return (double) info.uordblks + (double) info.hblkhd;
}

double residentBytes()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (f);
    }
    return (double) resident * (double) sysconf (_SC_PAGESIZE);
}

struct Snapshot
{
    double heap = heapInUse();
    double resident = residentBytes();
};

// Creates and prepares one instance and plays a quarter second of noise through it, so that
// every buffer it will use has been touched; returns the instance and its prepare time.
std::unique_ptr<velmora::VelmoraProcessor> startInstance (double rate, juce::AudioBuffer<float>& audio,
                                                          std::mt19937& rng, double& prepareSeconds)
{
    auto processor = std::make_unique<velmora::VelmoraProcessor>();
    const double start = threadSeconds();
    processor->prepareToPlay (rate, blockSize);
    prepareSeconds = threadSeconds() - start;
    std::uniform_real_distribution<float> noise (-0.3f, 0.3f);
    juce::MidiBuffer midi;
    for (int b = 0; b < (int) (0.25 * rate) / blockSize; ++b)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                audio.setSample (c, i, noise (rng));
        processor->processBlock (audio, midi);
    }
    return processor;
}

void processorMemory (benchmark::State& state)
{
    juceRuntime();
    const double rate = (double) state.range (0);
    juce::AudioBuffer<float> audio (2, blockSize);
    std::mt19937 rng (1);
    for (auto _ : state)
    {
        std::vector<std::unique_ptr<velmora::VelmoraProcessor>> instances;
        const Snapshot empty;
        double firstPrepare = 0.0;
        instances.push_back (startInstance (rate, audio, rng, firstPrepare));
        const Snapshot afterFirst;
        std::vector<double> furtherPrepare;
        for (int i = 0; i < furtherInstances; ++i)
        {
            double seconds = 0.0;
            instances.push_back (startInstance (rate, audio, rng, seconds));
            furtherPrepare.push_back (seconds);
        }
        const Snapshot afterAll;

        const double perInstance = (afterAll.heap - afterFirst.heap) / furtherInstances;
        std::nth_element (furtherPrepare.begin(), furtherPrepare.begin() + furtherInstances / 2, furtherPrepare.end());
        state.counters["per_instance_mib"] = perInstance / mebibyte;
        state.counters["per_instance_resident_mib"] = (afterAll.resident - afterFirst.resident) / furtherInstances / mebibyte;
        state.counters["first_instance_extra_mib"] = (afterFirst.heap - empty.heap - perInstance) / mebibyte;
        state.counters["first_prepare_ms"] = 1e3 * firstPrepare;
        state.counters["further_prepare_ms"] = 1e3 * furtherPrepare[furtherInstances / 2];
        state.counters["first_vs_further_prepare"] = firstPrepare / furtherPrepare[furtherInstances / 2];
    }
}

BENCHMARK (processorMemory)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond)->Iterations (1);

const velmora::bench::SummaryLine summary { [] {
    using namespace velmora::bench;
    for (const char* rate : { "48000", "96000" })
    {
        const std::string bench = std::string ("processorMemory/") + rate + "/iterations:1";
        const std::string suffix = rate[0] == '4' ? "" : "_96000";
        addCounter ("memory_per_stereo_instance_mib" + suffix, bench, "per_instance_mib");
        addCounter ("memory_per_stereo_instance_resident_mib" + suffix, bench, "per_instance_resident_mib");
        addCounter ("memory_first_instance_one_time_mib" + suffix, bench, "first_instance_extra_mib");
        addCounter ("prepare_first_instance_ms" + suffix, bench, "first_prepare_ms");
        addCounter ("prepare_further_instance_ms" + suffix, bench, "further_prepare_ms");
        addCounter ("prepare_first_vs_further_instance" + suffix, bench, "first_vs_further_prepare");
    }
} };
} // namespace
