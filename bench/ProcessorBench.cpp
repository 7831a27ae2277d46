// Whole-plug-in cost: CPU seconds per second of stereo audio (the median of several seconds),
// static and with a band change every 50 ms, the worst block against its real-time budget, the
// hybrid stage on against off, and the plug-in against JUCE's convolution running FIRs as long
// as all our kernels together. Each processor figure is taken at the processor's best vector
// level and again with AVX2 and SSE2 forced, the levels most users' processors run.
#include "PluginBenchSupport.h"
#include "Summary.h"
#include "dsp/MeasuredEq.h"
#include "dsp/PhysicsSlotData.h"
#include "dsp/SimdLevel.h"
#include "nam/A2FastKernels.h"
#include "processor/Settings.h"
#include "processor/VelmoraProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <random>
#include <thread>
#include <vector>

namespace
{
using velmora::bench::juceRuntime;
using velmora::bench::threadSeconds;

// The vector levels measured: the benchmark argument, the figure's suffix.
enum class Level
{
    best,
    avx2,
    sse2
};

const char* levelSuffix (Level level)
{
    switch (level)
    {
        case Level::avx2: return "_avx2";
        case Level::sse2: return "_sse2";
        default: return "";
    }
}

// Holds the signal path and the fast model to one level while a benchmark prepares and plays.
class ScopedLevel
{
public:
    // A level the processor lacks ends the benchmark with an error: its figures are left out
    // rather than measured at a lower level.
    ScopedLevel (benchmark::State& state, int64_t argument) : level ((Level) argument)
    {
        if (! available())
            state.SkipWithError ("vector level not supported here");
        using nam::wavenet::a2_fast::VectorKernel;
        using velmora::SimdLevel;
        if (level == Level::avx2)
        {
            velmora::setSimdLevel (SimdLevel::avx2);
            nam::wavenet::a2_fast::setVectorKernel (VectorKernel::avx2);
        }
        else if (level == Level::sse2)
        {
            velmora::setSimdLevel (SimdLevel::sse2);
            nam::wavenet::a2_fast::setVectorKernel (VectorKernel::none);
        }
    }

    ~ScopedLevel()
    {
        velmora::setSimdLevel (savedSimd);
        nam::wavenet::a2_fast::setVectorKernel (savedKernel);
    }

    bool available() const
    {
        return level != Level::avx2 || velmora::cpuSimdLevel() == velmora::SimdLevel::avx2;
    }

    ScopedLevel (const ScopedLevel&) = delete;
    ScopedLevel& operator= (const ScopedLevel&) = delete;

private:
    Level level;
    velmora::SimdLevel savedSimd = velmora::simdLevel();
    nam::wavenet::a2_fast::VectorKernel savedKernel = nam::wavenet::a2_fast::vectorKernel();
};

double median (std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::nth_element (v.begin(), v.begin() + (long) v.size() / 2, v.end());
    return v[v.size() / 2];
}

// Stereo noise blocks, made before timing.
struct NoiseBlocks
{
    NoiseBlocks (int blockSize, int count) : block (blockSize)
    {
        std::mt19937 rng (1);
        std::uniform_real_distribution<float> noise (-0.3f, 0.3f);
        samples.resize (2 * (size_t) blockSize * (size_t) count);
        for (auto& s : samples)
            s = noise (rng);
    }

    void copyInto (juce::AudioBuffer<float>& audio, int index) const
    {
        const size_t blocks = samples.size() / (2 * (size_t) block);
        const float* from = samples.data() + 2 * (size_t) block * ((size_t) index % blocks);
        audio.copyFrom (0, 0, from, block);
        audio.copyFrom (1, 0, from + block, block);
    }

    int block;
    std::vector<float> samples;
};

// Plays `seconds` of stereo noise through a prepared processor and times every block; a band
// gain flips every 50 ms when `changing`.
struct SecondTimer
{
    SecondTimer (double rate, int block) : sampleRate (rate), blockSize (block), audio (2, block), noise (block, 64)
    {
        juceRuntime();
        processor.prepareToPlay (rate, block);
        gain = processor.parameters.getParameter ("band2Gain");
        // First touches of fresh buffers are not the steady cost.
        playSeconds (1.0, false, nullptr);
    }

