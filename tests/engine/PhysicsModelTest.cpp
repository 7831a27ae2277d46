/*
 * Unit tests for PhysicsModel and PhysicsChannelState. They cover the fixed FIR and highpass
 * designs, the block sizes, latencies and buffers that prepare sets per host rate, and
 * processChannel's behaviour under block splits, slot switches, the hybrid envelope, resampled
 * rates and overload. Tests that need a neural model install a builder callback; FakeModel outputs
 * a constant plus a gain times the input, so the model's share can be read straight from the
 * buffer, and the builder logs the names and block sizes it is asked for in file-level vectors.
 * Most tests call makeModel, which sets buildModel before prepare, and then feed audio through
 * processChannel in one or many calls.
 */
#include "dsp/PhysicsModel.h"
#include "dsp/SimdLevel.h"
#include "support/RandomSignal.h"

#include <gtest/gtest.h>
#include <numbers>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using velmora::PhysicsChannelState;
using velmora::PhysicsModel;

namespace
{
using std::numbers::pi;

// A one-channel model standing in for the embedded one: outputs `constant` + `inputGain` x input.
class FakeModel : public nam::DSP
{
public:
    // The warm-up flag starts off, so flagDuringReset shows whether reset was entered with it
    // switched back on.
    FakeModel (double c, double g) : nam::DSP (1, 1, 48000.0), constant (c), inputGain (g) { setWarmUpOnReset (false); }

    // processCalls lets tests tell whether the model ran at all.
    void process (double** in, double** out, int n) override
    {
        ++processCalls;
        for (int i = 0; i < n; ++i)
            out[0][i] = constant + inputGain * in[0][i];
    }

    void reset (double rate, int block) override
    {
        // Records the flag before the base reset runs.
        flagDuringReset = getWarmUpOnReset();
        nam::DSP::reset (rate, block);
    }

    double constant, inputGain;
    int processCalls = 0;
    bool flagDuringReset = false;
};

// These file-level logs persist across tests and are cleared by the test that reads them.
std::vector<std::string> requestedNames;
std::vector<int> requestedBlocks;

// Only the name R03 gets a model, with constant output 1 and dcMean 0.25; for any other name, out
// and dcMean are left as they were. The remaining 1 - 0.25 = 0.75 is the factor the hybrid tests
// use.
void buildConstantModel (std::unique_ptr<nam::DSP>& out, const char* name, int blockSize, double* dcMean)
{
    requestedNames.emplace_back (name);
    requestedBlocks.push_back (blockSize);
    if (std::strcmp (name, "R03") == 0)
    {
        out = std::make_unique<FakeModel> (1.0, 0.0);
        *dcMean = 0.25;
    }
}

// R03's model here returns half its input and leaves dcMean unwritten.
void buildEchoModel (std::unique_ptr<nam::DSP>& out, const char* name, int, double*)
{
    if (std::strcmp (name, "R03") == 0)
        out = std::make_unique<FakeModel> (0.0, 0.5);
}

PhysicsModel makeModel (double rate, int block, int channels, bool hybrid, velmora::ModelBuilder builder)
{
    PhysicsModel m;
    // The builder must be set before prepare, which is where the model slots are requested.
    m.buildModel = builder;
    m.prepare (rate, block, channels, hybrid);
    return m;
}

// Runs `input` through channel 0 in blocks of `block`, with slot slotAt(call index).
template <typename SlotFn>
std::vector<float> run (PhysicsModel& m, std::vector<float> input, int block, SlotFn slotAt)
{
    // input is taken by value and processed in place; the last call takes whatever is left, so it
    // may be shorter than block.
    int call = 0;
    for (size_t start = 0; start < input.size(); start += size_t (block), ++call)
        m.processChannel (0, slotAt (call), input.data() + start, int (std::min (size_t (block), input.size() - start)));
    return input;
}

double amplitudeAt (const std::vector<float>& y, size_t from, size_t count, double hz, double rate)
{
    std::complex<double> sum;
    for (size_t n = 0; n < count; ++n)
        sum += double (y[from + n]) * std::polar (1.0, -2.0 * pi * hz / rate * double (n));
    // 2|sum|/count is a sine's amplitude when count spans whole cycles, as 24000 samples of 100 Hz
    // at 48 kHz do with 50 cycles.
    return 2.0 * std::abs (sum) / double (count);
}
} // namespace

