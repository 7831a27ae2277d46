#pragma once

#include "dsp/PartitionedConvolver.h"
#include "dsp/PhysicsSlotData.h"

#include <memory>

namespace velmora
{
// Hysteresis features of the decimated (4800 Hz) signal: the signal, sixteen play operators on
// its leaky integral (the flux) and smooth functions of the flux, each weighted per circuit
// configuration by `convolver`.
class FluxFeatureBlock
{
public:
    static constexpr int numFeatures = 23;
    static constexpr int numPlayOperators = 16;

    FluxFeatureBlock() = default;
    FluxFeatureBlock (FluxFeatureBlock&&) = default;
    FluxFeatureBlock& operator= (FluxFeatureBlock&&) = default;

    using Kernels = std::shared_ptr<const PartitionedConvolver::KernelSpectra>;

    // Host thread: prepares both convolvers with kernels of their own and loads the pre-filter.
    void setUp (const PhysicsSlotData* entry, bool withPreFilter);

    // Host thread: prepares the feature convolver with the shared `featureKernels` and, when
    // `preFilterKernels` is given, the pre-filter with those.
    void setUp (const PhysicsSlotData* entry, Kernels featureKernels, Kernels preFilterKernels);

    // Clears the signal state; loaded kernels and the active set stay.
    void reset();

    // Audio thread: computes `features` for one decimated sample.
    void process (float x) noexcept;

    // Audio thread: the features of n decimated samples, numFeatures floats a sample, into out;
    // the same bits as n calls of process.
    void processBlock (const float* x, int n, float* out) noexcept;

    static double playWidth (int i);

    const PhysicsSlotData* data = nullptr;
    bool hasPreFilter = false;
    PartitionedConvolver preFilter;
    PartitionedConvolver convolver;
    float features[numFeatures] {};
    double integrator = 0.0;
    double play[numPlayOperators] {};
    double dcMean[numFeatures - 1] {};
    bool primed = false;

private:
    void computeFeatures (float x) noexcept;
};
} // namespace velmora
