/*
 * Tests MeasuredEq, which turns an EqDesignParams setting into an FIR kernel of FFT length, built
 * from the measured curves, and switches between kernels while processing. On the design side it
 * checks kernel length per sample rate, the mapping of FFT bins onto the curve grid with log-axis
 * interpolation, the phase taper toward Nyquist, the 16-sample pure delay of a flat setting, the
 * match to the summed curves' magnitude and phase, and causality. On the run side, driven through
 * EqRun from the support header, it checks that setParameters starts a 1024-sample linear
 * crossfade reported by getSwitchState. It also checks that changes during a switch collapse into
 * the last one, that output does not depend on call sizes, and that an unprepared engine outputs
 * silence. kernelResponseAt and curveAt compute reference values in double precision.
 */
#include "dsp/MeasuredEq.h"
#include "dsp/MeasuredEqCurves.h"
#include "engine/MeasuredEqTestSupport.h"

#include <gtest/gtest.h>
#include <numbers>

#include <algorithm>
#include <cmath>
#include <complex>

using velmora::EqDesignParams;
using velmora::MeasuredEq;
using velmora::MeasuredEqCurves;
using namespace velmora::testing;

namespace
{
using std::numbers::pi;

// The kernel's response at f, by a direct double-precision transform.
std::complex<double> kernelResponseAt (const std::vector<float>& kernel, double f, double fs)
{
    // step is e^(-j2πf/fs), so the sum Σ h[n]·step^n is the kernel's transform at any frequency f,
    // not only at FFT bin centres. The phasor is advanced by repeated multiplication rather than
    // by a fresh exponential per tap.
    const std::complex<double> step = std::polar (1.0, -2.0 * pi * f / fs);
    std::complex<double> phasor = 1.0, sum = 0.0;
    for (float tap : kernel)
    {
        sum += static_cast<double> (tap) * phasor;
        phasor *= step;
    }
    return sum;
}

double kernelDbAt (const std::vector<float>& kernel, double f, double fs)
{
    // A response of exactly zero would give -infinity dB.
    return 20.0 * std::log10 (std::abs (kernelResponseAt (kernel, f, fs)));
}

// A curve's value at f, interpolated on the grid's log axis in double.
double curveAt (const float* curve, double f)
{
    const float* g = MeasuredEqCurves::grid();
    // Outside the grid, the curve is held at its end value rather than extrapolated.
    if (f <= g[0])
        return curve[0];
    if (f >= g[MeasuredEqCurves::gridSize - 1])
        return curve[MeasuredEqCurves::gridSize - 1];
    // upper_bound returns the first grid point above f, and one less gives k with g[k] <= f <
    // g[k+1]. The earlier range checks keep k between 0 and gridSize - 2.
    const int k = static_cast<int> (std::upper_bound (g, g + MeasuredEqCurves::gridSize, (float) f) - g) - 1;
    // t is the fraction of the way from g[k] to g[k+1] in log frequency. For example, f =
    // √(g[k]·g[k+1]) gives t = 0.5.
    const double t = std::log (f / g[k]) / std::log ((double) g[k + 1] / g[k]);
    return (1.0 - t) * curve[k] + t * curve[k + 1];
}

struct Curve
{
    int section, step, row;
};
} // namespace