TEST (PhysicsModelConstants, FixedFiltersMatchTheirWindowedSincDesigns)
{
    float half[24], decim[49];
    PhysicsChannelState::computeHalfSampleFir (half);
    PhysicsChannelState::computeDecimationFir (decim);

    double halfRef[24], halfSum = 0.0, decimRef[49], decimSum = 0.0;
    for (int i = 0; i < 24; ++i)
    {
        // A sinc shifted by half a sample (t from -11.5 to 11.5) under a Kaiser window of beta 6.8
        // and half-width 12.5, normalised to sum 1 below.
        const double t = i - 11.5, u = t / 12.5;
        halfRef[i] = std::sin (pi * t) / (pi * t) * std::cyl_bessel_i (0.0, 6.8 * std::sqrt (1.0 - u * u));
        halfSum += halfRef[i];
    }
    for (int t = 0; t < 49; ++t)
    {
        // A sinc with zeros every 10 taps under a Kaiser window of beta 5 over 24 taps; t = 24 is
        // set to 1 to avoid 0/0.
        const double u = (t - 24) / 10.0, r = (t - 24) / 24.0;
        decimRef[t] = (t == 24 ? 1.0 : std::sin (pi * u) / (pi * u)) * std::cyl_bessel_i (0.0, 5.0 * std::sqrt (1.0 - r * r));
        decimSum += decimRef[t];
    }
    float sum = 0.0f;
    for (int i = 0; i < 24; ++i)
    {
        EXPECT_NEAR (half[i], halfRef[i] / halfSum, 1e-7) << i;
        // Symmetry puts the interpolator's centre exactly half-way between taps 11 and 12.
        EXPECT_EQ (half[i], half[23 - i]) << i;
        sum += half[i];
    }
    EXPECT_NEAR (sum, 1.0f, 1e-6f);
    for (int t = 0; t < 49; ++t)
        EXPECT_NEAR (decim[t], decimRef[t] / decimSum, 1e-7) << t;
    EXPECT_NEAR (decim[24], 0.10018464f, 1e-8f);
    // Taps 4, 14, 34 and 44 fall on u = -2, -1, 1, 2, where the sinc is zero.
    for (int t : { 4, 14, 34, 44 })
        EXPECT_NEAR (decim[t], 0.0f, 1e-8f) << t;
}

namespace
{
// Renders one channel through a fresh model in calls whose lengths nextLength() gives.
template <typename Setup, typename NextLength>
std::vector<float> renderInCalls (const std::vector<float>& input, int slot, Setup&& setup, NextLength&& nextLength)
{
    // A fresh model with no neural model and a 512-sample block; setup runs after prepare, so it
    // can override flags prepare has set.
    PhysicsModel m;
    m.buildModel = nullptr;
    m.prepare (48000.0, 512, 1, false);
    setup (m);
    auto out = input;
    for (size_t at = 0; at < input.size();)
    {
        // The last call is clamped to the samples that remain.
        const int n = std::min (nextLength(), int (input.size() - at));
        m.processChannel (0, slot, out.data() + at, n);
        at += size_t (n);
    }
    return out;
}
} // namespace

// The model runs each call stage by stage; how the host cuts the audio into calls must not show
// in a single bit, for the feature path of either flux block.
TEST (PhysicsModelBlock, AnySplitIntoCallsGivesTheSameBits)
{
    const auto input = velmora::test::randomFloats (30000, 31, 2.5f);
    // Slots 1 and 2 use different flux data, so both feature paths are covered.
    for (int slot : { 1, 2 })
    {
        std::vector<float> renders[2];
        for (int r = 0; r < 2; ++r)
        {
            // Both renders seed their generator the same way, but only the second render draws
            // lengths, uniform in 1 to 512.
            std::mt19937 rng (32);
            std::uniform_int_distribution<int> length (1, 512);
            renders[r] = renderInCalls (
                input, slot, [] (PhysicsModel&) {}, [&] { return r == 0 ? 512 : length (rng); });
        }
        for (size_t i = 0; i < input.size(); ++i)
            ASSERT_EQ (renders[1][i], renders[0][i]) << "slot " << slot << " at " << i;
    }
}

