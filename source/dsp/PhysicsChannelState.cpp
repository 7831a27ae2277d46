/*
 * Sets up and resets one channel's state, in which each of three slots runs its measured linear
 * and side kernels through a shared five-input convolver and its feature kernels through one of
 * two feature blocks, with optional neural models beside them. The transformed kernels are built
 * by makeSharedKernels, cached under the fixed model rate, and read by every channel's convolvers
 * as immutable shared data. setUp must come first: it sizes rings, filters, slot buffers, models
 * and the optional resamplers, then calls reset. prepareReset also deactivates the slots and warms
 * up the models, and setSlotActive switches a slot on or off from the audio thread.
 */
#include "dsp/PhysicsChannelState.h"

#include "dsp/SharedDataCache.h"

#include <numbers>
#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

namespace velmora
{
namespace
{
using std::numbers::pi;
constexpr double modelRate = 48000.0;
constexpr const char* modelNames[PhysicsChannelState::numSlots] = { "R01", "R03", "R04" };
constexpr float modelGains[PhysicsChannelState::numSlots] = { 1.4482938051223755f, 1.4055957794189453f,
                                                              1.4479261636734009f };

// Modified Bessel function I0 by its power series, always 64 terms.
double besselI0Series (double x)
{
    // term is (x/2)^k / k!, and the series adds its squares: I0(x) = sum over k of ((x/2)^k /
    // k!)^2.
    double term = 1.0, sum = 1.0;
    for (int k = 1; k < 64; ++k)
    {
        term *= (x / 2.0) / double (k);
        sum += term * term;
    }
    return sum;
}

void zero (std::vector<float>& v) { std::fill (v.begin(), v.end(), 0.0f); }

// Input 0 takes the slot's linear kernel at its declared length, and inputs 1 to 4 take the side
// kernels at 256 taps each. These lengths are shared by all kernels, so longer taps are cut and
// shorter ones padded.
constexpr int linearLengths[5] = { int (PhysicsSlotData::linearLength), 256, 256, 256, 256 };

// Slot 2 (band-pass) has the pre-filtered feature block B, slots 0 and 1 share block A.
constexpr int fluxBlockOfSlot (int slot) { return slot == 2 ? 1 : 0; }

void prepareLinearConvolver (PartitionedConvolver& linear, FluxFeatureBlock::Kernels kernels)
{
    // This is the only place that fixes the linear convolver's shape. Channels pass the shared
    // spectra, which prepare rejects for any other shape, while makeSharedKernels passes null and
    // then loads the taps itself.
    linear.prepare (5, linearLengths, PhysicsChannelState::numSlots, std::move (kernels));
}

// Loads every slot's measured kernels into convolvers of the channel's shapes and hands them over.
std::unique_ptr<PhysicsChannelState::SharedKernels> makeSharedKernels()
{
    const auto& entries = PhysicsSlotData::entries();
    PartitionedConvolver linear;
    prepareLinearConvolver (linear, nullptr);
    FluxFeatureBlock blocks[2];
    // blocks[1] is the one whose preFilter is shared below, matching fluxB in setUp.
    blocks[0].setUp (&entries[1], false);
    blocks[1].setUp (&entries[2], true);
    for (int j = 0; j < PhysicsChannelState::numSlots; ++j)
    {
        const auto& e = entries[size_t (j)];
        linear.setKernel (j, 0, e.linearKernel, int (e.linearKernelLength));
        for (int k = 0; k < PhysicsSlotData::numSideKernels; ++k)
            linear.setKernel (j, 1 + k, e.sideKernels + k * PhysicsSlotData::sideKernelLength,
                              int (PhysicsSlotData::sideKernelLength));
        auto& features = blocks[fluxBlockOfSlot (j)].convolver;
        features.setKernel (j, 0, e.featureKernel0, int (e.featureKernel0Length));
        for (int k = 0; k < PhysicsSlotData::numFeatureKernels; ++k)
            features.setKernel (j, 1 + k, e.featureKernels + k * PhysicsSlotData::featureKernelLength,
                                int (PhysicsSlotData::featureKernelLength));
    }

    auto shared = std::make_unique<PhysicsChannelState::SharedKernels>();
    // shareKernels must come after every setKernel, because loads throw once the kernels are
    // shared.
    shared->linear = linear.shareKernels();
    shared->featuresA = blocks[0].convolver.shareKernels();
    shared->featuresB = blocks[1].convolver.shareKernels();
    shared->preFilter = blocks[1].preFilter.shareKernels();
    return shared;
}

// Resets a model with warm-up forced on, restoring the model's own flag even if reset throws.
void warmUpModel (nam::DSP& model, int blockSize)
{
    // The destructor puts the saved flag back on both the normal and the throwing path out of
    // reset.
    struct RestoreFlag
    {
        nam::DSP& m;
        bool saved;
        ~RestoreFlag() { m.setWarmUpOnReset (saved); }
    } restore { model, model.getWarmUpOnReset() };
    model.setWarmUpOnReset (true);
    model.reset (modelRate, blockSize);
}
} // namespace

void PhysicsChannelState::computeHalfSampleFir (float* taps)
{
    double h[halfSampleTaps];
    double sum = 0.0;
    // The taps sit at half-integer offsets around 11.5, so t is never 0 and the sinc needs no
    // special case. For example, i = 0 gives t = -11.5 and u = -0.92, so the window is I0(6.8 *
    // sqrt(0.1536)) / I0(6.8).
    const double i0Beta = besselI0Series (6.8);
    for (int i = 0; i < halfSampleTaps; ++i)
    {
        const double t = double (i) - 11.5;
        const double u = t / 12.5;
        const double w = besselI0Series (6.8 * std::sqrt (1.0 - u * u)) / i0Beta;
        h[i] = std::sin (pi * t) / (pi * t) * w;
        sum += h[i];
    }
    // Dividing by the sum makes the taps add up to 1, so a constant input passes at unit gain.
    for (int i = 0; i < halfSampleTaps; ++i)
        taps[i] = float (h[i] / sum);
}

void PhysicsChannelState::computeDecimationFir (float* taps)
{
    double h[decimationTaps];
    double sum = 0.0;
    const double i0Beta = besselI0Series (5.0);
    for (int t = 0; t < decimationTaps; ++t)
    {
        // The sinc's zero crossings fall every 10 taps around the centre tap 24. r runs from -1 at
        // t = 0 to 1 at t = 48, where the window falls to 1 / I0(5). The centre tap is set to 1
        // because the formula would divide 0 by 0 there.
        const double u = double (t - 24) / 10.0;
        const double sinc = t == 24 ? 1.0 : std::sin (pi * u) / (pi * u);
        const double r = double (t - 24) / 24.0;
        h[t] = sinc * besselI0Series (5.0 * std::sqrt (1.0 - r * r)) / i0Beta;
        sum += h[t];
    }
    for (int t = 0; t < decimationTaps; ++t)
        taps[t] = float (h[t] / sum);
}

std::shared_ptr<const PhysicsChannelState::SharedKernels> PhysicsChannelState::sharedKernels()
{
    // The kernels are at the model's fixed rate whatever the host runs at: one entry.
    static SharedDataCache<int, SharedKernels> cache;
    // The kernels do not depend on the host rate, so the key is always modelRate and the cache
    // holds at most this one entry.
    return cache.get (int (modelRate), makeSharedKernels);
}

void PhysicsChannelState::setUp (const SetUp& s)
{
    const auto& entries = PhysicsSlotData::entries();

    // Keeping the pointer as a member holds the shared spectra alive for as long as the convolvers
    // read them.
    kernels = sharedKernels();
    prepareLinearConvolver (linearConvolver, kernels->linear);

    computeHalfSampleFir (halfSampleFir);
    for (auto& r : halfRings)
        r.setUp (24);
    for (auto& r : wholeRings)
        r.setUp (12);
    inputRing.setUp (inputRingLength);
    computeDecimationFir (decimationFir);

    fluxA.setUp (&entries[1], kernels->featuresA, nullptr);
    fluxB.setUp (&entries[2], kernels->featuresB, kernels->preFilter);

    for (int j = 0; j < numSlots; ++j)
    {
        auto& slot = slots[j];
        const auto& e = entries[size_t (j)];
        slot.data = &e;
        slot.fluxBlock = fluxBlockOfSlot (j);
        slot.gain = float (std::pow (10.0, e.gainDb / 20.0));
        slot.linearDelay.assign (PhysicsSlot::linearDelayLength, 0.0f);
    }

    // reset clears the rings and delays sized above, so setUp leaves no stale samples.
    reset();

    for (auto& out : slotOutput)
        out.assign (size_t (s.hybridBlock), 0.0f);

    for (int k = 0; k < numSlots; ++k)
    {
        std::unique_ptr<nam::DSP> built;
        if (s.buildModel != nullptr)
        {
            // A model that fails while it is sized or warmed up leaves the slot without one.
            try
            {
                // Only std::exception is caught, so any other exception thrown by buildModel
                // propagates out of setUp.
                s.buildModel (built, modelNames[k], s.hybridBlock, &modelSlots[k].dcMean);
            }
            catch (const std::exception&)
            {
                built.reset();
            }
        }
        modelSlots[k].model = std::move (built);
        modelSlots[k].gain = modelGains[k];
    }

    if (s.resampling)
    {
        // The cutoff is 0.955 of the lower rate's Nyquist frequency. For example, a host at 44100
        // Hz gives 0.5 * 44100 * 0.955 = 21057.75 Hz.
        const double cutoff = std::min (modelRate, s.hostRate) * 0.5 * 0.955;
        // The third argument scales with the host rate, giving 44 at 44100 Hz and 48 at 48000 Hz,
        // but it never drops below 2.
        inResampler.prepare (s.hostRate, modelRate, std::max (2, int (std::lround (0.001 * s.hostRate))), cutoff,
                             s.hostMaxBlock);
        outResampler.prepare (modelRate, s.hostRate, 48, cutoff, s.hybridBlock);
        modelRateIn.assign (size_t (s.hybridBlock), 0.0f);
        modelRateOut.assign (size_t (s.hybridBlock), 0.0f);
        resampledOut.assign (size_t (std::ceil (double (s.hybridBlock) / outResampler.getStep())) + 10, 0.0f);
        // The FIFO is sized at twice the largest host block plus a 256-sample margin.
        outputFifo.assign (2 * size_t (s.hostMaxBlock) + 256, 0.0f);
    }
}

bool PhysicsChannelState::hasAnyModel() const
{
    return std::any_of (std::begin (modelSlots), std::end (modelSlots), [] (const ModelSlot& m) { return m.model != nullptr; });
}

void PhysicsChannelState::sizeModelDelays (int hybridLatency)
{
    for (auto& m : modelSlots)
    {
        // The model path's delay is 11 samples shorter than hybridLatency, and it is empty when
        // the slot has no model. The physics delay keeps at least one sample even at zero latency.
        if (m.model != nullptr)
            m.modelDelay.assign (size_t (std::max (0, hybridLatency - 11)), 0.0f);
        else
            m.modelDelay.clear();
        m.physicsDelay.assign (size_t (std::max (1, hybridLatency)), 0.0f);
    }
}

void PhysicsChannelState::prepareReset (bool hybridOn, bool resampling, int hybridBlock)
{
    reset();
    for (int j = 0; j < numSlots; ++j)
    {
        // Switching a kernel off computes nothing, so every slot starts inactive, and the next
        // setSlotActive call clears and primes it.
        linearConvolver.setKernelActive (j, false);
        featureBlockOf (j).convolver.setKernelActive (j, false);
        slots[j].active = false;
    }
    for (auto& m : modelSlots)
    {
        if (m.model != nullptr)
            warmUpModel (*m.model, hybridBlock);
        zero (m.modelDelay);
        zero (m.physicsDelay);
        m.modelDelayPos = 0;
        m.physicsDelayPos = 0;
    }
    currentSlot = -1;
    nextSlot = -1;
    switchWait = 0;
    switchFade = 0;
    hybridActive = hybridOn;
    // The envelope starts fully at its target, so no fade runs right after the reset.
    hybridEnv = hybridOn ? 1.0f : 0.0f;
    hybridHold = 0;
    if (resampling)
    {
        inResampler.reset();
        outResampler.reset();
        zero (outputFifo);
        // The output starts with three host-rate samples of silence.
        fifoCount = 3;
    }
}

void PhysicsChannelState::reset()
{
    linearConvolver.reset();
    inputRing.clear();
    std::fill (std::begin (highpassState), std::end (highpassState), 0.0);
    for (auto& r : halfRings)
        r.clear();
    for (auto& r : wholeRings)
        r.clear();
    fluxA.reset();
    fluxB.reset();
    for (auto& slot : slots)
    {
        zero (slot.linearDelay);
        std::fill (std::begin (slot.featureRing), std::end (slot.featureRing), 0.0f);
    }
    sampleCount = 0;
    decimatedCount = 0;
    linearDelayPos = 0;
}

// Audio thread.
void PhysicsChannelState::setSlotActive (int slot, bool on) noexcept
{
    auto& r = slots[slot];
    auto& features = featureBlockOf (slot).convolver;
    if (! on)
    {
        linearConvolver.setKernelActive (slot, false);
        features.setKernelActive (slot, false);
        r.active = false;
        return;
    }
    // Returning early keeps an active slot's delays and convolver state from being wiped
    // mid-stream.
    if (r.active)
        return;
    std::fill (r.linearDelay.begin(), r.linearDelay.end(), 0.0f);
    std::fill (std::begin (r.featureRing), std::end (r.featureRing), 0.0f);
    linearConvolver.setKernelActive (slot, true);
    // Priming recomputes the kernel's pending output blocks from the input history kept while it
    // was inactive, so its output is exact from the next sample. It must therefore follow
    // setKernelActive.
    linearConvolver.primeKernel (slot);
    features.setKernelActive (slot, true);
    features.primeKernel (slot);
    r.active = true;
}
} // namespace velmora
