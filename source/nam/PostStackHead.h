#pragma once

#include "nam/Activations.h"
#include "nam/DilatedConv.h"
#include "nam/WaveNetConfig.h"

#include <Eigen/Dense>

#include <memory>
#include <vector>

namespace nam::wavenet
{
// Optional chain after the last layer array: (activation, convolution) pairs, the activation first.
class PostStackHead
{
public:
    explicit PostStackHead (const HeadParams& params);

    void setWeights (WeightCursor& cursor);
    long long weightCount() const;
    void setMaxBufferSize (int maxBufferSize);

    // Audio thread: x (inChannels rows) is overwritten; the result is getOutput().
    void process (Eigen::MatrixXf& x, int numFrames);

    const Eigen::MatrixXf& getOutput() const { return convs.back().getOutput(); }
    std::vector<DilatedConv>& getConvs() { return convs; }
    long long getReach() const;
    int getInChannels() const { return inChannels; }

private:
    std::vector<DilatedConv> convs;
    std::vector<std::shared_ptr<activations::Activation>> activations;
    int inChannels;
};
} // namespace nam::wavenet
