// Cost per sample of the partitioned convolver with a 16384-tap kernel at 48 kHz, against
// JUCE's zero-latency convolution and a direct convolution, plus the worst single sample (the
// call that runs a stage-B block) against the 48 kHz per-sample budget.
#include "Summary.h"

#include "dsp/PartitionedConvolver.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#if VELMORA_BENCH_WITH_JUCE
 #include <juce_dsp/juce_dsp.h>
 #include <thread>
#endif

namespace
{
constexpr int kernelLength = 16384;
constexpr int samplesPerIteration = 8192;
constexpr double sampleRate = 48000.0;
// Microseconds available per sample at 48 kHz: 1e6 / 48000 ≈ 20.83.
constexpr double budgetMicroseconds = 1e6 / sampleRate;

std::vector<float> noise (size_t n, unsigned seed, float scale)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-scale, scale);
    std::vector<float> v (n);
    for (auto& s : v)
        s = dist (rng);
    return v;
}

const std::vector<float>& kernel()
{
    // Built once on first call, so every benchmark convolves with the same taps.
    static const auto taps = [] {
        auto h = noise (kernelLength, 3, 1.0f);
        for (int i = 0; i < kernelLength; ++i)
            h[(size_t) i] *= std::exp (-6.0f * (float) i / kernelLength) / 64.0f;
        return h;
    }();
    return taps;
}

const std::vector<float>& signal()
{
    // Fixed seed 4, so every benchmark feeds the same 8192 samples.
    static const auto x = noise (samplesPerIteration, 4, 0.5f);
    return x;
}

velmora::PartitionedConvolver makeConvolver()
{
    velmora::PartitionedConvolver convolver;
    convolver.prepare (1, &kernelLength, 1);
    convolver.setKernel (0, 0, kernel().data(), kernelLength);
    convolver.setKernelActive (0, true);
    return convolver;
}

void partitioned (benchmark::State& state)
{
    auto convolver = makeConvolver();
    const auto& x = signal();
    float sum = 0.0f;
    for (auto _ : state)
    {
        // Summing the first output keeps each call's result in use, so the work cannot be dropped.
        for (float s : x)
            sum += convolver.processSample (&s)[0];
        benchmark::DoNotOptimize (sum);
    }
    // Lets the report show samples per second.
    state.SetItemsProcessed (state.iterations() * samplesPerIteration);
}

// One output per sample from a doubled history, so the newest kernelLength samples are contiguous.
void direct (benchmark::State& state)
{
    const auto& h = kernel();
    // Reversed so the loop below can pair reversed[t] with a window laid out oldest first; t =
    // kernelLength - 1 then pairs h[0] with the newest sample.
    std::vector<float> reversed (h.rbegin(), h.rend());
    std::vector<float> history (2 * kernelLength, 0.0f);
    const auto& x = signal();
    int position = 0;
    float sum = 0.0f;
    for (auto _ : state)
    {
        for (float s : x)
        {
            history[(size_t) position] = s;
            // Each sample is written twice, kernelLength apart, so the window starting at position
            // never wraps.
            history[(size_t) position + kernelLength] = s;
            position = (position + 1) % kernelLength;
            // After the write at p, position is p + 1 and the window history[p + 1 .. p +
            // kernelLength] ends on the sample just written.
            const float* newest = history.data() + position;
            float acc = 0.0f;
            for (int t = 0; t < kernelLength; ++t)
                acc += reversed[(size_t) t] * newest[t];
            sum += acc;
        }
        benchmark::DoNotOptimize (sum);
    }
    state.SetItemsProcessed (state.iterations() * samplesPerIteration);
}