// Four poles at 300 Hz: -3 dB there, -38 dB an octave and a half below, flat above.
TEST (PhysicsModelConstants, HighpassIsAFourthOrderButterworthAt300Hz)
{
    // clang-format off
    for (auto [hz, expectedDb, tolerance] : { std::tuple { 300.0, -3.01, 0.05 }, { 100.0, -38.2, 0.5 },
                                              { 3000.0, 0.0, 0.01 }, { 12000.0, 0.0, 0.01 } })
    {
        // Four doubles of state per highpass.
        double state[4] {};
        std::vector<float> y (96000);
        for (size_t n = 0; n < y.size(); ++n)
            y[n] = float (PhysicsModel::highpass (std::sin (2.0 * pi * hz * double (n) / 48000.0), state));
        // Only the second second is measured, after the filter's start-up transient; at 100 Hz a
        // 4th-order Butterworth gives 10 log10(1 + 3^8) = 38.17 dB of loss.
        EXPECT_NEAR (20.0 * std::log10 (amplitudeAt (y, 48000, 48000, hz, 48000.0)), expectedDb, tolerance) << hz;
    }
}

// The four highpasses run side by side must give highpass()'s bits, across calls.
TEST (PhysicsModelConstants, HighpassesSideBySideGiveTheBitsOfOneAtATime)
{
    // Samples are interleaved four wide, so filter f's sample i sits at 4 i + f.
    constexpr int n = 700;
    const auto input = velmora::test::randomFloats (4 * n, 35, 3.0f);
    std::vector<double> expected (input.begin(), input.end());
    double states[16] {};
    for (int i = 0; i < n; ++i)
        for (int f = 0; f < 4; ++f)
            expected[size_t (4 * i + f)] = PhysicsModel::highpass (expected[size_t (4 * i + f)], states + 4 * f);

    std::vector<double> v (input.begin(), input.end());
    double bankStates[16] {};
    PhysicsModel::highpasses (v.data(), 300, bankStates);
    // The bank runs as 300 frames and then 400, so its state must carry across calls; the final
    // states must match too.
    PhysicsModel::highpasses (v.data() + 4 * 300, n - 300, bankStates);
    for (size_t i = 0; i < v.size(); ++i)
        ASSERT_EQ (v[i], expected[i]) << i;
    for (int j = 0; j < 16; ++j)
        ASSERT_EQ (bankStates[j], states[j]) << "state " << j;
}

// The circuit inputs' filters eight lanes wide (the highpasses four) where the processor has
// AVX2 must give the bits of the four- and two-lane ones, in both flux blocks' slots.
TEST (PhysicsModelBlock, WideAndNarrowCircuitFiltersGiveTheSameBits)
{
    // Without AVX2 there is no wide path to compare against.
    if (velmora::cpuSimdLevel() != velmora::SimdLevel::avx2)
        GTEST_SKIP() << "no AVX2";
    const auto input = velmora::test::randomFloats (20000, 36, 2.5f);
    for (int slot : { 1, 2 })
    {
        std::vector<float> renders[2];
        for (int r = 0; r < 2; ++r)
        {
            const auto pickFilters = [r] (PhysicsModel& m) {
                // After prepare on AVX2 the wide filters must be on; render 0 keeps them and
                // render 1 turns them off.
                ASSERT_TRUE (m.wideFilters);
                m.wideFilters = r == 0;
            };
            renders[r] = renderInCalls (input, slot, pickFilters, [] { return 300; });
        }
        for (size_t i = 0; i < input.size(); ++i)
            ASSERT_EQ (renders[1][i], renders[0][i]) << "slot " << slot << " at " << i;
    }
}

