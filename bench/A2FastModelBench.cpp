/*
 * Times the embedded model two ways: loaded through the general layers from its JSON header plus
 * weights, and built by the fast A2 config. Both run through runModelBlocks at blocks of 1, 4, 64
 * and 512. The fast model is also run under forced kernel levels, set by a KernelLevel guard that
 * must exist before the model is built. It also times one stereo second through PhysicsModel with
 * the hybrid stage off and on. The summary lambda then registers the lines that turn these run
 * times into seconds per audio second and speedup ratios.
 */
#include "ModelBlocks.h"
#include "Summary.h"

#include "dsp/PhysicsModel.h"
#include "nam/A2FastKernels.h"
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
    // The float count is the resource's byte size divided by sizeof (float), so any trailing bytes
    // short of a whole float are dropped.
    std::vector<float> w (velmora::resources::embeddedModelWeightsSize / sizeof (float));
    // Copies bytes instead of reading the resource through a float pointer, so the resource's
    // alignment does not matter.
    std::memcpy (w.data(), velmora::resources::embeddedModelWeights, w.size() * sizeof (float));
    return w;
}

// The embedded header as stored is not the fast shape, so it loads through the general layers.
std::unique_ptr<nam::DSP> generalModel()
{
    auto document = nlohmann::json::parse (nam::embeddedModelHeader);
    // The weights travel in the document's "weights" field beside the parsed header, so both
    // models get the same weights from one copy routine.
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

using nam::wavenet::a2_fast::VectorKernel;

// The fast model's kernel for one benchmark, lowered from the processor's best; a model picks its
// layout when it is sized, so this comes before the reset.
class KernelLevel
{
public:
    // The current kernel is read in the initializer, before the constructor body replaces it, so
    // the destructor can put it back.
    explicit KernelLevel (VectorKernel kernel) : saved (nam::wavenet::a2_fast::vectorKernel())
    {
        nam::wavenet::a2_fast::setVectorKernel (kernel);
    }
    ~KernelLevel() { nam::wavenet::a2_fast::setVectorKernel (saved); }
    // Copying is deleted so the saved kernel is restored exactly once.
    KernelLevel (const KernelLevel&) = delete;
    KernelLevel& operator= (const KernelLevel&) = delete;

private:
    VectorKernel saved;
};

// The best kernel, then AVX2 and the portable code (SSE2 on x86-64) forced.
struct KernelForm
{
    std::string benchmark; // the capture's name
    std::string suffix;    // of the figures
};
// The benchmark strings must match the BENCHMARK_CAPTURE names below, because the summary builds
// run names like "BM_A2Fast/avx2/64" from them.
const KernelForm kernelForms[] = { { "best", "" }, { "avx2", "_avx2" }, { "sse2", "_sse2" } };

void BM_A2Fast (benchmark::State& state, VectorKernel kernel)
{
    // The guard lives until runModelBlocks returns, so the model is made and timed under the
    // forced kernel and the old kernel returns afterwards.
    const KernelLevel level (kernel);
    velmora::bench::runModelBlocks (state, *fastModel(), modelRate);
}
void BM_A2General (benchmark::State& state) { velmora::bench::runModelBlocks (state, *generalModel(), modelRate); }
// The summary scales each run's time by modelRate divided by this argument; at 64 that is 48000 /
// 64 = 750, the number of blocks in one audio second.
BENCHMARK_CAPTURE (BM_A2Fast, best, VectorKernel::avx512)->Arg (1)->Arg (4)->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (BM_A2Fast, avx2, VectorKernel::avx2)->Arg (1)->Arg (4)->Arg (64)->Arg (512);
BENCHMARK_CAPTURE (BM_A2Fast, sse2, VectorKernel::none)->Arg (1)->Arg (4)->Arg (64)->Arg (512);
BENCHMARK (BM_A2General)->Arg (1)->Arg (4)->Arg (64)->Arg (512);

// One second of stereo noise through the physics model at 48 kHz in blocks of 512, EQ-in
// configuration, with the hybrid stage on or off.
void physicsStereoSecond (benchmark::State& state, bool hybrid, VectorKernel kernel)
{
    const KernelLevel level (kernel);
    velmora::PhysicsModel model;
    model.prepare (modelRate, 512, 2, hybrid);
    // 48000 samples, which 512 does not divide: 93 full blocks and a last one of 48000 - 93 * 512
    // = 384.
    const auto samples = size_t (modelRate);
    std::vector<float> input (samples), left (samples), right (samples);
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> d (-0.25f, 0.25f);
    for (auto& x : input)
        x = d (rng);
    for (auto _ : state)
    {
        // The copies sit inside the timed loop, so every pass starts from the same noise rather
        // than from the previous pass's output.
        left = input;
        right = input;
        for (size_t start = 0; start < samples; start += 512)
        {
            // Clamps the last block; with 48000 samples it gives the 384-sample tail.
            const int n = int (std::min<size_t> (512, samples - start));
            model.processChannel (0, 1, left.data() + start, n);
            model.processChannel (1, 1, right.data() + start, n);
        }
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }
}
// Hybrid-off runs only at the best kernel; each hybrid-on form is compared with this single run.
BENCHMARK_CAPTURE (physicsStereoSecond, hybridOff, false, VectorKernel::avx512)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (physicsStereoSecond, hybridOn_best, true, VectorKernel::avx512)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (physicsStereoSecond, hybridOn_avx2, true, VectorKernel::avx2)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (physicsStereoSecond, hybridOn_sse2, true, VectorKernel::none)->Unit (benchmark::kMillisecond);

const velmora::bench::SummaryLine a2Lines { [] {
    for (int block : { 1, 4, 64, 512 })
    {
        const auto arg = "/" + std::to_string (block);
        const auto suffix = "_block" + std::to_string (block);
        for (const auto& form : kernelForms)
        {
            const auto fast = "BM_A2Fast/" + form.benchmark + arg;
            // One iteration handles one block, so multiplying by modelRate / block (12000 at block
            // 4) gives seconds per audio second.
            velmora::bench::addTime ("a2_fast_seconds_per_audio_second" + suffix + form.suffix, fast, modelRate / block);
            // General over fast, so a value above 1 means the fast model is quicker.
            velmora::bench::addRatio ("a2_fast_speedup_vs_general" + suffix + form.suffix, "BM_A2General" + arg, fast);
        }
        velmora::bench::addTime ("a2_general_seconds_per_audio_second" + suffix, "BM_A2General" + arg, modelRate / block);
        // What a processor without AVX-512 pays against the best kernel, in one run.
        velmora::bench::addRatio ("a2_fast_avx2_vs_best" + suffix, "BM_A2Fast/avx2" + arg, "BM_A2Fast/best" + arg);
    }
    // No scale is passed, since one iteration already processes one audio second.
    velmora::bench::addTime ("physics_stereo_seconds_per_audio_second_48000_hybrid_off", "physicsStereoSecond/hybridOff");
    for (const auto& form : kernelForms)
    {
        const auto on = "physicsStereoSecond/hybridOn_" + form.benchmark;
        velmora::bench::addTime ("physics_stereo_seconds_per_audio_second_48000_hybrid_on" + form.suffix, on);
        velmora::bench::addRatio ("physics_stereo_hybrid_on_vs_off" + form.suffix, on, "physicsStereoSecond/hybridOff");
    }
} };
} // namespace
