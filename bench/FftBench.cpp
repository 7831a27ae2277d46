// Real forward plus inverse transform: ours against FFTW (single precision) planned with
// FFTW_ESTIMATE and with FFTW_MEASURE, in the same run: each on its own for the times, and
// interleaved for the ratios.
#include "Summary.h"

#include "dsp/Fft.h"
#include "dsp/SimdLevel.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <string>

namespace
{
const int benchSizes[] = { 64, 2048, 16384, 131072 };

void fillNoise (float* x, int n)
{
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (int i = 0; i < n; ++i)
        x[i] = dist (rng);
}

void ours (benchmark::State& state)
{
    const int n = (int) state.range (0);
    velmora::FftWorkspace ws (n);
    fillNoise (ws.input, n);
    for (auto _ : state)
    {
        velmora::fftTransformOrdered (*ws.setup, ws.input, ws.output, ws.work, velmora::FftDirection::forward);
        velmora::fftTransformOrdered (*ws.setup, ws.output, ws.input, ws.work, velmora::FftDirection::backward);
        // Keep the data bounded across iterations.
        ws.input[0] *= 1.0f / (float) n;
        benchmark::ClobberMemory();
    }
}

// FFTW plans with their buffers, made once per size and flag outside the timed loop.
struct FftwPair
{
    FftwPair (int n, unsigned flags)
        : size (n),
          time (fftwf_alloc_real ((size_t) n)),
          spectrum (fftwf_alloc_complex ((size_t) n / 2 + 1))
    {
        // An estimate plan would otherwise reuse what an earlier measure plan learnt.
        if (flags == FFTW_ESTIMATE)
            fftwf_forget_wisdom();
        forward = fftwf_plan_dft_r2c_1d (n, time, spectrum, flags);
        backward = fftwf_plan_dft_c2r_1d (n, spectrum, time, flags);
        fillNoise (time, n);
    }

    ~FftwPair()
    {
        fftwf_destroy_plan (forward);
        fftwf_destroy_plan (backward);
        fftwf_free (time);
        fftwf_free (spectrum);
    }

    int size;
    float* time;
    fftwf_complex* spectrum;
    fftwf_plan forward {};
    fftwf_plan backward {};
};

void fftw (benchmark::State& state, unsigned flags)
{
    static std::map<std::pair<int, unsigned>, std::unique_ptr<FftwPair>> plans;
    const int n = (int) state.range (0);
    auto& plan = plans[{ n, flags }];
    if (! plan)
        plan = std::make_unique<FftwPair> (n, flags);
    for (auto _ : state)
    {
        fftwf_execute (plan->forward);
        fftwf_execute (plan->backward);
        plan->time[0] *= 1.0f / (float) n;
        benchmark::ClobberMemory();
    }
}

void fftwEstimate (benchmark::State& state) { fftw (state, FFTW_ESTIMATE); }
void fftwMeasure (benchmark::State& state) { fftw (state, FFTW_MEASURE); }

void sizes (benchmark::internal::Benchmark* b)
{
    for (int n : benchSizes)
        b->Arg (n);
}

BENCHMARK (ours)->Name ("fft_real/ours")->Apply (sizes);
BENCHMARK (fftwEstimate)->Name ("fft_real/fftw_estimate")->Apply (sizes);
BENCHMARK (fftwMeasure)->Name ("fft_real/fftw_measure")->Apply (sizes);

// The ratios: the three transforms timed in turn, in short batches, keeping each one's fastest
// batch. On a shared machine this compares them under the same load, and the minimum drops
// the batches another process interrupted.
void interleaved (benchmark::State& state)
{
    const int n = (int) state.range (0);
    velmora::FftWorkspace ws (n);
    fillNoise (ws.input, n);
    FftwPair estimate (n, FFTW_ESTIMATE), measure (n, FFTW_MEASURE);
    const int calls = std::max (1, 262144 / n);

    auto secondsPerCall = [calls] (auto&& transform) {
        const auto start = std::chrono::steady_clock::now();
        for (int c = 0; c < calls; ++c)
            transform();
        benchmark::ClobberMemory();
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count() / calls;
    };
    auto runFftw = [n] (FftwPair& plan) {
        fftwf_execute (plan.forward);
        fftwf_execute (plan.backward);
        plan.time[0] *= 1.0f / (float) n;
    };

    auto runOurs = [&ws, n] {
        velmora::fftTransformOrdered (*ws.setup, ws.input, ws.output, ws.work, velmora::FftDirection::forward);
        velmora::fftTransformOrdered (*ws.setup, ws.output, ws.input, ws.work, velmora::FftDirection::backward);
        ws.input[0] *= 1.0f / (float) n;
    };

    // best[3]: ours held to four-float vectors, to show what the wider path gains.
    const velmora::SimdLevel level = velmora::simdLevel();
    double best[4] = { 1e30, 1e30, 1e30, 1e30 };
    for (auto _ : state)
    {
        best[0] = std::min (best[0], secondsPerCall (runOurs));
        velmora::setSimdLevel (velmora::SimdLevel::sse2);
        best[3] = std::min (best[3], secondsPerCall (runOurs));
        velmora::setSimdLevel (level);
        best[1] = std::min (best[1], secondsPerCall ([&] { runFftw (estimate); }));
        best[2] = std::min (best[2], secondsPerCall ([&] { runFftw (measure); }));
    }
    state.counters["ours_us"] = best[0] * 1e6;
    state.counters["fftw_estimate_us"] = best[1] * 1e6;
    state.counters["fftw_measure_us"] = best[2] * 1e6;
    state.counters["vs_fftw_estimate"] = best[0] / best[1];
    state.counters["vs_fftw_measure"] = best[0] / best[2];
    state.counters["vs_sse2"] = best[0] / best[3];
}

BENCHMARK (interleaved)->Name ("fft_real_interleaved")->Apply (sizes)->Iterations (300);

const velmora::bench::SummaryLine fftSummary { [] {
    for (int n : benchSizes)
    {
        const auto size = std::to_string (n);
        const auto run = "fft_real_interleaved/" + size + "/iterations:300";
        velmora::bench::addCounter ("fft_real_" + size + "_vs_fftw_estimate", run, "vs_fftw_estimate");
        velmora::bench::addCounter ("fft_real_" + size + "_vs_fftw_measure", run, "vs_fftw_measure");
        velmora::bench::addCounter ("fft_real_" + size + "_us", run, "ours_us");
        velmora::bench::addCounter ("fft_real_" + size + "_vs_sse2", run, "vs_sse2");
    }
} };
} // namespace