TEST (PhysicsModelPrepare, SlotGainsAndModelSlotsFollowTheConfigurationTable)
{
    requestedNames.clear();
    // clang-format on
    requestedBlocks.clear();
    // Two channels with three model slots each give six requests, all made with the host block
    // size.
    auto m = makeModel (48000.0, 300, 2, false, &buildConstantModel);
    ASSERT_EQ (m.channels.size(), 2u);
    EXPECT_EQ (requestedNames, (std::vector<std::string> { "R01", "R03", "R04", "R01", "R03", "R04" }));
    EXPECT_EQ (requestedBlocks, std::vector<int> (6, 300));
    // With R03 providing a model, the hybrid latency is 11, and every model slot gets an 11-sample
    // physics delay.
    EXPECT_EQ (m.hybridLatency, 11);

    auto& s = m.channels[0];
    // The two gains are compared by exact float value.
    EXPECT_EQ (s.slots[1].gain, 1.4483063f);
    EXPECT_EQ (s.modelSlots[1].gain, 1.4055958f);
    EXPECT_EQ (s.slots[0].fluxBlock, 0);
    EXPECT_EQ (s.slots[2].fluxBlock, 1);
    EXPECT_EQ (s.modelSlots[1].dcMean, 0.25);
    EXPECT_TRUE (s.modelSlots[0].modelDelay.empty());
    EXPECT_TRUE (s.modelSlots[1].modelDelay.empty());
    for (const auto& slot : s.modelSlots)
        EXPECT_EQ (slot.physicsDelay.size(), 11u);

    auto* fake = static_cast<FakeModel*> (s.modelSlots[1].model.get());
    // flagDuringReset shows the warm-up was switched on for reset, while the model's own flag is
    // off again afterwards.
    EXPECT_TRUE (fake->flagDuringReset); // warmed up even though the model's own flag is off
    EXPECT_FALSE (fake->getWarmUpOnReset());
    EXPECT_EQ (fake->getMaxBufferSize(), 300);
    EXPECT_EQ (fake->getProcessingSampleRate(), 48000.0);

    // A channel count of 0 still yields one channel, and with no builder the latency is just the
    // physics path's 68.
    auto none = makeModel (48000.0, 300, 0, false, nullptr);
    EXPECT_EQ (none.channels.size(), 1u);
    EXPECT_EQ (none.hybridLatency, 0);
    for (const auto& slot : none.channels[0].modelSlots)
        EXPECT_EQ (slot.physicsDelay.size(), 1u);
    EXPECT_EQ (none.getLatencySamples(), 68);
}

TEST (PhysicsModelPrepare, BlockSizesLatencyAndFifoFollowTheHostRate)
{
    struct Case
    {
        // Expected values for one host rate: hybridBlock, the resampler's half length and the
        // latency in samples.
        double rate;
        int block, hybridBlock, inHalfLength, latency;
    };
    // Latencies without the equalizer's 16 samples, with the neural model present.
    // clang-format off
    const Case cases[] = {
        { 48000.0, 512, 512, 48, 79 },    { 48000.4, 512, 512, 48, 79 }, { 44100.0, 512, 566, 44, 164 },
        { 44100.0, 1, 26, 44, 164 },      { 88200.0, 512, 287, 88, 324 }, { 96000.0, 512, 264, 96, 353 },
        { 192000.0, 512, 136, 192, 703 }, { 32000.0, 512, 776, 32, 120 }, { 48000.6, 512, 520, 48, 178 },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        // 48000 and 48000.4 Hz run without resampling (79 = 68 + 11), while 48000.6 Hz resamples.
        // At 44100 Hz: (68 + 11 + 48) x 44100 / 48000 + 44 + 3 = 163.68, which rounds to 164.
        SCOPED_TRACE (c.rate);
        auto m = makeModel (c.rate, c.block, 1, true, &buildConstantModel);
        EXPECT_EQ (m.hybridBlock, c.hybridBlock);
        EXPECT_EQ (m.getLatencySamples(), c.latency);
        const auto& s = m.channels[0];
        // Hybrid on at prepare starts the envelope at full level.
        EXPECT_EQ (s.hybridEnv, 1.0f);
        EXPECT_TRUE (s.hybridActive);
        if (m.resampling)
        {
            EXPECT_EQ (s.inResampler.getHalfLength(), c.inHalfLength);
            EXPECT_EQ (s.fifoCount, 3);
            // The output FIFO is sized 2 x max(16, block) + 256 and starts as silence.
            EXPECT_EQ (s.outputFifo.size(), size_t (2 * std::max (16, c.block) + 256));
            for (float x : s.outputFifo)
                EXPECT_EQ (x, 0.0f);
        }
        else
        {
            EXPECT_EQ (s.fifoCount, 0);
            EXPECT_TRUE (s.outputFifo.empty());
            // Without resampling, the input resampler's step is 1.
            EXPECT_EQ (s.inResampler.getStep(), 1.0);
        }
    }
}

