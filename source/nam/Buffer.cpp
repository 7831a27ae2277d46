/*
 * Keeps, for each input channel, a float history whose current block starts at offset with
 * receptiveField past samples before it. Construction sizes each history to 32 times the receptive
 * field. updateBuffers first grows the histories if needed, rewinds when the block would run past
 * the end, copies the block in as floats, and resizes the outputs to the block length filled with
 * zeros.
 */
#include "nam/Buffer.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace nam
{
namespace
{
// A history longer than this (in floats per channel) is refused rather than allocated.
constexpr int64_t maxHistoryLength = int64_t (1) << 26;

int64_t smallestPowerOfTwoAtLeast (int64_t value)
{
    // Starting at 2 means any value up to 2 gives 2; for example, 200 gives 256.
    int64_t length = 2;
    while (length < value)
        length *= 2;
    return length;
}
} // namespace

Buffer::Buffer (int inChannels_, int outChannels_, int receptiveField_, double expectedSampleRate_)
    : DSP (inChannels_, outChannels_, expectedSampleRate_)
{
    // The check is done in 64 bits, so 32 * receptiveField cannot overflow int. The largest
    // accepted receptive field is 2^26 / 32 = 2^21.
    if (receptiveField_ < 0 || 32 * (int64_t) receptiveField_ > maxHistoryLength)
        throw std::invalid_argument ("Buffer: receptive field out of range");
    setReceptiveField (receptiveField_, 32 * receptiveField_);
}

void Buffer::setReceptiveField (int newReceptiveField, int inputBufferSize)
{
    if (newReceptiveField < 0 || inputBufferSize < 0 || inputBufferSize > maxHistoryLength)
        throw std::invalid_argument ("Buffer: receptive field out of range");

    receptiveField = newReceptiveField;
    inputHistory.resize ((size_t) inChannels);
    for (auto& history : inputHistory)
    {
        history.resize ((size_t) inputBufferSize);
        std::fill (history.begin(), history.end(), 0.0f);
    }
    outputs.resize ((size_t) outChannels);
    // Placing the first block after receptiveField zeroed samples gives it a silent past.
    offset = receptiveField;
}

// Audio thread: allocates only when a block is longer than every earlier one.
void Buffer::updateBuffers (double** inputs, int numFrames)
{
    growHistories (numFrames);

    // After growHistories, every history holds at least 32 * numFrames + receptiveField floats. A
    // rewind puts offset back to receptiveField, so the block then always fits.
    if (offset + (int64_t) numFrames > (int64_t) inputHistory[0].size())
        rewindBuffers();

    for (size_t c = 0; c < inputHistory.size(); ++c)
        for (int i = 0; i < numFrames; ++i)
            inputHistory[c][(size_t) (offset + i)] = (float) inputs[c][i];

    for (auto& output : outputs)
    {
        output.resize ((size_t) std::max (numFrames, 0));
        std::fill (output.begin(), output.end(), 0.0f);
    }
}

void Buffer::growHistories (int numFrames)
{
    // For example, 512 frames with receptiveField 100 gives need = 16484, so a shorter history
    // grows to 32768. Growth zeroes the history, so past samples are lost.
    const int64_t need = 32 * (int64_t) std::max (numFrames, 0) + receptiveField;
    for (auto& history : inputHistory)
    {
        if ((int64_t) history.size() < need)
        {
            history.resize ((size_t) smallestPowerOfTwoAtLeast (need));
            std::fill (history.begin(), history.end(), 0.0f);
        }
    }
    for (auto& output : outputs)
        output.reserve ((size_t) std::max (numFrames, 0));
}

void Buffer::rewindBuffers()
{
    // The source range ends just before offset and never starts before index 0, because offset >=
    // receptiveField. Copying forward is therefore correct even when the two ranges overlap.
    for (auto& history : inputHistory)
        for (int j = 0; j < receptiveField; ++j)
            history[(size_t) j] = history[(size_t) (offset - receptiveField + j)];
    offset = receptiveField;
}
} // namespace nam
