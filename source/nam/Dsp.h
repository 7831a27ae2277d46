#pragma once

#include <algorithm>
#include <memory>
#include <vector>

namespace nam
{
// Base of every neural model: blocks of double samples on inChannels inputs and outChannels
// outputs, with the sizing, warm-up and reset behaviour all models share. A model is built,
// sized and warmed up on one preparing thread and then handed to the audio thread; members
// without a tag belong to the preparing thread.
class DSP
{
public:
    // Throws std::runtime_error "Channel counts must be positive" when a count is below 1.
    DSP (int inChannels, int outChannels, double expectedSampleRate);
    virtual ~DSP() = default;

    DSP& operator= (const DSP&) = delete;

    // An independent copy in the same state, or null for a model that cannot copy itself.
    // [preparing thread]
    virtual std::unique_ptr<DSP> clone() const { return nullptr; }

    // Read-only data this model shares with others, kept alive as long as the model.
    std::shared_ptr<const void> sharedData;

    // Runs zero blocks until warmUpSampleCount() frames have passed. [preparing thread]
    virtual void warmUp();
    // inputs and outputs may be the same pointer array (in-place processing). [audio thread]
    virtual void process (double** inputs, double** outputs, int numFrames);
    virtual bool adaptsToSampleRate() const { return false; }
    virtual int warmUpSampleCount() const { return 0; }
    // Sizes the model for the rate and block length, and warms it up if asked. [preparing thread]
    virtual void reset (double sampleRate, int maxBufferSize);
    virtual void setWarmUpOnReset (bool shouldWarmUp) { warmUpOnReset = shouldWarmUp; }
    // Overrides store the size exactly like the base first, then size their own buffers.
    virtual void setMaxBufferSize (int newMaxBufferSize) { maxBufferSize = newMaxBufferSize; }

    // [any thread]
    int getInChannels() const noexcept { return inChannels; }
    int getOutChannels() const noexcept { return outChannels; }
    bool getWarmUpOnReset() const noexcept { return warmUpOnReset; }
    int getMaxBufferSize() const noexcept { return maxBufferSize; }
    double getExpectedSampleRate() const noexcept { return expectedSampleRate; }
    bool getHasProcessingSampleRate() const noexcept { return hasProcessingSampleRate; }
    double getProcessingSampleRate() const noexcept { return processingSampleRate; }

    // Metadata of the model file, written by the loader after the model is created.
    bool getHasLoudness() const noexcept { return hasLoudness; }
    double getLoudness() const noexcept { return loudness; }
    void setLoudness (double newLoudness) noexcept
    {
        loudness = newLoudness;
        hasLoudness = true;
    }
    bool getHasInputLevel() const noexcept { return hasInputLevel; }
    float getInputLevelDbu() const noexcept { return inputLevelDbu; }
    void setInputLevelDbu (float level) noexcept
    {
        inputLevelDbu = level;
        hasInputLevel = true;
    }
    bool getHasOutputLevel() const noexcept { return hasOutputLevel; }
    float getOutputLevelDbu() const noexcept { return outputLevelDbu; }
    void setOutputLevelDbu (float level) noexcept
    {
        outputLevelDbu = level;
        hasOutputLevel = true;
    }

protected:
    // For clone().
    DSP (const DSP&) = default;
    bool hasLoudness = false;
    double loudness = 0.0;
    double expectedSampleRate;
    bool hasProcessingSampleRate = false;
    double processingSampleRate = -1.0;
    int maxBufferSize = 0;
    bool warmUpOnReset = true;
    int inChannels;
    int outChannels;
    bool hasInputLevel = false;
    float inputLevelDbu = 0.0f;
    bool hasOutputLevel = false;
    float outputLevelDbu = 0.0f;
};

// Audio thread: hands a block to `processPiece (inputs, outputs, frames)` in pieces of at most
// maxBufferSize frames, through the caller's channel-pointer arrays (sized to the channel counts);
// before any size is set the block passes as silence.
template <typename ProcessPiece>
void processInPieces (double** inputs, double** outputs, int numFrames, int maxBufferSize, std::vector<double*>& pieceInputs,
                      std::vector<double*>& pieceOutputs, ProcessPiece&& processPiece)
{
    if (numFrames <= 0)
        return;
    if (maxBufferSize < 1)
    {
        for (size_t c = 0; c < pieceOutputs.size(); ++c)
            std::fill (outputs[c], outputs[c] + numFrames, 0.0);
        return;
    }
    if (numFrames <= maxBufferSize)
    {
        processPiece (inputs, outputs, numFrames);
        return;
    }
    for (int start = 0; start < numFrames; start += maxBufferSize)
    {
        for (size_t i = 0; i < pieceInputs.size(); ++i)
            pieceInputs[i] = inputs[i] + start;
        for (size_t c = 0; c < pieceOutputs.size(); ++c)
            pieceOutputs[c] = outputs[c] + start;
        processPiece (pieceInputs.data(), pieceOutputs.data(), std::min (maxBufferSize, numFrames - start));
    }
}
} // namespace nam
