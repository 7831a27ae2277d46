/*
 * Builds and runs the optional post-stack head as a chain of stages. Each stage is an activation
 * followed by a convolution whose output feeds the next stage. weightCount, setWeights,
 * setMaxBufferSize and getReach each walk the convolutions in stage order.
 */
#include "nam/PostStackHead.h"

#include <stdexcept>

namespace nam::wavenet
{
PostStackHead::PostStackHead (const HeadParams& h) : inChannels (h.in_channels)
{
    if (h.kernel_sizes.empty())
        throw std::runtime_error ("WaveNet Head: kernel_sizes must be non-empty");
    int prev = h.in_channels;
    const auto count = h.kernel_sizes.size();
    convs.reserve (count);
    for (size_t k = 0; k < count; ++k)
    {
        if (h.kernel_sizes[k] < 1)
            throw std::runtime_error ("WaveNet Head: kernel_sizes entries must be >= 1");
        // Only the last stage outputs out_channels; the others use channels. For example, in 8,
        // channels 16, out 1 and two kernel sizes give 8->16, then 16->1.
        const int out = k + 1 == count ? h.out_channels : h.channels;
        auto act = activations::getActivation (h.activation_config);
        if (act == nullptr)
            throw std::runtime_error ("WaveNet Head: unsupported activation for post-stack head");
        activations.push_back (std::move (act));
        convs.emplace_back (prev, out, h.kernel_sizes[k], true, 1, 1);
        prev = out;
    }
}

long long PostStackHead::weightCount() const
{
    long long count = 0;
    for (const auto& conv : convs)
        count = weightSum (count, conv.weightCount());
    return count;
}

void PostStackHead::setWeights (WeightCursor& cursor)
{
    for (auto& conv : convs)
        conv.setWeights (cursor);
}

void PostStackHead::setMaxBufferSize (int m)
{
    for (auto& conv : convs)
        conv.setMaxBufferSize (m);
}

long long PostStackHead::getReach() const
{
    long long reach = 0;
    for (const auto& conv : convs)
        reach += conv.getReach();
    return reach;
}

void PostStackHead::process (Eigen::MatrixXf& x, int n)
{
    Eigen::MatrixXf* input = &x;
    // Each activation runs in place on its stage's input, so x and every earlier convolution
    // output are overwritten.
    for (size_t k = 0; k < convs.size(); ++k)
    {
        // Rows of the input equal the convolution's input count, so the first n columns are contiguous.
        activations[k]->apply (input->data(), (int) input->rows() * n);
        convs[k].process (*input, n);
        input = &convs[k].getOutput();
    }
}
} // namespace nam::wavenet