TEST (MeasuredEq, KernelLengthDoublesAboveEachRateThreshold)
{
    // clang-format off
    const struct { double rate; int length; } cases[] = {
        { 44100, 16384 },  { 48000, 16384 },  { 50000, 16384 },   { 50001, 32768 },   { 96000, 32768 },   { 100000, 32768 },
        { 100001, 65536 }, { 192000, 65536 }, { 200000, 65536 }, { 200001, 131072 }, { 384000, 131072 },
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ (MeasuredEq::kernelLengthForRate (c.rate), c.length) << c.rate;
}

TEST (MeasuredEq, BinsMapOntoTheGridAndThePhaseTapersAboveItsStart)
{
    // clang-format off
    const struct { double rate; double taperStart; } cases[] = { { 44100, 18963 }, { 48000, 20000 }, { 96000, 20000 }, { 192000, 20000 } };
    // clang-format on
    const float* g = MeasuredEqCurves::grid();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        // The kernel length is also the FFT size, so bin i lies at i·rate/n Hz.
        const int n = MeasuredEq::kernelLengthForRate (c.rate);
        std::vector<int> index;
        std::vector<float> fraction, taper;
        MeasuredEq::mapBinsToGrid (c.rate, n, index, fraction);
        MeasuredEq::computePhaseTaper (c.rate, n, taper);
        // A real FFT of length n has n/2 + 1 bins, from DC to Nyquist.
        ASSERT_EQ (index.size(), size_t (n / 2 + 1));
        ASSERT_EQ (taper.size(), size_t (n / 2 + 1));
        for (int i = 0; i <= n / 2; ++i)
        {
            const double f = i * c.rate / n;
            const int k = index[(size_t) i];
            // Bins at or below 15 Hz read the first grid value, with fraction 0. Bins at or above
            // 22000 Hz use interval 318 with fraction 1, which is the last grid value, since
            // interpolation needs k + 1.
            if (f <= 15.0)
            {
                EXPECT_EQ (k, 0);
                EXPECT_EQ (fraction[(size_t) i], 0.0f);
            }
            else if (f >= 22000.0)
            {
                EXPECT_EQ (k, 318);
                EXPECT_EQ (fraction[(size_t) i], 1.0f);
            }
            else
            {
                ASSERT_TRUE (g[k] <= f && f < g[k + 1]) << "bin " << i;
                EXPECT_NEAR (fraction[(size_t) i], std::log (f / g[k]) / std::log ((double) g[k + 1] / g[k]), 1e-6);
            }
            const float w = taper[(size_t) i];
            // The weight is exactly 1 up to the taper start. After it the weight never rises, is
            // clearly below 1 past 100 Hz in, and reaches 0 at Nyquist.
            if (f <= c.taperStart)
            {
                EXPECT_EQ (w, 1.0f) << "bin " << i;
            }
            else
            {
                EXPECT_LE (w, 1.0f);
                if (f > c.taperStart + 100.0)
                {
                    EXPECT_LT (w, 1.0f);
                }
                EXPECT_GE (w, 0.0f);
                EXPECT_LE (w, taper[(size_t) i - 1]);
            }
        }
        EXPECT_EQ (taper.back(), 0.0f);
        // Half way through the fall the weight is one half.
        const int middle = static_cast<int> (std::lround ((c.taperStart + c.rate / 2) / 2 * n / c.rate));
        EXPECT_NEAR (taper[(size_t) middle], 0.5, 0.01);
    }
}

TEST (MeasuredEq, FlatSettingsGiveASixteenSampleDelay)
{
    // The three flat cases are: EQ switched out, all three gains at the 0 dB step 5, and the 0 dB
    // step with shelves on and other frequency steps.
    const EqDesignParams flats[] = {
        eqSetting (0, 10, 3, true, true, false), // EQ out: the bands do not matter
        eqSetting (5, 5, 5),
        eqSetting (5, 5, 5, true, true, true, 0, 6, 6),
    };
    for (double rate : { 48000.0, 96000.0 })
        for (const auto& p : flats)
        {
            const auto kernel = designedKernel (rate, p);
            for (size_t i = 0; i < kernel.size(); ++i)
                ASSERT_NEAR (kernel[i], i == 16 ? 1.0f : 0.0f, 2e-6) << "tap " << i << " at " << rate;
        }
}

TEST (MeasuredEq, SettingsThatSelectTheSameCurvesGiveTheSameKernel)
{
    const struct
    {
        const char* what;
        EqDesignParams a, b;
    } cases[] = {
        { "frequency step -1 reads step 0", eqSetting (8, 2, 9, false, false, true, -1, -1, -1), eqSetting (8, 2, 9, false, false, true, 0, 0, 0) },
        { "frequency step 9 reads step 6", eqSetting (8, 2, 9, false, false, true, 9, 9, 9), eqSetting (8, 2, 9, false, false, true, 6, 6, 6) },
        { "a 0 dB band ignores its frequency", eqSetting (9, 5, 1, false, false, true, 2, 0, 3), eqSetting (9, 5, 1, false, false, true, 2, 6, 3) },
        { "a 0 dB low band ignores its shelf", eqSetting (5, 7, 2, true, false), eqSetting (5, 7, 2, false, false) },
        { "a 0 dB high band ignores its shelf", eqSetting (1, 7, 5, false, true), eqSetting (1, 7, 5, false, false) },
        { "EQ out ignores every band", eqSetting (0, 10, 0, true, false, false), eqSetting (5, 5, 5, false, false, true) },
    };
    // One engine is reused for every design. Each kernel is copied out because the next design may
    // rewrite the memory that getDesignedKernel points to.
    MeasuredEq engine;
    engine.prepare (48000.0);
    for (const auto& c : cases)
    {
        engine.designImpulseResponse (c.a);
        const std::vector<float> a (engine.getDesignedKernel(), engine.getDesignedKernel() + engine.getFftSize());
        engine.designImpulseResponse (c.b);
        EXPECT_TRUE (std::equal (a.begin(), a.end(), engine.getDesignedKernel())) << c.what;
    }
    // ...while a band that is in effect does change the kernel.
    engine.designImpulseResponse (eqSetting (9, 5, 1, false, false, true, 2, 0, 3));
    const std::vector<float> a (engine.getDesignedKernel(), engine.getDesignedKernel() + engine.getFftSize());
    // Moving the mid gain from step 5 to step 6 brings the mid band into effect, so the kernel
    // must now differ.
    engine.designImpulseResponse (eqSetting (9, 6, 1, false, false, true, 2, 0, 3));
    EXPECT_FALSE (std::equal (a.begin(), a.end(), engine.getDesignedKernel()));
}

