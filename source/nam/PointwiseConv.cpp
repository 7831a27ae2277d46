#include "nam/PointwiseConv.h"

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

PointwiseConv::PointwiseConv (int inChannels, int outChannels, bool withBias, int numGroups)
{
    checkChannelGroups (inChannels, outChannels, numGroups);
    groups = numGroups;
    depthwise = inChannels == outChannels && inChannels == numGroups;
    if (depthwise)
    {
        channels = inChannels;
        depthwiseWeights = Eigen::VectorXf::Zero (inChannels);
    }
    else
    {
        weight = Eigen::MatrixXf::Zero (outChannels, inChannels);
    }
    hasBias = withBias;
    if (hasBias)
        bias = Eigen::VectorXf::Zero (outChannels);
}

long PointwiseConv::weightCount() const
{
    const long core = depthwise ? (long) channels : (long) weight.rows() * weight.cols() / groups;
    return core + (hasBias ? (long) bias.size() : 0L);
}

void PointwiseConv::setWeights (WeightCursor& cursor)
{
    if (depthwise)
    {
        for (int c = 0; c < channels; ++c)
            depthwiseWeights[c] = *cursor++;
    }
    else if (weight.size() > 0)
    {
        const auto o = (int) weight.rows() / groups;
        const auto n = (int) weight.cols() / groups;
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
    output.resize (getOutChannels(), maxBufferSize);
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
