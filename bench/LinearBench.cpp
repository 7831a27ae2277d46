// Cost per sample of the "Linear" model at 1000, 48000 and 240000 taps: the direct path against
// the partitioned FFT path with the project's FFT and with Eigen's, in host blocks of 64 and 512.
#include "Summary.h"

#include "nam/ModelLoader.h"
#include "nam/architectures/Linear.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using nam::linear::LinearTransform;

constexpr int samplesPerIteration = 8192;
constexpr double sampleRate = 48000.0;
constexpr int lengths[] = { 1000, 48000, 240000 };
constexpr int blocks[] = { 64, 512 };

struct Path
{
    // Used in the run name and the summary key.
    const char* name;
    // Goes into the model document's "implementation" config field.
    const char* implementation;
    // Applied with setTransform after loading.
    LinearTransform transform;
};
constexpr Path paths[] = { { "direct", "direct", LinearTransform::VelmoraFft },
                           { "fft_velmora", "fft", LinearTransform::VelmoraFft },
                           { "fft_eigen", "fft", LinearTransform::EigenFft } };

std::vector<float> decayingNoise (int taps)
{
    // Fixed seed, so each length gets the same taps for every path and block.
    std::mt19937 rng (5);
    std::normal_distribution<float> dist (0.0f, 1.0f);
    std::vector<float> h ((size_t) taps);
    for (int i = 0; i < taps; ++i)
        h[(size_t) i] = dist (rng) * std::exp (-6.0f * (float) i / (float) taps) / 64.0f;
    return h;
}

std::unique_ptr<nam::Linear> makeModel (int taps, const Path& path, int block)
{
    // clang-format off
    const nlohmann::json document = { { "version", "0.5.4" }, { "architecture", "Linear" }, { "sample_rate", sampleRate },
                                      { "config", { { "receptive_field", taps }, { "bias", false },
                                                    { "implementation", path.implementation } } },
                                      { "weights", decayingNoise (taps) } };
    // clang-format on
    std::unique_ptr<nam::DSP> model;
    nam::loadModelFromJson (model, document);
    // The loader hands back the base type; the cast gives access to setTransform.
    std::unique_ptr<nam::Linear> linear (dynamic_cast<nam::Linear*> (model.release()));
    linear->setTransform (path.transform);
    // Sized for the host block before any processing.
    linear->reset (sampleRate, block);
    return linear;
}

std::string benchName (int taps, const Path& path, int block)
{
    // For example "linear48000/fft_velmora/block512"; the summary rebuilds the same names.
    return "linear" + std::to_string (taps) + "/" + path.name + "/block" + std::to_string (block);
}

void run (benchmark::State& state, int taps, const Path& path, int block)
{
    auto model = makeModel (taps, path, block);
    std::mt19937 rng (4);
    std::uniform_real_distribution<double> dist (-0.5, 0.5);
    std::vector<double> input (samplesPerIteration), output (samplesPerIteration);
    for (auto& s : input)
        s = dist (rng);
    for (auto _ : state)
    {
        // Both block sizes divide 8192 (128 blocks of 64, 16 of 512), so every call gets a full
        // block.
        for (int start = 0; start < samplesPerIteration; start += block)
        {
            // Single-channel arrays of channel pointers, as process expects.
            double* in[] = { input.data() + start };
            double* out[] = { output.data() + start };
            model->process (in, out, block);
        }
        benchmark::DoNotOptimize (output.data());
    }
    state.SetItemsProcessed (state.iterations() * samplesPerIteration);
}

// Registers 3 lengths × 3 paths × 2 blocks = 18 runs, with names built at run time rather than
// through the macro. The lambda refers to path by reference; it points into the namespace-scope
// paths array.
const bool registered = [] {
    for (const int taps : lengths)
        for (const auto& path : paths)
            for (const int block : blocks)
                benchmark::RegisterBenchmark (benchName (taps, path, block).c_str(),
                                              [taps, &path, block] (benchmark::State& state) { run (state, taps, path, block); })
                    ->Unit (benchmark::kMillisecond);
    return true;
}();

velmora::bench::SummaryLine summary { [] {
    using namespace velmora::bench;
    for (const int taps : lengths)
        for (const int block : blocks)
        {
            const auto key = [taps, block] (const char* what) {
                return "linear_" + std::to_string (taps) + "_" + what + "_block" + std::to_string (block);
            };
            for (const auto& path : paths)
                addTime (key (path.name) + "_ns_per_sample", benchName (taps, path, block), 1e9 / samplesPerIteration);
            // Direct over velmora FFT, so above 1 means the FFT path is faster.
            addRatio (key ("direct_vs_fft_velmora"), benchName (taps, paths[0], block), benchName (taps, paths[1], block));
            addRatio (key ("fft_eigen_vs_fft_velmora"), benchName (taps, paths[2], block), benchName (taps, paths[1], block));
            // Share of one core taken by a mono 48 kHz stream, in percent.
            addTime (key ("fft_velmora_core_percent_48k_mono"), benchName (taps, paths[1], block), 100.0 * sampleRate / samplesPerIteration);
            addTime (key ("fft_eigen_core_percent_48k_mono"), benchName (taps, paths[2], block), 100.0 * sampleRate / samplesPerIteration);
        }
} };
} // namespace
