/*
 * Blends, frame by frame, the first `channels` rows of each column with their primary-activated
 * form. The gate is rows channels..2*channels-1 passed through the secondary activation, giving
 * gate*act(raw) + (1-gate)*raw. prepare sizes the three scratch vectors ahead of time, so the
 * assignments in apply keep their size and Eigen does not reallocate them. A negative channel
 * count is clamped to zero, which turns apply into a no-op.
 */
#include "nam/BlendingActivation.h"

namespace nam::wavenet
{
BlendingActivation::BlendingActivation (std::shared_ptr<activations::Activation> primary,
                                        std::shared_ptr<activations::Activation> secondary, int numChannels)
    : primaryActivation (std::move (primary)), secondaryActivation (std::move (secondary)),
      channels (numChannels < 0 ? 0 : numChannels)
{
}

void BlendingActivation::prepare()
{
    rawBuffer.resize (channels);
    activatedBuffer.resize (channels);
    gateBuffer.resize (channels);
}

void BlendingActivation::apply (Eigen::MatrixXf& z, int numFrames)
{
    if (channels == 0)
        return;
    for (int j = 0; j < numFrames; ++j)
    {
        auto column = z.col (j);
        // The raw values are copied out first because the head of the column is overwritten by the
        // blend.
        rawBuffer = column.head (channels);
        activatedBuffer = rawBuffer;
        primaryActivation->applyPerChannel (activatedBuffer);
        gateBuffer = column.segment (channels, channels);
        secondaryActivation->applyPerChannel (gateBuffer);
        column.head (channels).array() = gateBuffer.array() * activatedBuffer.array()
                                         + (1.0f - gateBuffer.array()) * rawBuffer.array();
    }
}
} // namespace nam::wavenet
