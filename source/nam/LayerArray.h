#pragma once

#include "nam/DilatedConv.h"
#include "nam/Layer.h"
#include "nam/PointwiseConv.h"
#include "nam/WaveNetConfig.h"

#include <Eigen/Dense>

#include <vector>

namespace nam::wavenet
{
// A rechannel 1x1, a stack of layers sharing one record, a head accumulator fed by every layer and
// a head rechannel that turns the accumulated head signal into the array's head output.
class LayerArray
{
public:
    explicit LayerArray (const LayerArrayParams& params);

    void setWeights (WeightCursor& cursor);
    long long weightCount() const;
    void setMaxBufferSize (int maxBufferSize);

    // Audio thread. The caller fills the first numFrames columns of getHeadInputs() first.
    void process (const ConstMatrixView& input, const ConstMatrixView& condition, int numFrames);

    Eigen::MatrixXf& getHeadInputs() { return headInputs; }
    const Eigen::MatrixXf& getLayerOutputs() const { return layerOutputs; }
    const Eigen::MatrixXf& getHeadOutput() const { return headRechannel.getOutput(); }
    int getHeadInputChannels() const { return headInputChannels; }
    // Frames of the past the array's dilated convolutions read.
    long long getReach() const;

    std::vector<Layer>& getLayers() { return layers; }
    DilatedConv& getHeadRechannel() { return headRechannel; }

private:
    PointwiseConv rechannel;
    std::vector<Layer> layers;
    Eigen::MatrixXf layerOutputs;
    Eigen::MatrixXf headInputs;
    DilatedConv headRechannel;
    int headInputChannels;
};
} // namespace nam::wavenet
