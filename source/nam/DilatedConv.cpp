/*
 * Runs a one-dimensional dilated convolution over frame columns, with optional channel groups and
 * a per-channel path when the input, output and group counts are equal. setSize checks and records
 * the shape and drops the stored weights. setWeights reads weights in a fixed order into storage
 * that allocateWeights creates on first use. setMaxBufferSize must run before process, since it
 * sizes the history and output. process appends each block to the history and adds one product per
 * tap, then the bias. The snapshot pair saves one history column and refills the whole history
 * from it.
 */
#include "nam/DilatedConv.h"

#include <limits>
#include <stdexcept>
#include <string>

namespace nam
{
DilatedConv::DilatedConv (int inChannels, int outChannels, int kernel, bool withBias, int dil, int numGroups)
{
    setSize (inChannels, outChannels, kernel, withBias, dil, numGroups);
}

void DilatedConv::setSize (int inChannels, int outChannels, int kernel, bool withBias, int dil, int numGroups)
{
    checkChannelGroups (inChannels, outChannels, numGroups);
    if (kernel < 0)
        throw std::invalid_argument ("kernel size (" + std::to_string (kernel) + ") must not be negative");
    if (dil < 0)
        throw std::invalid_argument ("dilation (" + std::to_string (dil) + ") must not be negative");
    // The history holds the block plus twice the reach, counted in int columns.
    if (kernel > 1 && (long long) (kernel - 1) * dil > std::numeric_limits<int>::max() / 4)
        throw std::invalid_argument ("kernel size (" + std::to_string (kernel) + ") and dilation ("
                                     + std::to_string (dil) + ") reach too far back");

    groups = numGroups;
    dilation = dil;
    inputs = inChannels;
    outputs = outChannels;
    kernelSize = kernel;
    hasBias = withBias;
    // For example, 16 inputs, 16 outputs and 16 groups store one 16-element vector per tap instead
    // of a 16x16 matrix.
    depthwise = inChannels == outChannels && inChannels == numGroups;
    channels = depthwise ? inChannels : 0;
    tapWeights.clear();
    depthwiseTapWeights.clear();
    bias.resize (0);
    // Clearing this flag makes the next allocateWeights build storage for the new shape.
    allocated = false;
    snapshotTaken = false;
}

void DilatedConv::allocateWeights()
{
    if (allocated)
        return;
    if (depthwise)
        depthwiseTapWeights.assign ((size_t) kernelSize, Eigen::VectorXf::Zero (channels));
    else
        tapWeights.assign ((size_t) kernelSize, Eigen::MatrixXf::Zero (outputs, inputs));
    if (hasBias)
        bias.setZero (outputs);
    snapshot.resize (inputs);
    allocated = true;
}

long long DilatedConv::weightCount() const
{
    // For example, a grouped case with kernel 3, 8 outputs, 4 inputs and 2 groups has 3*8*2 = 48
    // core weights, plus 8 for the bias, 56 in all.
    const long long core = depthwise ? weightProduct (channels, kernelSize)
                                     : weightProduct (weightProduct (kernelSize, outputs), inputs / groups);
    return weightSum (core, hasBias ? outputs : 0);
}

void DilatedConv::setWeights (WeightCursor& cursor)
{
    snapshotTaken = false;
    allocateWeights();
    if (depthwise)
    {
        // Per-channel weights are read channel by channel, with all taps of a channel in a row.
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
                        tapWeights[(size_t) k](i * o + j, i * n + m) = *cursor++;
    }
    // The bias is read last and only when hasBias sized it.
    for (Eigen::Index r = 0; r < bias.size(); ++r)
        bias[r] = *cursor++;
}

void DilatedConv::setMaxBufferSize (int maxFrames)
{
    allocateWeights();
    maxBufferSize = maxFrames;
    reach = getReach();
    historyMaxFrames = maxFrames;
    // A convolution without taps keeps no history.
    const int rows = kernelSize > 0 ? inputs : 0;
    // reach columns of past precede writePos. The width maxFrames + 2*reach leaves room for blocks
    // before a rewind is needed.
    history.setZero (rows, maxFrames + 2 * reach);
    writePos = reach;
    output.setZero (outputs, maxFrames);
}

void DilatedConv::process (const ConstMatrixView& input, int numFrames)
{
    auto out = output.leftCols (numFrames);
    out.setZero();

    if (kernelSize > 0)
    {
        // For example, with reach 10 and maxFrames 64 (84 columns), writePos is 74 after one
        // block. The next 64-frame block would end at 138, so columns 64..73 move to 0..9 and
        // writing restarts at 10.
        if (writePos + numFrames > history.cols())
        {
            for (int j = 0; j < reach; ++j)
                history.col (j) = history.col (writePos - reach + j);
            writePos = reach;
        }
        history.middleCols (writePos, numFrames) = input.leftCols (numFrames);

        for (int k = 0; k < kernelSize; ++k)
        {
            // For example, kernel 3 and dilation 2 put the taps at writePos-4, writePos-2 and
            // writePos. The last tap reads the current frames.
            const int start = writePos + (k - (kernelSize - 1)) * dilation;
            const auto taps = history.middleCols (start, numFrames);
            if (depthwise)
                out.array() += taps.array().colwise() * depthwiseTapWeights[(size_t) k].array();
            else
                out.noalias() += tapWeights[(size_t) k] * taps;
        }
        writePos += numFrames;
    }

    // The bias is added even when the kernel has no taps, so the output is then the bias alone.
    if (hasBias)
        out.colwise() += bias;
}

void DilatedConv::captureWarmUpSnapshot()
{
    if (snapshot.size() != history.rows())
        snapshot.resize (history.rows());
    // With no columns or nothing written yet, the previous snapshot contents are kept.
    if (history.cols() > 0 && writePos > 0)
        snapshot = history.col (writePos - 1);
    snapshotTaken = true;
}

void DilatedConv::restoreWarmUpSnapshot()
{
    if (history.rows() != snapshot.size())
        history.resize (snapshot.size(), history.cols());
    // Every column, future ones included, gets the saved column, as if the input had held that
    // value throughout. Writing then restarts at reach.
    history.colwise() = snapshot;
    writePos = reach;
}
} // namespace nam