    // Returns the processing time of each whole second; records the worst block's time.
    std::vector<double> playSeconds (double seconds, bool changing, double* worstBlock)
    {
        const int blocksPerSecond = std::max (1, (int) (sampleRate / blockSize));
        const int blocksPer50ms = std::max (1, (int) (0.05 * sampleRate / blockSize));
        const int totalBlocks = (int) (seconds * blocksPerSecond);
        std::vector<double> perSecond;
        double second = 0.0;
        for (int b = 0; b < totalBlocks; ++b)
        {
            noise.copyInto (audio, counter);
            if (changing && ++counter % blocksPer50ms == 0)
                gain->setValueNotifyingHost (gain->getValue() > 0.5f ? 0.2f : 0.8f);
            else if (! changing)
                ++counter;
            const double start = threadSeconds();
            processor.processBlock (audio, midi);
            const double elapsed = threadSeconds() - start;
            second += elapsed;
            if (worstBlock != nullptr)
                *worstBlock = std::max (*worstBlock, elapsed);
            if ((b + 1) % blocksPerSecond == 0)
            {
                // Scaled to exactly one second of audio.
                perSecond.push_back (second * sampleRate / (blocksPerSecond * (double) blockSize));
                second = 0.0;
            }
        }
        return perSecond;
    }

    double budget() const { return blockSize / sampleRate; }

    double sampleRate;
    int blockSize;
    velmora::VelmoraProcessor processor;
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
    NoiseBlocks noise;
    juce::RangedAudioParameter* gain = nullptr;
    int counter = 0;
};

constexpr int secondsPerRun = 5;

void processorSecond (benchmark::State& state)
{
    const bool changing = state.range (2) != 0;
    const ScopedLevel level (state, state.range (3));
    if (! level.available())
        return;
    SecondTimer timer ((double) state.range (0), (int) state.range (1));
    std::vector<double> seconds;
    double worst = 0.0;
    for (auto _ : state)
        for (double s : timer.playSeconds (1.0, changing, &worst))
            seconds.push_back (s);
    state.counters["median_cpu_fraction"] = median (seconds);
    state.counters["worst_block_over_budget"] = worst / timer.budget();
}

BENCHMARK (processorSecond)
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { 64, 512 }, { 0, 1 }, { (int64_t) Level::best } })
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { 64, 512 }, { 0 }, { (int64_t) Level::avx2, (int64_t) Level::sse2 } })
    ->Unit (benchmark::kMillisecond)
    ->Iterations (secondsPerRun);

// The worst block of a minute at 48 kHz in blocks of 64, with a band change every 50 ms and a
// stereo-mode change every second. A maximum, not a median: it includes the blocks that run a
// 1024-sample stage of every convolver at once.
void processorWorstBlock (benchmark::State& state)
{
    const ScopedLevel level (state, state.range (0));
    if (! level.available())
        return;
    SecondTimer timer (48000.0, 64);
    auto* mode = timer.processor.parameters.getParameter ("stereoMode");
    double worst = 0.0;
    std::vector<double> worstPerSecond;
    for (auto _ : state)
        for (int s = 0; s < 60; ++s)
        {
            double secondWorst = 0.0;
            timer.playSeconds (1.0, true, &secondWorst);
            worst = std::max (worst, secondWorst);
            worstPerSecond.push_back (secondWorst);
            // clang-format off
            mode->setValueNotifyingHost (s % 3 == 0 ? 0.0f : s % 3 == 1 ? 0.5f : 1.0f);
            // clang-format on
        }
    state.counters["worst_block_over_budget"] = worst / timer.budget();
    state.counters["median_worst_block_per_second_over_budget"] = median (worstPerSecond) / timer.budget();
}