TEST (PhysicsModelBlock, EmptyCallsAndUnknownChannelsLeaveTheBufferAlone)
{
    auto m = makeModel (44100.0, 64, 1, false, nullptr);
    std::vector<float> buffer (64, 0.5f);
    // Channel 1 does not exist in a one-channel model and -1 is out of range; both calls, and the
    // empty call, must leave the buffer untouched.
    m.processChannel (1, 1, buffer.data(), 64);
    m.processChannel (-1, 1, buffer.data(), 64);
    m.processChannel (0, 1, buffer.data(), 0);
    for (float x : buffer)
        EXPECT_EQ (x, 0.5f);
    // Since no call processed audio, no slot has been chosen yet.
    EXPECT_EQ (m.channels[0].currentSlot, -1);

    // A slot number outside 0..2 is taken as the nearest slot rather than read out of bounds.
    m.processChannel (0, 7, buffer.data(), 64);
    EXPECT_EQ (m.channels[0].currentSlot, 2);
}

// An impulse comes out 68 samples later at unity gain; the first 29 samples are the empty delay.
TEST (PhysicsModelBlock, ImpulseAppearsAfterTheSixtyEightSampleLatency)
{
    // A fresh model per slot, so each slot is taken at once with no switch pending.
    for (int slot = 0; slot < 3; ++slot)
    {
        SCOPED_TRACE (slot);
        auto m = makeModel (48000.0, 512, 1, false, nullptr);
        std::vector<float> in (512, 0.0f);
        // A small impulse keeps the nonlinear terms small, so out[68] should come close to 0.01.
        in[0] = 0.01f;
        const auto out = run (m, in, 512, [&] (int) { return slot; });
        EXPECT_EQ (m.channels[0].currentSlot, slot);
        EXPECT_EQ (m.channels[0].nextSlot, -1);
        for (int t = 0; t < 29; ++t)
            EXPECT_EQ (out[size_t (t)], 0.0f) << t;
        size_t peak = 0;
        for (size_t t = 1; t < out.size(); ++t)
            if (std::abs (out[t]) > std::abs (out[peak]))
                peak = t;
        EXPECT_EQ (peak, 68u);
        if (slot != 2) // the band-pass of configuration 2 spreads the impulse
        {
            EXPECT_NEAR (out[68], 0.01f, 0.0015f);
        }
    }
}

// A request waits 216 samples on the old slot, crossfades over 2880 and then leaves the new slot
// alone; requests made during the switch are ignored until it completes.
TEST (PhysicsModelBlock, SlotSwitchWaitsCrossfadesAndIgnoresRequestsMeanwhile)
{
    // fadeStart = 4 x 256 + 216 = 1240, and the fade runs to 1240 + 2880 = 4120; ref0 and ref2
    // render the same input on a single slot for comparison.
    const int block = 256;
    const auto input = velmora::test::randomFloats (block * 24, 11, 0.1f);
    auto ref0 = makeModel (48000.0, block, 1, false, nullptr);
    auto ref2 = makeModel (48000.0, block, 1, false, nullptr);
    const auto y0 = run (ref0, input, block, [] (int) { return 0; });
    const auto y2 = run (ref2, input, block, [] (int) { return 2; });

    auto m = makeModel (48000.0, block, 1, false, nullptr);
    auto& s = m.channels[0];
    std::vector<float> y (input);
    for (int call = 0; call < 24; ++call)
    {
        // clang-format off
        const int slot = call < 4 ? 0 : call < 6 ? 2 : 1; // the switch to 2 starts with call 4
        // Calls 6 to 15 ask for slot 1 while the switch to 2 is under way; those requests must
        // have no effect.
        m.processChannel (0, slot, y.data() + call * block, block);
        // clang-format on
        if (call >= 4 && call <= 15)
        {
            // During the wait and the fade, slot 0 stays current and its kernel stays active.
            EXPECT_EQ (s.currentSlot, 0) << call;
            EXPECT_EQ (s.nextSlot, 2) << call;
            EXPECT_TRUE (s.linearConvolver.isKernelActive (0)) << call;
        }
        if (call == 16) // the crossfade ends at sample 1024 + 216 + 2880 - 1 = 4119, in this call
        {
            // Once the fade is done, slot 2 is current and slot 0's linear and flux kernels are
            // switched off.
            EXPECT_EQ (s.currentSlot, 2);
            EXPECT_EQ (s.nextSlot, -1);
            EXPECT_FALSE (s.slots[0].active);
            EXPECT_FALSE (s.linearConvolver.isKernelActive (0));
            EXPECT_FALSE (s.fluxA.convolver.isKernelActive (0));
        }
        if (call == 17) // the still different request starts a new switch
        {
            // Slot 1 is still requested, so a new switch begins.
            EXPECT_EQ (s.nextSlot, 1);
        }
    }
    const int fadeStart = 4 * block + 216;
    // Only samples before 17 x 256 = 4352 are checked, ahead of the second switch.
    for (int t = 0; t < 17 * block; ++t)
    {
        double expected = y0[size_t (t)];
        if (t >= fadeStart + 2880)
            expected = y2[size_t (t)];
        else if (t >= fadeStart)
        {
            // A linear crossfade: g is 0 at fadeStart and reaches 2879/2880 on the fade's last
            // sample.
            const double g = double (t - fadeStart) / 2880.0;
            expected = g * y2[size_t (t)] + (1.0 - g) * y0[size_t (t)];
        }
        ASSERT_NEAR (y[size_t (t)], expected, 2e-6) << t;
    }
}