TEST (MeasuredEq, KernelResponseFollowsTheCurvesFrom20HzTo18kHz)
{
    struct Case
    {
        const char* what;
        EqDesignParams params;
        std::vector<Curve> curves;
    };
    // clang-format off
    const Case cases[] = {
        { "low peak 30 Hz +12", eqSetting (10, 5, 5, false, false, true, 0), { { MeasuredEqCurves::lowPeak, 0, 9 } } },
        { "low shelf 400 Hz -12", eqSetting (0, 5, 5, true, false, true, 6), { { MeasuredEqCurves::lowShelf, 6, 0 } } },
        { "low shelf 30 Hz +12", eqSetting (10, 5, 5, true, false, true, 0), { { MeasuredEqCurves::lowShelf, 0, 9 } } },
        { "mid peak 1.5 kHz +6", eqSetting (5, 8, 5, false, false, true, 3, 4), { { MeasuredEqCurves::midPeak, 4, 7 } } },
        { "high peak 10 kHz -9", eqSetting (5, 5, 1, false, false, true, 3, 3, 3), { { MeasuredEqCurves::highPeak, 3, 1 } } },
        { "high shelf 2.5 kHz +12", eqSetting (5, 5, 10, false, true, true, 3, 3, 0), { { MeasuredEqCurves::highShelf, 0, 9 } } },
        { "three bands", eqSetting (9, 0, 10, true, false, true, 2, 6, 6),
          { { MeasuredEqCurves::lowShelf, 2, 8 }, { MeasuredEqCurves::midPeak, 6, 0 }, { MeasuredEqCurves::highPeak, 6, 9 } } },
    };
    // clang-format on
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        MeasuredEq engine;
        engine.prepare (rate);
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << c.what << " at " << rate);
            engine.designImpulseResponse (c.params);
            const std::vector<float> kernel (engine.getDesignedKernel(), engine.getDesignedKernel() + engine.getFftSize());
            double worst = 0.0, worstAt = 0.0, worstPhase = 0.0, worstPhaseAt = 0.0;
            for (int j = 0; j < 120; ++j)
            {
                // The check uses 120 log-spaced test frequencies, from 20 Hz (j = 0) to 18000 Hz
                // (j = 119).
                const double f = 20.0 * std::pow (18000.0 / 20.0, j / 119.0);
                // The reference starts from the linear phase of the 16-sample delay. Cascaded
                // bands then add their dB and their radians.
                double expectedDb = 0.0, expectedPhase = -2.0 * pi * f * 16.0 / rate;
                for (const auto& curve : c.curves)
                {
                    expectedDb += curveAt (MeasuredEqCurves::magnitudeDb (curve.section, curve.step, curve.row), f);
                    expectedPhase += curveAt (MeasuredEqCurves::phase (curve.section, curve.step, curve.row), f);
                }
                const auto response = kernelResponseAt (kernel, f, rate);
                const double error = std::abs (20.0 * std::log10 (std::abs (response)) - expectedDb);
                if (error > worst)
                    worst = error, worstAt = f;
                // Multiplying by e^(-j·expected) and taking arg gives the phase difference wrapped
                // into (-π, π]. The large delay phase therefore counts as error only by its
                // remainder.
                const double phaseError = std::abs (std::arg (response * std::polar (1.0, -expectedPhase)));
                if (phaseError > worstPhase)
                    worstPhase = phaseError, worstPhaseAt = f;
            }
            EXPECT_LT (worst, 0.2) << "worst at " << worstAt << " Hz";
            // The measured phase on top of the 16-sample delay (the fade to 0 below 15 Hz blurs 20 Hz a little).
            EXPECT_LT (worstPhase, 0.05) << "worst at " << worstPhaseAt << " Hz";
        }
    }
}

