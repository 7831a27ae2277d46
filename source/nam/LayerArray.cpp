/*
 * Runs one layer array: the input is rechanneled by a 1x1 and passed through the layers in order.
 * Each layer's head contribution is summed into headInputs, and the head rechannel turns that sum
 * into the array's head output. The last layer's output is kept in layerOutputs for the next
 * array.
 */
#include "nam/LayerArray.h"

namespace nam::wavenet
{
namespace
{
int headInputsOf (const LayerArrayParams& p)
{
    // The head accumulator's width is the head 1x1's output count when that 1x1 is active,
    // otherwise the bottleneck.
    return p.head1x1_params.active ? p.head1x1_params.out_channels : p.bottleneck;
}
} // namespace

LayerArray::LayerArray (const LayerArrayParams& p)
    : rechannel (p.input_size, p.channels, false, 1),
      headRechannel (headInputsOf (p), p.head_size, p.head_kernel_size, p.head_bias, p.head_dilation, 1),
      headInputChannels (headInputsOf (p))
{
    layers.reserve (p.dilations.size());
    for (size_t i = 0; i < p.dilations.size(); ++i)
        layers.emplace_back (p, (int) i);
}

long long LayerArray::weightCount() const
{
    long long count = weightSum (rechannel.weightCount(), headRechannel.weightCount());
    for (const auto& layer : layers)
        count = weightSum (count, layer.weightCount());
    return count;
}

void LayerArray::setWeights (WeightCursor& cursor)
{
    // The reads follow the weight list's layout: the rechannel, then each layer in turn, then the
    // head rechannel.
    rechannel.setWeights (cursor);
    for (auto& layer : layers)
        layer.setWeights (cursor);
    headRechannel.setWeights (cursor);
}

long long LayerArray::getReach() const
{
    long long reach = headRechannel.getReach();
    for (const auto& layer : layers)
        reach += layer.getConv().getReach();
    return reach;
}

void LayerArray::setMaxBufferSize (int m)
{
    rechannel.setMaxBufferSize (m);
    headRechannel.setMaxBufferSize (m);
    for (auto& layer : layers)
        layer.setMaxBufferSize (m);
    // This reads the first layer, so the array needs at least one dilation.
    layerOutputs.resize (layers.front().getConv().getInChannels(), m);
    headInputs.resize (headInputChannels, m);
}

void LayerArray::process (const ConstMatrixView& input, const ConstMatrixView& condition, int n)
{
    rechannel.process (input, n);
    // A pointer walks the chain, so no layer's output is copied between layers.
    const Eigen::MatrixXf* stream = &rechannel.getOutput();
    for (auto& layer : layers)
    {
        layer.process (*stream, condition, n);
        headInputs.leftCols (n) += layer.getHeadContribution().leftCols (n);
        stream = &layer.getOutput();
    }
    layerOutputs.leftCols (n) = stream->leftCols (n);
    headRechannel.process (headInputs, n);
}
} // namespace nam::wavenet
