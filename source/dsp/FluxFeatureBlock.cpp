#include "dsp/FluxFeatureBlock.h"

#include <cmath>
#include <utility>

namespace velmora
{
namespace
{
// A 1 Hz one-pole lowpass at 4800 Hz, unity gain at 0 Hz.
constexpr double integratorFeedback = 0.9986918594237979;
constexpr double integratorInput = 0.0013081405762020992;
// A 0.25 Hz one-pole lowpass at 4800 Hz that tracks each feature's DC.
constexpr double dcCoefficient = 0.0003271956945586352;

constexpr double playWidths[FluxFeatureBlock::numPlayOperators] = {
    0.0001, 0.00018478497974222906, 0.0003414548873833601, 0.000630957344480193,
    0.001165914401179831, 0.002154434690031882, 0.003981071705534973, 0.007356422544596414,
    0.013593563908785255, 0.025118864315095794, 0.046415888336127774, 0.08576958985908938,
    0.15848931924611143, 0.29286445646252374, 0.5411695265464638, 1.0
};

constexpr int numInputs = FluxFeatureBlock::numFeatures;
constexpr int numKernels = 3;
} // namespace

double FluxFeatureBlock::playWidth (int i) { return playWidths[i]; }

namespace
{
// The convolvers' shapes, with the given kernels or (null) room to load their own.
void prepareFeatureConvolver (PartitionedConvolver& features, FluxFeatureBlock::Kernels kernels)
{
    int lengths[numInputs];
    lengths[0] = 18747;
    for (int i = 1; i < numInputs; ++i)
        lengths[i] = int (PhysicsSlotData::featureKernelLength);
    features.prepare (numInputs, lengths, numKernels, std::move (kernels));
}

void preparePreFilter (PartitionedConvolver& filter, const PhysicsSlotData& entry, FluxFeatureBlock::Kernels kernels)
{
    const int preLength = int (entry.preFilterLength);
    filter.prepare (1, &preLength, 1, std::move (kernels));
    filter.setKernelActive (0, true);
}
} // namespace

void FluxFeatureBlock::setUp (const PhysicsSlotData* entry, bool withPreFilter)
{
    data = entry;
    hasPreFilter = withPreFilter;
    prepareFeatureConvolver (convolver, nullptr);
    if (hasPreFilter)
    {
        preparePreFilter (preFilter, *entry, nullptr);
        preFilter.setKernel (0, 0, entry->preFilter, int (entry->preFilterLength));
    }
}

void FluxFeatureBlock::setUp (const PhysicsSlotData* entry, Kernels featureKernels, Kernels preFilterKernels)
{
    data = entry;
    hasPreFilter = preFilterKernels != nullptr;
    prepareFeatureConvolver (convolver, std::move (featureKernels));
    if (hasPreFilter)
        preparePreFilter (preFilter, *entry, std::move (preFilterKernels));
}

void FluxFeatureBlock::reset()
{
    convolver.reset();
    if (hasPreFilter)
        preFilter.reset();
    integrator = 0.0;
    for (auto& p : play)
        p = 0.0;
    for (auto& m : dcMean)
        m = 0.0;
    primed = false;
}

// Audio thread.
void FluxFeatureBlock::process (float x) noexcept
{
    if (hasPreFilter)
        x = preFilter.processSample (&x)[0];
    features[0] = x;

    integrator = integrator * integratorFeedback + double (x) * integratorInput;
    const double d = integrator / data->fluxScale;

    for (int i = 0; i < numPlayOperators; ++i)
    {
        const double r = playWidths[i];
        if (! primed)
            play[i] = d;
        else if (d - r > play[i])
            play[i] = d - r;
        else if (play[i] > d + r)
            play[i] = d + r;
        features[1 + i] = float ((d - play[i]) / r);
    }

    features[17] = float (d * d);
    features[18] = float (d * d * d);
    features[19] = float (2.0 * std::tanh (0.5 * d) - d);
    features[20] = float (5.0 * std::tanh (d / 5.0) - d);
    features[21] = float (10.0 * std::tanh (d / 10.0) - d);
    features[22] = float (20.0 * std::tanh (d / 20.0) - d);
    primed = true;

    for (int k = 0; k < numFeatures - 1; ++k)
    {
        const double v = double (features[1 + k]);
        dcMean[k] += dcCoefficient * (v - dcMean[k]);
        features[1 + k] = float (v - dcMean[k]);
    }
}
} // namespace velmora