// Magnitude and phase of every curve agree as a minimum-phase response does: the kernel has no
// response before its 16-sample delay to speak of and has died out long before its end (a phase
// that did not match its magnitude would leave energy wrapped around to the end of the kernel).
TEST (MeasuredEq, EveryTwelveDbCurveGivesACausalKernel)
{
    MeasuredEq engine;
    engine.prepare (48000.0);
    const int n = engine.getFftSize();
    for (int section = 0; section < MeasuredEqCurves::numSections; ++section)
        for (int step = 0; step < MeasuredEqCurves::numFrequencySteps; ++step)
            for (int gain : { 0, 10 })
            {
                // clang-format off
                const int band = section < 2 ? 0 : section == MeasuredEqCurves::midPeak ? 1 : 2;
                // clang-format on
                int gains[3] = { 5, 5, 5 };
                // Sections below 2 set the low band, midPeak sets the mid band, and the rest set
                // the high band. Gain step 0 or 10 selects the ±12 dB row, and the other bands
                // stay at the flat step 5.
                gains[band] = gain;
                engine.designImpulseResponse (eqSetting (gains[0], gains[1], gains[2], section == MeasuredEqCurves::lowShelf,
                                                         section == MeasuredEqCurves::highShelf, true, step, step, step));
                const float* kernel = engine.getDesignedKernel();
                double total = 0.0, early = 0.0, late = 0.0;
                for (int i = 0; i < n; ++i)
                {
                    const double energy = (double) kernel[i] * kernel[i];
                    total += energy;
                    // early sums taps 0 to 11, ahead of the 16-sample delay. late sums the second
                    // half of the kernel, where energy from a mismatched phase would wrap around.
                    early += i < 12 ? energy : 0.0;
                    late += i >= n / 2 ? energy : 0.0;
                }
                SCOPED_TRACE (testing::Message() << "section " << section << " step " << step << " gain step " << gain);
                EXPECT_LT (early / total, 2e-3);
                EXPECT_LT (late / total, 1e-4);
            }
}

TEST (MeasuredEq, LowShelfKeepsItsGainDownToDcWhileAPeakFadesOut)
{
    MeasuredEq engine;
    engine.prepare (48000.0);
    auto responseDb = [&] (const EqDesignParams& p, double f) {
        engine.designImpulseResponse (p);
        const std::vector<float> kernel (engine.getDesignedKernel(), engine.getDesignedKernel() + engine.getFftSize());
        return kernelDbAt (kernel, f, 48000.0);
    };
    const auto shelf = eqSetting (10, 5, 5, true, false, true, 0);
    const auto peak = eqSetting (10, 5, 5, false, false, true, 0);
    // Index 0 is the 15 Hz grid point, and row 9 is the +12 dB curve.
    const double shelfAt15Hz = MeasuredEqCurves::magnitudeDb (MeasuredEqCurves::lowShelf, 0, 9)[0];
    const double peakAt15Hz = MeasuredEqCurves::magnitudeDb (MeasuredEqCurves::lowPeak, 0, 9)[0];
    ASSERT_GT (peakAt15Hz, 3.0);
    for (double f : { 2.0, 5.0, 10.0 })
        EXPECT_NEAR (responseDb (shelf, f), shelfAt15Hz, 0.5) << f << " Hz";
    // Below the grid, the shelf must hold its 15 Hz value within 0.5 dB, while the peak must fall
    // below half its 15 Hz dB by 5 Hz and to within 1 dB of flat by 2 Hz.
    EXPECT_LT (responseDb (peak, 5.0), peakAt15Hz * 0.5);
    EXPECT_LT (std::abs (responseDb (peak, 2.0)), 1.0);
}

namespace
{
// This passes realTime false to EqRun, which turns the design thread off.
struct OfflineEq : EqRun
{
    explicit OfflineEq (const EqDesignParams& first) : EqRun (first, false) {}
};
} // namespace

