#pragma once

#include <Eigen/Dense>

#include <vector>

namespace nam
{
// Read position in a model's flat weight list; every layer advances it past what it reads.
using WeightCursor = std::vector<float>::const_iterator;

// Any float matrix or block with contiguous columns (a view of the upper rows of a taller matrix fits).
using ConstMatrixView = Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>;
using MatrixView = Eigen::Ref<Eigen::MatrixXf, 0, Eigen::OuterStride<>>;

// Throws unless groups >= 1, both counts are non-negative and both divide by the groups.
void checkChannelGroups (int inChannels, int outChannels, int groups);

// Weight counts saturate here: far beyond any weight list, and far from overflowing when summed.
constexpr long long maxWeightCount = 1LL << 50;
long long weightProduct (long long a, long long b);
long long weightSum (long long a, long long b);

// 1x1 convolution: every output frame is a (block-diagonal) matrix times the input frame, plus a bias.
// The weight storage is made when the weights are read, so a model file whose weight list cannot
// fill its shape is refused before anything of that shape's size is allocated.
class PointwiseConv
{
public:
    PointwiseConv (int inChannels, int outChannels, bool bias, int groups);

    void setWeights (WeightCursor& cursor);
    void setMaxBufferSize (int maxBufferSize);

    // Audio thread: writes the first numFrames columns of getOutput().
    void process (const ConstMatrixView& input, int numFrames);

    Eigen::MatrixXf& getOutput() { return output; }
    const Eigen::MatrixXf& getOutput() const { return output; }

    int getInChannels() const { return inputs; }
    int getOutChannels() const { return outputs; }
    // Number of values setWeights reads.
    long long weightCount() const;

private:
    void allocateWeights();

    Eigen::MatrixXf weight;
    Eigen::VectorXf depthwiseWeights;
    bool depthwise = false;
    int channels = 0;
    Eigen::VectorXf bias;
    int groups = 1;
    Eigen::MatrixXf output;
    bool hasBias = false;
    int inputs = 0;
    int outputs = 0;
    bool allocated = false;
};
} // namespace nam
