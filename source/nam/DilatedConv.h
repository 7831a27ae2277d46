#pragma once

#include "nam/PointwiseConv.h"

#include <Eigen/Dense>

#include <vector>

namespace nam
{
// Causal dilated convolution over time that keeps its own input history, so blocks of any length up
// to the sized maximum follow one another. Tap k sees the input (kernelSize - 1 - k) * dilation frames back.
class DilatedConv
{
public:
    DilatedConv (int inChannels, int outChannels, int kernelSize, bool bias, int dilation, int groups);

    void setSize (int inChannels, int outChannels, int kernelSize, bool bias, int dilation, int groups);
    void setWeights (WeightCursor& cursor);
    void setMaxBufferSize (int maxBufferSize);

    // Audio thread: writes the first numFrames columns of getOutput().
    void process (const ConstMatrixView& input, int numFrames);

    // Steady-state warm-up: keep the last frame written, later fill the whole history with it.
    void captureWarmUpSnapshot();
    void restoreWarmUpSnapshot();
    bool hasSnapshot() const { return snapshotTaken; }

    Eigen::MatrixXf& getOutput() { return output; }
    const Eigen::MatrixXf& getOutput() const { return output; }

    int getInChannels() const { return inputs; }
    int getOutChannels() const { return outputs; }
    int getKernelSize() const { return kernelSize; }
    int getDilation() const { return dilation; }
    // Frames before the current one that the kernel reads.
    int getReach() const { return kernelSize > 0 ? (kernelSize - 1) * dilation : 0; }
    long long weightCount() const;

private:
    // The taps are made when the weights are read (see PointwiseConv).
    void allocateWeights();

    std::vector<Eigen::MatrixXf> tapWeights;
    std::vector<Eigen::VectorXf> depthwiseTapWeights;
    bool depthwise = false;
    int channels = 0;
    Eigen::VectorXf bias;
    int dilation = 1;
    int groups = 1;
    Eigen::MatrixXf history;
    int writePos = 0;
    int reach = 0;
    int historyMaxFrames = 0;
    Eigen::VectorXf snapshot;
    bool snapshotTaken = false;
    Eigen::MatrixXf output;
    int maxBufferSize = 0;
    int inputs = 0;
    int outputs = 0;
    int kernelSize = 0;
    bool hasBias = false;
    bool allocated = false;
};
} // namespace nam
