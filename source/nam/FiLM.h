#pragma once

#include "nam/PointwiseConv.h"

#include <Eigen/Dense>

namespace nam::wavenet
{
// Feature-wise modulation: a 1x1 convolution of the condition gives a per-channel, per-frame scale
// (the first d rows) and, with shift, an offset (the next d rows) for a d-row signal.
class FiLM
{
public:
    FiLM (int conditionSize, int dimension, bool shift, int groups);

    void setWeights (WeightCursor& cursor) { conv.setWeights (cursor); }
    long long weightCount() const { return conv.weightCount(); }
    void setMaxBufferSize (int maxBufferSize);

    // Audio thread: modulated x into getOutput(); x is only read.
    void process (const ConstMatrixView& x, const ConstMatrixView& condition, int numFrames);
    // Audio thread: modulates x where it lies.
    void processInPlace (MatrixView x, const ConstMatrixView& condition, int numFrames);

    Eigen::MatrixXf& getOutput() { return output; }

private:
    PointwiseConv conv;
    Eigen::MatrixXf output;
    bool shift;
};
} // namespace nam::wavenet
