/*
 * Gates a stacked signal column by column: two activations run on the top and the next `channels`
 * rows, and their elementwise product replaces the top rows.
 */
#include "nam/GatingActivation.h"

#include <stdexcept>

namespace nam::wavenet
{
GatingActivation::GatingActivation (std::shared_ptr<activations::Activation> primary,
                                    std::shared_ptr<activations::Activation> secondary, int numChannels)
    : primaryActivation (std::move (primary)), secondaryActivation (std::move (secondary)), channels (numChannels)
{
    if (channels < 1)
        throw std::invalid_argument ("GatingActivation: number of input channels must be positive");
}

void GatingActivation::prepare()
{
    // Sizing the buffers here lets the per-column assignments in apply reuse this storage instead
    // of allocating on the audio thread.
    primaryBuffer.resize (channels);
    secondaryBuffer.resize (channels);
}

void GatingActivation::apply (Eigen::MatrixXf& z, int numFrames)
{
    for (int j = 0; j < numFrames; ++j)
    {
        auto column = z.col (j);
        primaryBuffer = column.head (channels);
        primaryActivation->applyPerChannel (primaryBuffer);
        secondaryBuffer = column.segment (channels, channels);
        secondaryActivation->applyPerChannel (secondaryBuffer);
        // z needs at least 2 * channels rows. The lower half keeps the gate's input, not its
        // activated value.
        column.head (channels) = primaryBuffer.cwiseProduct (secondaryBuffer);
    }
}
} // namespace nam::wavenet