BENCHMARK (processorWorstBlock)->DenseRange (0, 2)->Unit (benchmark::kMillisecond)->Iterations (1);

// Stereo noise at 48 kHz in blocks of 512 through two instances, one with the hybrid stage on
// and one with it off, a second of each in turn so that both see the same machine load.
void processorHybridOnVsOff (benchmark::State& state)
{
    const ScopedLevel level (state, state.range (0));
    if (! level.available())
        return;
    auto& hybrid = velmora::namHybridEnabled();
    const bool hybridBefore = hybrid.load();
    {
        hybrid = true;
        SecondTimer on (48000.0, 512);
        hybrid = false;
        SecondTimer off (48000.0, 512);
        std::vector<double> onSeconds, offSeconds, ratios, modelSeconds;
        for (auto _ : state)
        {
            hybrid = true;
            onSeconds.push_back (on.playSeconds (1.0, false, nullptr).front());
            hybrid = false;
            offSeconds.push_back (off.playSeconds (1.0, false, nullptr).front());
            ratios.push_back (onSeconds.back() / offSeconds.back());
            modelSeconds.push_back (onSeconds.back() - offSeconds.back());
        }
        state.counters["on_cpu_fraction"] = median (onSeconds);
        state.counters["off_cpu_fraction"] = median (offSeconds);
        state.counters["on_vs_off"] = median (ratios);
        // What the hybrid stage itself costs, in absolute terms, whatever the rest costs.
        state.counters["hybrid_cpu_fraction"] = median (modelSeconds);
    }
    hybrid = hybridBefore;
}

BENCHMARK (processorHybridOnVsOff)->DenseRange (0, 2)->Unit (benchmark::kMillisecond)->Iterations (secondsPerRun);

// JUCE's zero-latency convolution on a stereo impulse response as long, per channel, as every
// kernel our signal path runs together: the equalizer's and the linear path's at 48 kHz, the
// feature path's and its pre-filter at 4800 Hz.
int sameTapsLength()
{
    const auto& e = velmora::PhysicsSlotData::entries()[1];
    return velmora::MeasuredEq::kernelLengthForRate (48000.0) + (int) e.linearKernelLength + 4 * 256
           + (int) e.featureKernel0Length + 22 * (int) velmora::PhysicsSlotData::featureKernelLength
           + (int) velmora::PhysicsSlotData::entries()[2].preFilterLength;
}

