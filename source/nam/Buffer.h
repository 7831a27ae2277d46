#pragma once

#include "nam/Dsp.h"

#include <vector>

namespace nam
{
// Base of models that read a window of past input: per input channel a float history holding
// the current block at `offset` with `receptiveField` past samples before it.
class Buffer : public DSP
{
public:
    Buffer (int inChannels, int outChannels, int receptiveField, double expectedSampleRate);

    // Reshapes (and zeroes) the histories to inputBufferSize floats; offset = receptiveField.
    void setReceptiveField (int newReceptiveField, int inputBufferSize);

    // Audio thread: copies the block into the histories, growing them only for a longer block.
    virtual void updateBuffers (double** inputs, int numFrames);
    // Grows (and zeroes) the histories now, so that blocks up to numFrames never allocate later.
    void growHistories (int numFrames);
    // Moves the receptiveField samples before the offset to the start of each history.
    virtual void rewindBuffers();

    int getReceptiveField() const noexcept { return receptiveField; }
    int getOffset() const noexcept { return offset; }
    const std::vector<std::vector<float>>& getInputHistory() const noexcept { return inputHistory; }

protected:
    int receptiveField = 0;
    int offset = 0;
    std::vector<std::vector<float>> inputHistory;
    std::vector<std::vector<float>> outputs;
};
} // namespace nam