TEST (PhysicsModelBlock, SwitchToASlotWithAModelWaitsLongerWhileTheHybridIsActive)
{
    for (bool hybrid : { false, true })
    {
        auto m = makeModel (48000.0, 100, 1, hybrid, &buildConstantModel);
        std::vector<float> buffer (100, 0.0f);
        m.processChannel (0, 0, buffer.data(), 100);
        m.processChannel (0, 1, buffer.data(), 100);
        // After one 100-sample call the wait is 7200 - 100 or 216 - 100, depending on whether the
        // hybrid is active.
        EXPECT_EQ (m.channels[0].switchWait, (hybrid ? 7200 : 216) - 100) << hybrid;
    }
}

// On silence the physics output is exactly zero, so the output shows the model's contribution:
// (1 - dcMean) x model gain x envelope x output scale.
TEST (PhysicsModelHybrid, EnvelopeHoldsRisesFallsAndResumesWithoutHold)
{
    auto m = makeModel (48000.0, 480, 1, false, &buildConstantModel);
    auto* fake = static_cast<FakeModel*> (m.channels[0].modelSlots[1].model.get());
    // The model's constant 1 less dcMean 0.25, times modelSlots[1].gain, times the output scale,
    // so envelope holds the level in units of full scale.
    const double unit = 0.75 * 1.4055958 * 0.8044517636299133;
    std::vector<float> envelope;
    auto play = [&] (int samples) {
        std::vector<float> buffer (size_t (samples), 0.0f);
        for (int start = 0; start < samples; start += 480)
            m.processChannel (0, 1, buffer.data() + start, std::min (480, samples - start));
        for (float v : buffer)
            envelope.push_back (float (v / unit));
    };

    play (4800);
    // While the hybrid is off the model is never called.
    EXPECT_EQ (fake->processCalls, 0); // off: the model does not run
    m.hybridOn = true;
    // Holds 7200, ramps up 2880 to 1, then stays at 1 (clamped) for 960.
    play (7200 + 2880 + 960);
    m.hybridOn = false;
    // Falls by 1440 / 2880 to 0.5, rises at once by 960 / 2880 to about 0.833, then reaches 0
    // after 2400 samples and stays there.
    play (1440);
    m.hybridOn = true;
    play (960);
    m.hybridOn = false;
    play (2880 + 960);
    const int callsWhenOff = fake->processCalls;
    play (960);
    // Once the envelope has reached 0 the model stops running and the hybrid goes inactive.
    EXPECT_EQ (fake->processCalls, callsWhenOff);
    EXPECT_FALSE (m.channels[0].hybridActive);

    // Expected envelope, sample by sample.
    std::vector<double> expected;
    double env = 0.0;
    const double step = 1.0 / 2880.0;
    auto hold = [&] (int n) { expected.insert (expected.end(), size_t (n), env); };
    auto ramp = [&] (int n, double dir) {
        for (int i = 0; i < n; ++i)
            expected.push_back (env = std::clamp (env + dir * step, 0.0, 1.0));
    };
    hold (4800);
    hold (7200);
    ramp (2880 + 960, +1.0);
    ramp (1440, -1.0);
    ramp (960, +1.0); // straight back up from half way, no hold
    ramp (2880 + 960 + 960, -1.0);
    ASSERT_EQ (envelope.size(), expected.size());
    for (size_t t = 0; t < expected.size(); ++t)
        ASSERT_NEAR (envelope[t], expected[t], 2e-4) << t;
}