class JuceSameTaps
{
public:
    JuceSameTaps() : buffer (2, block)
    {
        juceRuntime();
        const int length = sameTapsLength();
        convolution.prepare ({ 48000.0, (juce::uint32) block, 2 });
        juce::AudioBuffer<float> ir (2, length);
        std::mt19937 rng (3);
        std::uniform_real_distribution<float> taps (-1.0f, 1.0f);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                ir.setSample (c, i, taps (rng) * std::exp (-6.0f * (float) i / (float) length) / 256.0f);
        convolution.loadImpulseResponse (std::move (ir), 48000.0, juce::dsp::Convolution::Stereo::yes,
                                         juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
        // The impulse response is built on a background thread and swapped in while processing.
        for (int tries = 0; convolution.getCurrentIRSize() != length && tries < 5000; ++tries)
        {
            buffer.clear();
            processBlock();
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        for (int i = 0; i < 48000 / block; ++i) // let the load crossfade finish
            processBlock();
    }

    bool loaded() const { return convolution.getCurrentIRSize() == sameTapsLength(); }

    double playSecond (const NoiseBlocks& noise)
    {
        double total = 0.0;
        for (int b = 0; b < 48000 / block; ++b)
        {
            noise.copyInto (buffer, b);
            const double start = threadSeconds();
            processBlock();
            total += threadSeconds() - start;
        }
        return total * 48000.0 / (double) ((48000 / block) * block);
    }

    static constexpr int block = 512;

private:
    void processBlock()
    {
        juce::dsp::AudioBlock<float> audioBlock (buffer);
        convolution.process (juce::dsp::ProcessContextReplacing<float> (audioBlock));
    }

    juce::AudioBuffer<float> buffer;
    juce::dsp::Convolution convolution;
};

// The ratio: a second of each in turn, so both see the same machine load, median of the ratios.
void processorVsJuceConvolution (benchmark::State& state)
{
    const ScopedLevel level (state, state.range (0));
    if (! level.available())
        return;
    SecondTimer ours (48000.0, JuceSameTaps::block);
    JuceSameTaps juceConvolution;
    if (! juceConvolution.loaded())
    {
        state.SkipWithError ("impulse response not loaded");
        return;
    }
    NoiseBlocks noise (JuceSameTaps::block, 64);
    std::vector<double> ratios;
    for (auto _ : state)
    {
        const double a = ours.playSeconds (1.0, false, nullptr).front();
        const double b = juceConvolution.playSecond (noise);
        ratios.push_back (a / b);
    }
    state.counters["ratio"] = median (ratios);
    state.counters["taps_per_channel"] = sameTapsLength();
}

BENCHMARK (processorVsJuceConvolution)->DenseRange (0, 2)->Unit (benchmark::kMillisecond)->Iterations (secondsPerRun);

const velmora::bench::SummaryLine summary { [] {
    using namespace velmora::bench;
    const std::string runs = "/iterations:" + std::to_string (secondsPerRun);
    for (const char* rate : { "44100", "48000", "96000" })
        for (const char* block : { "64", "512" })
        {
            const std::string base = std::string ("processorSecond/") + rate + "/" + block + "/";
            for (Level level : { Level::best, Level::avx2, Level::sse2 })
                addCounter (std::string ("processor_stereo_") + rate + "_" + block + "_cpu_fraction" + levelSuffix (level),
                            base + "0/" + std::to_string ((int) level) + runs, "median_cpu_fraction");
            for (const char* changing : { "0", "1" })
            {
                const std::string bench = base + changing + "/0" + runs;
                const std::string name = std::string ("plugin_stereo_") + rate + "_" + block + (changing[0] == '1' ? "_changing" : "_static");
                addCounter (name + "_cpu_fraction", bench, "median_cpu_fraction");
                addCounter (name + "_worst_block_over_budget", bench, "worst_block_over_budget");
            }
        }
    for (Level level : { Level::best, Level::avx2, Level::sse2 })
    {
        const std::string suffix = levelSuffix (level);
        const std::string worst = "processorWorstBlock/" + std::to_string ((int) level) + "/iterations:1";
        addCounter ("worst_block_fraction_of_budget" + suffix, worst, "worst_block_over_budget");
        addCounter ("worst_block_fraction_of_budget_median_second" + suffix, worst, "median_worst_block_per_second_over_budget");
    }
    const std::string hybrid = "processorHybridOnVsOff/0" + runs;
    addCounter ("plugin_stereo_48000_512_hybrid_off_cpu_fraction", hybrid, "off_cpu_fraction");
    addCounter ("plugin_stereo_48000_512_hybrid_on_cpu_fraction", hybrid, "on_cpu_fraction");
    addCounter ("plugin_stereo_48000_512_hybrid_on_vs_off", hybrid, "on_vs_off");
    for (Level level : { Level::best, Level::avx2, Level::sse2 })
    {
        const std::string suffix = levelSuffix (level);
        // Appended, not prepended: GCC 12 at -O3 warns falsely (-Wrestrict) on "/" + std::string.
        std::string levelRuns = "/";
        levelRuns += std::to_string ((int) level) + runs;
        addCounter ("processor_hybrid_on_vs_off" + suffix, "processorHybridOnVsOff" + levelRuns, "on_vs_off");
        addCounter ("processor_hybrid_stage_cpu_fraction" + suffix, "processorHybridOnVsOff" + levelRuns, "hybrid_cpu_fraction");
        addCounter ("processor_vs_juce_convolution_same_taps" + suffix, "processorVsJuceConvolution" + levelRuns, "ratio");
    }
} };
} // namespace
