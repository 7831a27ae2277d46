/*
 * Implements the 1x1 convolution and the saturating weight-count arithmetic the layers share.
 * Construction only validates and records the shape; whichever of setWeights or setMaxBufferSize
 * runs first allocates the storage. process multiplies the first numFrames columns by a full,
 * block-diagonal or per-channel weight, then adds the bias.
 */
#include "nam/PointwiseConv.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace nam
{
void checkChannelGroups (int inChannels, int outChannels, int groups)
{
    // Checked before the divisibility messages: a zero group count would divide by zero.
    if (groups < 1)
        throw std::invalid_argument ("numGroups (" + std::to_string (groups) + ") must be at least 1");
    if (inChannels < 0 || outChannels < 0)
        throw std::invalid_argument ("channel counts must not be negative (in " + std::to_string (inChannels)
                                     + ", out " + std::to_string (outChannels) + ")");
    if (inChannels % groups != 0)
        throw std::runtime_error ("in_channels (" + std::to_string (inChannels) + ") must be divisible by numGroups ("
                                  + std::to_string (groups) + ")");
    if (outChannels % groups != 0)
        throw std::runtime_error ("out_channels (" + std::to_string (outChannels) + ") must be divisible by numGroups ("
                                  + std::to_string (groups) + ")");
}

long long weightProduct (long long a, long long b)
{
    if (a == 0 || b == 0)
        return 0;
    // Comparing a with maxWeightCount / b before multiplying keeps a * b from overflowing: 2^30
    // times 2^30 saturates to 2^50.
    return a > maxWeightCount / b ? maxWeightCount : std::min (a * b, maxWeightCount);
}

// With both arguments at most 2^50, as the saturating functions return, the sum cannot overflow.
long long weightSum (long long a, long long b) { return std::min (a + b, maxWeightCount); }

PointwiseConv::PointwiseConv (int inChannels, int outChannels, bool withBias, int numGroups)
{
    checkChannelGroups (inChannels, outChannels, numGroups);
    groups = numGroups;
    inputs = inChannels;
    outputs = outChannels;
    // The convolution is depthwise only when in, out and groups are equal, for example 16, 16 and
    // 16; each channel is then scaled by one weight.
    depthwise = inChannels == outChannels && inChannels == numGroups;
    channels = depthwise ? inChannels : 0;
    hasBias = withBias;
}

void PointwiseConv::allocateWeights()
{
    if (allocated)
        return;
    if (depthwise)
        depthwiseWeights.setZero (channels);
    else
        weight.setZero (outputs, inputs);
    if (hasBias)
        bias.setZero (outputs);
    allocated = true;
}

long long PointwiseConv::weightCount() const
{
    // Grouped case: in 8, out 4 and groups 2 read 4 * 4 = 16 weights, plus 4 for a bias, 20 in
    // all.
    const long long core = depthwise ? channels : weightProduct (outputs, inputs / groups);
    return weightSum (core, hasBias ? outputs : 0);
}

void PointwiseConv::setWeights (WeightCursor& cursor)
{
    allocateWeights();
    if (depthwise)
    {
        for (int c = 0; c < channels; ++c)
            depthwiseWeights[c] = *cursor++;
    }
    else if (weight.size() > 0)
    {
        const int o = outputs / groups;
        const int n = inputs / groups;
        // Group by group and row by row, the values fill only the diagonal blocks, and the rest
        // stays zero from setZero. With in 8, out 4 and groups 2, the first 8 values fill rows
        // 0-1, columns 0-3, and the next 8 fill rows 2-3, columns 4-7.
        for (int i = 0; i < groups; ++i)
            for (int j = 0; j < o; ++j)
                for (int k = 0; k < n; ++k)
                    weight (i * o + j, i * n + k) = *cursor++;
    }
    for (Eigen::Index r = 0; r < bias.size(); ++r)
        bias[r] = *cursor++;
}

void PointwiseConv::setMaxBufferSize (int maxBufferSize)
{
    allocateWeights();
    output.resize (outputs, maxBufferSize);
}

void PointwiseConv::process (const ConstMatrixView& input, int numFrames)
{
    auto out = output.leftCols (numFrames);
    if (depthwise)
        out.array() = input.leftCols (numFrames).array().colwise() * depthwiseWeights.array();
    else
        out.noalias() = weight * input.leftCols (numFrames);
    if (hasBias)
        out.colwise() += bias;
}
} // namespace nam