TEST (PhysicsModelHybrid, OnAtPrepareIsHeardAtFullLevelAtOnce)
{
    // Hybrid on at prepare, so the first block already carries the model's full contribution.
    auto m = makeModel (48000.0, 64, 1, true, &buildConstantModel);
    std::vector<float> buffer (64, 0.0f);
    m.processChannel (0, 1, buffer.data(), 64);
    const float unit = float (0.75 * 1.4055958 * 0.8044517636299133);
    // The physics delay of 11 samples holds silence, the model output is not delayed.
    for (float v : buffer)
        EXPECT_NEAR (v, unit, 1e-5f);
}

// End to end at many host rates: a 500 Hz sine comes out at unity gain, delayed by exactly the
// latency the model reports before rounding, whatever the block sizes.
TEST (PhysicsModelBlock, HostRateSineComesOutAtUnityGainAfterTheReportedLatency)
{
    // 8000 Hz is included alongside rates above 48 kHz.
    for (double rate : { 48000.0, 44100.0, 48000.6, 32000.0, 8000.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        auto m = makeModel (rate, 512, 1, false, nullptr);
        const auto& s = m.channels[0];
        double latency = 68.0;
        if (m.resampling)
            latency = (68.0 + 48.0) * rate / 48000.0 + std::max (2.0, std::round (0.001 * rate)) + 3.0;
        ASSERT_EQ (m.getLatencySamples(), int (std::nearbyint (latency)));
        (void) s;

        const size_t n = size_t (0.6 * rate);
        std::vector<float> y (n);
        const double a = 0.1, hz = 500.0;
        for (size_t t = 0; t < n; ++t)
            y[t] = float (a * std::sin (2.0 * pi * hz * double (t) / rate));
        std::mt19937 rng (3);
        std::uniform_int_distribution<int> blocks (1, 512);
        // Random call lengths from 1 to 512 exercise the resampler FIFOs.
        for (size_t start = 0; start < n;)
        {
            const int c = int (std::min (size_t (blocks (rng)), n - start));
            m.processChannel (0, 1, y.data() + start, c);
            start += size_t (c);
        }
        double worst = 0.0;
        // Checks the last 0.2 s of a 0.6 s run against the input sine delayed by the unrounded
        // latency, within 3 % of its amplitude.
        for (size_t t = size_t (0.4 * rate); t < n; ++t)
            worst = std::max (worst, std::abs (y[t] - a * std::sin (2.0 * pi * hz * (double (t) - latency) / rate)));
        EXPECT_LT (worst, 0.03 * a);
    }
}

// The circuit's colour: faint at low level, growing with drive, while the fundamental stays at
// unity gain.
TEST (PhysicsModelBlock, HarmonicsRiseWithLevel)
{
    double thd[2];
    // 0.03 and 1.0 are levels about 30 dB apart, both run through slot 1.
    const double levels[2] = { 0.03, 1.0 };
    for (int k = 0; k < 2; ++k)
    {
        auto m = makeModel (48000.0, 480, 1, false, nullptr);
        std::vector<float> x (48000);
        for (size_t t = 0; t < x.size(); ++t)
            x[t] = float (levels[k] * std::sin (2.0 * pi * 100.0 * double (t) / 48000.0));
        const auto y = run (m, x, 480, [] (int) { return 1; });
        // Measured over the second half second, which spans 50 whole cycles of 100 Hz.
        const double h1 = amplitudeAt (y, 24000, 24000, 100.0, 48000.0);
        const double h2 = amplitudeAt (y, 24000, 24000, 200.0, 48000.0);
        const double h3 = amplitudeAt (y, 24000, 24000, 300.0, 48000.0);
        EXPECT_NEAR (20.0 * std::log10 (h1 / levels[k]), 0.0, 0.5) << levels[k];
        // THD counts only the 2nd and 3rd harmonics.
        thd[k] = std::sqrt (h2 * h2 + h3 * h3) / h1;
    }
    EXPECT_LT (thd[0], 1e-3);
    EXPECT_LT (thd[1], 0.1);
    EXPECT_GT (thd[1], 3.0 * thd[0]);
}

// Random configurations, hybrid toggles, extreme, NaN and silent blocks on a stereo pair at a
// resampled rate: the output stays finite and returns to silence after silence.
TEST (PhysicsModelSoak, RandomChangesStayFiniteAndEndInSilence)
{
    // 44100 Hz forces resampling, and the echo model gives slot 2 a model that depends on its
    // input.
    auto m = makeModel (44100.0, 256, 2, false, &buildEchoModel);
    std::mt19937 rng (5);
    std::uniform_int_distribution<int> sizes (1, 256), slots (0, 2), kinds (0, 4);
    std::uniform_real_distribution<float> unit (-1.0f, 1.0f);
    std::vector<float> buffer (256);
    for (int call = 0; call < 600; ++call)
    {
        const int n = sizes (rng);
        const int kind = kinds (rng);
        for (int i = 0; i < n; ++i)
        {
            const float v = unit (rng);
            // Kinds are: silence, ±1e30, a NaN every 7th sample, 64 x noise (about +36 dB) and
            // half-scale noise.
            buffer[size_t (i)] = kind == 0   ? 0.0f
                                 : kind == 1 ? (v > 0 ? 1e30f : -1e30f)
                                 : kind == 2 ? (i % 7 == 0 ? std::nanf ("") : v)
                                 : kind == 3 ? 64.0f * v
                                             : 0.5f * v;
        }
        if (rng() % 8 == 0)
            m.hybridOn = ! m.hybridOn;
        const int slot = slots (rng);
        for (int ch = 0; ch < 2; ++ch)
        {
            // Each channel processes its own copy of the same input.
            std::vector<float> copy (buffer.begin(), buffer.begin() + n);
            m.processChannel (ch, slot, copy.data(), n);
            for (int i = 0; i < n; ++i)
                ASSERT_TRUE (std::isfinite (copy[size_t (i)])) << call << " " << i;
        }
    }
    m.hybridOn = false;
    float peakOfLastBlock = 0.0f;
    // About 6 s of silence, 1033 calls of 256, with the hybrid off on channel 0 slot 1.
    for (int call = 0; call < int (6.0 * 44100 / 256); ++call)
    {
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        m.processChannel (0, 1, buffer.data(), 256);
        peakOfLastBlock = 0.0f;
        for (float v : buffer)
        {
            ASSERT_TRUE (std::isfinite (v));
            peakOfLastBlock = std::max (peakOfLastBlock, std::abs (v));
        }
    }
    // The flux features' DC trackers (0.25 Hz) set the pace after a +36 dB overload.
    EXPECT_LT (peakOfLastBlock, 3e-5f);
}

TEST (PhysicsModelBlock, SwitchingAnActiveSlotOnAgainKeepsItsDelays)
{
    auto m = makeModel (48000.0, 256, 1, false, nullptr);
    auto input = velmora::test::randomFloats (256, 4, 0.2f);
    m.processChannel (0, 1, input.data(), 256);
    auto& s = m.channels[0];
    // Snapshots slot 1's delay line and feature ring after one block of noise.
    const auto delay = s.slots[1].linearDelay;
    const std::vector<float> ring (std::begin (s.slots[1].featureRing), std::end (s.slots[1].featureRing));
    // Activating a slot that is already active must leave its state as it was.
    s.setSlotActive (1, true);
    EXPECT_EQ (s.slots[1].linearDelay, delay);
    EXPECT_EQ (std::vector<float> (std::begin (s.slots[1].featureRing), std::end (s.slots[1].featureRing)), ring);
    EXPECT_NE (std::count (delay.begin(), delay.end(), 0.0f), long (delay.size()));

    s.setSlotActive (1, false);
    // Switching off deactivates the slot's linear and flux kernels.
    EXPECT_FALSE (s.linearConvolver.isKernelActive (1));
    EXPECT_FALSE (s.fluxA.convolver.isKernelActive (1));
    EXPECT_EQ (s.slots[1].linearDelay, delay); // switching off clears nothing
    s.setSlotActive (1, true);
    // Activating the slot again after it was off resets its linear delay, which afterwards holds
    // 29 zeros.
    EXPECT_EQ (std::count (s.slots[1].linearDelay.begin(), s.slots[1].linearDelay.end(), 0.0f), 29);
}