TEST (MeasuredEq, OfflineChangeIsPurelyTheNewBankFromThe1025thSample)
{
    const auto a = eqSetting (10, 5, 2, true, false, true, 1, 3, 4);
    const auto b = eqSetting (1, 9, 10, false, true, true, 5, 2, 0);
    const auto kernelA = designedKernel (48000.0, a);
    const auto kernelB = designedKernel (48000.0, b);

    OfflineEq eq (a);
    eq.run (a, 3000);
    // change is the index of the first sample processed after b is applied.
    const int change = eq.position;
    eq.engine.setParameters (b);
    // With the design thread off, the new kernel is ready when setParameters returns, so the
    // crossfade is already running.
    EXPECT_EQ (eq.engine.getSwitchState(), MeasuredEq::SwitchState::crossfading); // designed within the call
    eq.step (1023);
    EXPECT_EQ (eq.engine.getSwitchState(), MeasuredEq::SwitchState::crossfading);
    eq.step (1);
    EXPECT_EQ (eq.engine.getSwitchState(), MeasuredEq::SwitchState::idle);
    eq.run (b, 200);

    // The expected output blends the two kernels' direct convolutions of the same input, weighted
    // by weightOfB.
    auto expectAt = [&] (int n, double weightOfB) {
        const double y = (1.0 - weightOfB) * convolveAt (kernelA, eq.input, n) + weightOfB * convolveAt (kernelB, eq.input, n);
        EXPECT_NEAR (eq.output[(size_t) n], y, 2e-5) << "sample " << n - change + 1 << " after the change";
    };
    expectAt (change - 1, 0.0);
    // On the j-th sample after the change, b's weight is (j - 1)/1024, so the 1024th sample still
    // carries 1023/1024 of it.
    expectAt (change, 0.0);                // 1st sample: the new bank's weight starts at 0
    expectAt (change + 511, 511.0 / 1024); // 512th
    expectAt (change + 1023, 1023.0 / 1024);
    // From the 1025th sample onward the output must be b's alone, checked every 37 samples over
    // 200 samples.
    for (int n = change + 1024; n < change + 1224; n += 37)
        expectAt (n, 1.0);
}

TEST (MeasuredEq, ChangesDuringASwitchCoalesceIntoOneDesignOfTheLast)
{
    const auto a = eqSetting (3, 5, 5);
    const auto b = eqSetting (7, 5, 5);
    const auto c = eqSetting (7, 9, 5);
    const auto d = eqSetting (7, 9, 0, false, true);

    OfflineEq eq (a);
    eq.run (a, 1000);
    eq.engine.setParameters (b);
    // The settings c, flat and d each arrive 100 samples apart while b's crossfade is still
    // running.
    for (const auto& p : { c, eqSetting (0, 0, 0), d })
    {
        eq.engine.setParameters (p);
        eq.step (100);
        EXPECT_EQ (eq.engine.getSwitchState(), MeasuredEq::SwitchState::crossfading);
    }
    // 300 samples have passed, and 724 more complete b's 1024. Only the last pending setting, d,
    // is switched in next.
    eq.step (1024 - 300); // b's crossfade ends and d's starts on the same sample
    EXPECT_EQ (eq.engine.getSwitchState(), MeasuredEq::SwitchState::crossfading);
    eq.run (d, 1024);
    EXPECT_EQ (eq.engine.getSwitchState(), MeasuredEq::SwitchState::idle);
    eq.run (d, 2000);
    EXPECT_EQ (eq.engine.getSwitchState(), MeasuredEq::SwitchState::idle);

    const auto kernelD = designedKernel (48000.0, d);
    // The final 500 samples must equal a direct convolution with d's kernel alone.
    for (int n = eq.position - 500; n < eq.position; n += 53)
        EXPECT_NEAR (eq.output[(size_t) n], convolveAt (kernelD, eq.input, n), 2e-5);

    // Returning to the setting being switched in starts nothing further.
    eq.engine.setParameters (a);
    eq.engine.setParameters (b);
    eq.step (10);
    // Setting a again, while a is the setting being switched in, cancels the pending b. After the
    // remaining samples of a's fade, nothing further is queued, so the state is idle.
    eq.engine.setParameters (a);
    eq.step (1024);
    EXPECT_EQ (eq.engine.getSwitchState(), MeasuredEq::SwitchState::idle);
}

