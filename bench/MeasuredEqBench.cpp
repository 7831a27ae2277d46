/*
 * Times the measured equalizer's kernel design at two sample rates and its filtering at 48 kHz,
 * steady and while banks switch, then reports the results as summary figures. Each benchmark
 * prepares its own engine, so no state is shared between them. In the switching case the filtering
 * is timed, while the new designs made on the calling thread are paused out of the timing.
 */
#include "Summary.h"

#include "dsp/EqDesignParams.h"
#include "dsp/MeasuredEq.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
velmora::EqDesignParams busySetting (int variant)
{
    velmora::EqDesignParams p;
    p.freqIndex[0] = 2;
    p.freqIndex[1] = 4;
    p.freqIndex[2] = 5;
    // The parity of `variant` flips the first gain index between 9 and 1, so back-to-back calls
    // never ask for the same setting twice.
    p.gainIndex[0] = variant % 2 ? 9 : 1;
    p.gainIndex[1] = 7;
    p.gainIndex[2] = 10;
    p.lowShelf = true;
    p.highShelf = false;
    return p;
}

// One kernel design: N/2 + 1 bins of curve lookup, power, cosine and sine, then one inverse FFT.
void BM_EqDesign (benchmark::State& state)
{
    // The argument only picks the rate: 16384 gives 48 kHz and any other value gives 384 kHz.
    const double rate = state.range (0) == 16384 ? 48000.0 : 384000.0;
    velmora::MeasuredEq engine;
    engine.prepare (rate);
    int variant = 0;
    for (auto _ : state)
    {
        engine.designImpulseResponse (busySetting (variant++));
        // Reading one element of the new kernel keeps the design from being optimised away.
        benchmark::DoNotOptimize (engine.getDesignedKernel()[17]);
    }
}
BENCHMARK (BM_EqDesign)->Arg (16384)->Arg (131072)->Unit (benchmark::kMillisecond);

// Steady filtering at 48 kHz in blocks of 512: one active bank.
void BM_EqProcess48k (benchmark::State& state)
{
    velmora::MeasuredEq engine;
    engine.prepare (48000.0);
    engine.setParameters (busySetting (0));
    engine.setUseDesignThread (true);
    std::vector<float> block (512, 0.0f);
    float phase = 0.0f;
    for (auto _ : state)
    {
        for (auto& x : block)
            x = (phase += 0.01f) > 1.0f ? (phase = -1.0f) : phase;
        // The same setting is passed on every block, so this measures the cost of a call that
        // changes nothing.
        engine.setParameters (busySetting (0));
        engine.process (block.data(), (int) block.size());
        benchmark::DoNotOptimize (block[0]);
    }
    state.SetItemsProcessed (state.iterations() * (int64_t) block.size());
}
BENCHMARK (BM_EqProcess48k)->Unit (benchmark::kMicrosecond);

// Filtering while both banks run, as during a settle and crossfade (offline switch every 2048 samples).
void BM_EqProcess48kSwitching (benchmark::State& state)
{
    velmora::MeasuredEq engine;
    engine.prepare (48000.0);
    engine.setParameters (busySetting (0));
    engine.setUseDesignThread (false);
    std::vector<float> block (512, 0.1f);
    for (auto _ : state)
    {
        engine.process (block.data(), (int) block.size());
        benchmark::DoNotOptimize (block[0]);
        if (engine.getSwitchState() == velmora::MeasuredEq::SwitchState::idle)
        {
            state.PauseTiming();
            // With bank 0 active this asks for gain index 9, and with bank 1 active it asks for 1,
            // so each request differs from the setting now playing.
            engine.setParameters (busySetting (engine.getActiveBank() + 1)); // designs offline, untimed
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed (state.iterations() * (int64_t) block.size());
}
BENCHMARK (BM_EqProcess48kSwitching)->Unit (benchmark::kMicrosecond);

velmora::bench::SummaryLine eqSummary { [] {
    velmora::bench::addTime ("eq_design_16384_ms", "BM_EqDesign/16384", 1e3);
    velmora::bench::addTime ("eq_design_131072_ms", "BM_EqDesign/131072", 1e3);
    velmora::bench::addRatio ("eq_design_131072_vs_16384", "BM_EqDesign/131072", "BM_EqDesign/16384");
    // The factor 1e9/512 turns the seconds of one 512-sample block into nanoseconds per sample;
    // for example, a 5 µs block gives about 9.8 ns.
    velmora::bench::addTime ("eq_process_48000_ns_per_sample", "BM_EqProcess48k", 1e9 / 512.0);
    velmora::bench::addTime ("eq_process_48000_switching_ns_per_sample", "BM_EqProcess48kSwitching", 1e9 / 512.0);
    velmora::bench::addRatio ("eq_process_switching_vs_steady", "BM_EqProcess48kSwitching", "BM_EqProcess48k");
} };
} // namespace