// Times every call; the calls that complete a stage-B block are the spikes.
void spike (benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    auto convolver = makeConvolver();
    const auto& x = signal();
    std::vector<double> spikes, others;
    // Counts calls across all iterations, so every 1024th call overall is filed as a spike; 200
    // iterations of 8192 give 1,638,400 calls and 1600 spikes.
    uint64_t n = 0;
    float sum = 0.0f;
    for (auto _ : state)
        for (float s : x)
        {
            const auto start = Clock::now();
            sum += convolver.processSample (&s)[0];
            // The measured time includes the two clock reads.
            const double us = std::chrono::duration<double, std::micro> (Clock::now() - start).count();
            (++n % 1024 == 0 ? spikes : others).push_back (us);
        }
    benchmark::DoNotOptimize (sum);

    auto median = [] (std::vector<double> v) {
        // Works on a copy; for an even count it takes the upper middle, index 2 of 4.
        std::nth_element (v.begin(), v.begin() + (long) v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    // With no spikes recorded, no counters are set and the summary lines print n/a.
    if (spikes.empty())
        return;
    const double spikeMedian = median (spikes);
    state.counters["spike_median_us"] = spikeMedian;
    state.counters["spike_max_us"] = *std::max_element (spikes.begin(), spikes.end());
    state.counters["other_median_us"] = median (others);
    // Above 1 means the typical spike exceeds one sample's time at 48 kHz; 10.4 µs gives 10.4 /
    // 20.83 ≈ 0.5.
    state.counters["spike_vs_budget"] = spikeMedian / budgetMicroseconds;
}

BENCHMARK (partitioned)->Name ("convolver16384/partitioned")->Unit (benchmark::kMillisecond);
BENCHMARK (direct)->Name ("convolver16384/direct")->Unit (benchmark::kMillisecond);
// A fixed iteration count adds "/iterations:200" to the run name, which the summary looks up.
BENCHMARK (spike)->Name ("convolver16384/per_sample_timing")->Unit (benchmark::kMillisecond)->Iterations (200);

#if VELMORA_BENCH_WITH_JUCE
// JUCE's convolution in its default, zero-latency configuration, fed in host blocks.
class JuceZeroLatency
{
public:
    explicit JuceZeroLatency (int block) : blockSize (block), buffer (1, block)
    {
        // Sample rate, maximum block size and one channel.
        convolution.prepare ({ sampleRate, (juce::uint32) blockSize, 1 });
        juce::AudioBuffer<float> ir (1, kernelLength);
        ir.copyFrom (0, 0, kernel().data(), kernelLength);
        // No stereo, trimming or normalising, so JUCE convolves the same taps as the partitioned
        // convolver.
        convolution.loadImpulseResponse (std::move (ir), sampleRate, juce::dsp::Convolution::Stereo::no,
                                         juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
        // The impulse response is built on a background thread and swapped in while processing.
        for (int tries = 0; convolution.getCurrentIRSize() != kernelLength && tries < 5000; ++tries)
        {
            buffer.clear();
            processBlock();
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        // One second of blocks: 750 at 64 and 93 at 512, since the integer division drops the
        // 0.75.
        for (int i = 0; i < (int) sampleRate / blockSize; ++i) // let the load crossfade finish
            processBlock();
    }

    bool loaded() const { return convolution.getCurrentIRSize() == kernelLength; }

    void process (const std::vector<float>& x)
    {
        // Only whole blocks are processed; 8192 divides by both 64 and 512, so no samples are left
        // over.
        for (size_t start = 0; start + (size_t) blockSize <= x.size(); start += (size_t) blockSize)
        {
            buffer.copyFrom (0, 0, x.data() + start, blockSize);
            processBlock();
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

private:
    void processBlock()
    {
        juce::dsp::AudioBlock<float> block (buffer);
        convolution.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

    int blockSize;
    juce::AudioBuffer<float> buffer;
    juce::dsp::Convolution convolution;
};

void juceZeroLatency (benchmark::State& state)
{
    // The argument is the host block size, 64 or 512.
    JuceZeroLatency juce ((int) state.range (0));
    if (! juce.loaded())
    {
        // The reporter drops errored runs, so summary lines for this run print n/a.
        state.SkipWithError ("impulse response not loaded");
        return;
    }
    for (auto _ : state)
        juce.process (signal());
    state.SetItemsProcessed (state.iterations() * samplesPerIteration);
}

BENCHMARK (juceZeroLatency)->Name ("convolver16384/juce_zero_latency")->Arg (64)->Arg (512)->Unit (benchmark::kMillisecond);

// The ratios: each convolver in turn on the same 8192 samples, keeping each one's fastest
// pass, so all see the same machine load and interrupted passes drop out.
void interleaved (benchmark::State& state)
{
    auto convolver = makeConvolver();
    JuceZeroLatency juce64 (64), juce512 (512);
    if (! juce64.loaded() || ! juce512.loaded())
    {
        state.SkipWithError ("impulse response not loaded");
        return;
    }
    const auto& x = signal();
    auto secondsPerSample = [&x] (auto&& run) {
        const auto start = std::chrono::steady_clock::now();
        run();
        // Seconds per sample for one pass over the 8192 samples.
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count() / (double) x.size();
    };
    float sum = 0.0f;
    // Start far above any real time so the first pass sets each minimum.
    double ours = 1e30, block64 = 1e30, block512 = 1e30;
    for (auto _ : state)
    {
        ours = std::min (ours, secondsPerSample ([&] {
                             for (float s : x)
                                 sum += convolver.processSample (&s)[0];
                         }));
        block64 = std::min (block64, secondsPerSample ([&] { juce64.process (x); }));
        block512 = std::min (block512, secondsPerSample ([&] { juce512.process (x); }));
    }
    benchmark::DoNotOptimize (sum);
    state.counters["ours_us_per_sample"] = ours * 1e6;
    state.counters["juce64_us_per_sample"] = block64 * 1e6;
    state.counters["juce512_us_per_sample"] = block512 * 1e6;
    // Ours over JUCE, so below 1 means the partitioned convolver is faster.
    state.counters["vs_juce_block64"] = ours / block64;
    state.counters["vs_juce_block512"] = ours / block512;
}

// The fixed count puts "/iterations:100" in the run name the summary reads.
BENCHMARK (interleaved)->Name ("convolver16384_interleaved")->Iterations (100)->Unit (benchmark::kMillisecond);
#endif

const velmora::bench::SummaryLine convolverSummary { [] {
    using namespace velmora::bench;
    // Without JUCE this run does not exist, and these counter lines print n/a.
    addCounter ("convolver_16384_vs_juce_zero_latency_block512", "convolver16384_interleaved/iterations:100", "vs_juce_block512");
    addCounter ("convolver_16384_vs_juce_zero_latency_block64", "convolver16384_interleaved/iterations:100", "vs_juce_block64");
    // Seconds per 8192-sample iteration times 1e6 / 8192 gives microseconds per sample.
    addTime ("convolver_16384_us_per_sample", "convolver16384/partitioned", 1e6 / samplesPerIteration);
    addRatio ("convolver_16384_vs_direct", "convolver16384/partitioned", "convolver16384/direct");
    addCounter ("convolver_16384_stage_b_spike_us", "convolver16384/per_sample_timing/iterations:200", "spike_median_us");
    addCounter ("convolver_16384_stage_b_spike_max_us", "convolver16384/per_sample_timing/iterations:200", "spike_max_us");
    addCounter ("convolver_16384_stage_b_spike_vs_48k_budget", "convolver16384/per_sample_timing/iterations:200", "spike_vs_budget");
} };
} // namespace
