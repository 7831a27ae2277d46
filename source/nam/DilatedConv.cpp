#include "nam/DilatedConv.h"

#include <limits>
#include <stdexcept>
#include <string>

namespace nam
{
DilatedConv::DilatedConv (int inChannels, int outChannels, int kernelSize, bool withBias, int dil, int numGroups)
{
    setSize (inChannels, outChannels, kernelSize, withBias, dil, numGroups);
}

void DilatedConv::setSize (int inChannels, int outChannels, int kernelSize, bool withBias, int dil, int numGroups)
{
    checkChannelGroups (inChannels, outChannels, numGroups);
    if (kernelSize < 0)
        throw std::invalid_argument ("kernel size (" + std::to_string (kernelSize) + ") must not be negative");
    if (dil < 0)
        throw std::invalid_argument ("dilation (" + std::to_string (dil) + ") must not be negative");
    // The history holds the block plus twice the reach, counted in int columns.
    if (kernelSize > 1 && (long long) (kernelSize - 1) * dil > std::numeric_limits<int>::max() / 4)
        throw std::invalid_argument ("kernel size (" + std::to_string (kernelSize) + ") and dilation ("
                                     + std::to_string (dil) + ") reach too far back");

    groups = numGroups;
    dilation = dil;
    inputs = inChannels;
    outputs = outChannels;
    depthwise = inChannels == outChannels && inChannels == numGroups;
    if (depthwise)
    {
        channels = inChannels;
        depthwiseTapWeights.assign ((size_t) kernelSize, Eigen::VectorXf::Zero (inChannels));
        tapWeights.clear();
    }
    else
    {
        tapWeights.assign ((size_t) kernelSize, Eigen::MatrixXf::Zero (outChannels, inChannels));
        depthwiseTapWeights.clear();
        channels = 0;
    }
    if (withBias)
        bias.resize (outChannels);
    else
        bias.resize (0);
    snapshot.resize (inChannels);
    snapshotTaken = false;
}

long DilatedConv::weightCount() const
{
    const long k = getKernelSize();
    const long core = depthwise ? (long) channels * k : k * outputs * inputs / groups;
    return core + (long) bias.size();
}

void DilatedConv::setWeights (WeightCursor& cursor)
{
    snapshotTaken = false;
    const int kernelSize = getKernelSize();
    if (depthwise)
    {
        for (int c = 0; c < channels; ++c)
            for (int k = 0; k < kernelSize; ++k)
                depthwiseTapWeights[(size_t) k][c] = *cursor++;
    }
    else
    {
        const int o = outputs / groups;
        const int n = inputs / groups;
        for (int i = 0; i < groups; ++i)
            for (int j = 0; j < o; ++j)
                for (int m = 0; m < n; ++m)
                    for (int k = 0; k < kernelSize; ++k)
                        tapWeights[(size_t) k] (i * o + j, i * n + m) = *cursor++;
    }
    for (Eigen::Index r = 0; r < bias.size(); ++r)
        bias[r] = *cursor++;
}

void DilatedConv::setMaxBufferSize (int maxFrames)
{
    maxBufferSize = maxFrames;
    const int kernelSize = getKernelSize();
    reach = kernelSize > 0 ? (kernelSize - 1) * dilation : 0;
    historyMaxFrames = maxFrames;
    const int rows = depthwise ? channels : (tapWeights.empty() ? 0 : (int) tapWeights.front().cols());
    history.setZero (rows, maxFrames + 2 * reach);
    writePos = reach;
    output.setZero (depthwise ? channels : outputs, maxFrames);
}

void DilatedConv::process (const ConstMatrixView& input, int numFrames)
{
    const int kernelSize = getKernelSize();
    auto out = output.leftCols (numFrames);
    out.setZero();

    // A layer without taps has no history to keep (and no rows to keep it in).
    if (kernelSize > 0)
    {
        if (writePos + numFrames > history.cols())
        {
            for (int j = 0; j < reach; ++j)
                history.col (j) = history.col (writePos - reach + j);
            writePos = reach;
        }
        history.middleCols (writePos, numFrames) = input.leftCols (numFrames);

        for (int k = 0; k < kernelSize; ++k)
        {
            const int start = writePos + (k - (kernelSize - 1)) * dilation;
            const auto taps = history.middleCols (start, numFrames);
            if (depthwise)
                out.array() += taps.array().colwise() * depthwiseTapWeights[(size_t) k].array();
            else
                out.noalias() += tapWeights[(size_t) k] * taps;
        }
        writePos += numFrames;
    }

    if (bias.size() > 0)
        out.colwise() += bias;
}

void DilatedConv::captureWarmUpSnapshot()
{
    if (snapshot.size() != history.rows())
        snapshot.resize (history.rows());
    if (history.cols() > 0 && writePos > 0)
        snapshot = history.col (writePos - 1);
    snapshotTaken = true;
}

void DilatedConv::restoreWarmUpSnapshot()
{
    if (history.rows() != snapshot.size())
        history.resize (snapshot.size(), history.cols());
    history.colwise() = snapshot;
    writePos = reach;
}
} // namespace nam
