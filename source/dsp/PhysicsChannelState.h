#pragma once

#include "dsp/FluxFeatureBlock.h"
#include "dsp/ModelSlot.h"
#include "dsp/PartitionedConvolver.h"
#include "dsp/PhysicsSlot.h"
#include "dsp/SampleRing.h"
#include "dsp/SincResampler.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace velmora
{
// Builds the neural model of a slot by name; leaves `out` null when there is none.
using ModelBuilder = void (*) (std::unique_ptr<nam::DSP>& out, const char* name, int blockSize, double* dcMean);

// Everything the physics model keeps for one channel: filter histories, the convolvers of the
// three circuit configurations, the feature blocks, the converters and the neural models.
struct PhysicsChannelState
{
    static constexpr int numSlots = 3;
    static constexpr int halfSampleTaps = 24;
    static constexpr int decimationTaps = 49;
    static constexpr int inputRingLength = 57;

    // The transformed kernels of every channel's convolvers: the same in every channel of every
    // instance, so made once per process and shared, immutable.
    struct SharedKernels
    {
        FluxFeatureBlock::Kernels linear, featuresA, featuresB, preFilter;
    };

    // Host thread: the process's kernels, made on first use and released with their last user.
    static std::shared_ptr<const SharedKernels> sharedKernels();

    // Host thread, once per prepare (the converter arguments are only used when resampling).
    struct SetUp
    {
        int hybridBlock = 512;
        bool resampling = false;
        double hostRate = 48000.0;
        int hostMaxBlock = 512;
        ModelBuilder buildModel = nullptr;
    };
    void setUp (const SetUp& settings);

    // Host thread: sizes the model slots' alignment delays once the hybrid latency is known.
    void sizeModelDelays (int hybridLatency);

    // Host thread: silence, every slot off, models warmed up, converters restarted.
    void prepareReset (bool hybridOn, bool resampling, int hybridBlock);

    // Returns the signal state to silence, keeping the set-up.
    void reset();

    // Audio thread: switches configuration slot `slot` on (primed, so exact at once) or off.
    void setSlotActive (int slot, bool on) noexcept;

    bool hasAnyModel() const;

    // The two filters fixed by the circuit model (exposed for tests).
    static void computeHalfSampleFir (float* taps);
    static void computeDecimationFir (float* taps);

    FluxFeatureBlock& featureBlockOf (int slot) { return slots[slot].fluxBlock == 1 ? fluxB : fluxA; }

    std::shared_ptr<const SharedKernels> kernels; // held so the cache keeps them while prepared
    float halfSampleFir[halfSampleTaps] {};
    SampleRingSet halfRings;
    SampleRingSet wholeRings;
    PartitionedConvolver linearConvolver;
    SampleRing inputRing;
    float linearInputs[5] {};
    double highpassState[16] {};
    float decimationFir[decimationTaps] {};
    FluxFeatureBlock fluxA;
    FluxFeatureBlock fluxB;
    PhysicsSlot slots[numSlots];
    int64_t sampleCount = 0;
    int64_t decimatedCount = 0;
    int linearDelayPos = 0;
    SincResampler inResampler;
    SincResampler outResampler;
    std::vector<float> modelRateIn;
    std::vector<float> modelRateOut;
    std::vector<float> resampledOut;
    std::vector<float> outputFifo;
    std::vector<float> slotOutput[numSlots];
    ModelSlot modelSlots[numSlots];
    int fifoCount = 0;
    int currentSlot = -1;
    int nextSlot = -1;
    int switchWait = 0;
    int switchFade = 0;
    float hybridEnv = 0.0f;
    int hybridHold = 0;
    bool hybridActive = false;
};
} // namespace velmora
