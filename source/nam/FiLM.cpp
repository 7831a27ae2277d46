/*
 * Scales a signal frame by frame, and optionally offsets it, with values that a pointwise
 * convolution derives from the condition. The result goes to its own buffer, and processInPlace
 * copies it back.
 */
#include "nam/FiLM.h"

namespace nam::wavenet
{
FiLM::FiLM (int conditionSize, int dimension, bool withShift, int groups)
    : conv (conditionSize, withShift ? 2 * dimension : dimension, true, groups), shift (withShift)
{
}

void FiLM::setMaxBufferSize (int maxBufferSize)
{
    conv.setMaxBufferSize (maxBufferSize);
    // With shift the conv has 2 * dimension rows, so halving recovers d; e.g. dimension 8 gives 16
    // conv rows and 8 output rows.
    const int d = shift ? conv.getOutChannels() / 2 : conv.getOutChannels();
    output.resize (d, maxBufferSize);
}

void FiLM::process (const ConstMatrixView& x, const ConstMatrixView& condition, int numFrames)
{
    conv.process (condition, numFrames);
    const auto& y = conv.getOutput();
    const auto d = output.rows();
    auto out = output.leftCols (numFrames);
    out.array() = y.topRows (d).leftCols (numFrames).array() * x.leftCols (numFrames).array();
    if (shift)
        out.noalias() += y.middleRows (d, d).leftCols (numFrames);
}

void FiLM::processInPlace (MatrixView x, const ConstMatrixView& condition, int numFrames)
{
    process (x, condition, numFrames);
    // Copying back only after process lets x be read completely before it is overwritten.
    x.leftCols (numFrames) = output.leftCols (numFrames);
}
} // namespace nam::wavenet