TEST (MeasuredEq, BandChangesWithTheEqOutStartNoSwitchButTogglingItDoes)
{
    OfflineEq eq (eqSetting (2, 8, 9, false, false, false));
    // While the EQ is out, changes to gains, shelves and frequencies start no switch.
    eq.engine.setParameters (eqSetting (9, 1, 0, true, true, false, 0, 6, 1));
    EXPECT_EQ (eq.engine.getSwitchState(), MeasuredEq::SwitchState::idle);

    // All bands at 0 dB: the same flat kernel in and out, still a full switch.
    eq.engine.setParameters (eqSetting (5, 5, 5, false, false, true));
    EXPECT_EQ (eq.engine.getSwitchState(), MeasuredEq::SwitchState::crossfading);
    eq.step (1024);
    // Switching the EQ out again also crossfades, even though both kernels are the flat delay.
    eq.engine.setParameters (eqSetting (5, 5, 5, false, false, false));
    EXPECT_EQ (eq.engine.getSwitchState(), MeasuredEq::SwitchState::crossfading);
}

TEST (MeasuredEq, ProcessingNoSamplesChangesNothing)
{
    OfflineEq eq (eqSetting (3, 5, 5));
    eq.engine.setParameters (eqSetting (8, 5, 5));
    float sample = 0.25f;
    // Zero and negative counts leave the buffer untouched and do not advance the crossfade, so a
    // full 1024 samples are still needed afterward.
    eq.engine.process (&sample, 0);
    eq.engine.process (&sample, -4);
    EXPECT_EQ (sample, 0.25f);
    eq.step (1023);
    EXPECT_EQ (eq.engine.getSwitchState(), MeasuredEq::SwitchState::crossfading);
    eq.step (1);
    EXPECT_EQ (eq.engine.getSwitchState(), MeasuredEq::SwitchState::idle);
}

TEST (MeasuredEq, OfflineRendersAreBitIdentical)
{
    // Two independent renders of the same changes must agree sample for sample.
    auto render = [] {
        OfflineEq eq (eqSetting (3, 7, 5));
        eq.run (eqSetting (3, 7, 5), 700);
        eq.run (eqSetting (9, 2, 10, true, true), 900);
        eq.run (eqSetting (9, 2, 10, true, true, false), 2000);
        return eq.output;
    };
    EXPECT_EQ (render(), render());
}

// Long calls are filtered in runs; the runs must end exactly where a crossfade does, including
// one that ends where the next change is applied.
TEST (MeasuredEq, OutputDoesNotDependOnTheCallSizes)
{
    const auto input = noise (7000, 99);
    struct Change
    {
        int at;
        EqDesignParams params;
    };
    const Change changes[] = { { 0, eqSetting (3, 7, 5) },
                               { 1000, eqSetting (9, 2, 10, true, true) },
                               { 1500, eqSetting (1, 4, 8) },
                               { 4100, eqSetting (1, 4, 8, false, false, false) } };
    // Each call is also cut short at the next change, so setParameters lands on the same sample
    // whatever callSize is.
    auto render = [&] (int callSize) {
        MeasuredEq engine;
        engine.prepare (48000.0);
        // With designs made inside setParameters, no change is delayed by a thread and the output
        // is reproducible.
        engine.setUseDesignThread (false);
        std::vector<float> out (input);
        int next = 0;
        for (int start = 0; start < (int) out.size();)
        {
            if (next < (int) std::size (changes) && changes[next].at == start)
                engine.setParameters (changes[next++].params);
            int n = std::min (callSize, (int) out.size() - start);
            if (next < (int) std::size (changes))
                n = std::min (n, changes[next].at - start);
            engine.process (out.data() + start, n);
            start += n;
        }
        return out;
    };
    // One-sample calls are the reference that the larger call sizes must match exactly.
    const auto bySample = render (1);
    for (const int callSize : { 7, 300, 1024, 5000 })
        EXPECT_EQ (render (callSize), bySample) << callSize;
}

TEST (MeasuredEq, UnpreparedEngineIsSilentAndIgnoresSettings)
{
    MeasuredEq engine;
    engine.setParameters (eqSetting (10, 10, 10));
    float block[8] = { 1, 1, 1, 1, 1, 1, 1, 1 };
    // The unprepared engine's output is zero, and setParameters made before prepare has no effect.
    engine.process (block, 8);
    for (float x : block)
        EXPECT_EQ (x, 0.0f);
}
