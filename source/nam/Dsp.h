#pragma once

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

    DSP (const DSP&) = delete;
    DSP& operator= (const DSP&) = delete;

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
    void setLoudness (double newLoudness) noexcept { loudness = newLoudness; hasLoudness = true; }
    bool getHasInputLevel() const noexcept { return hasInputLevel; }
    float getInputLevelDbu() const noexcept { return inputLevelDbu; }
    void setInputLevelDbu (float level) noexcept { inputLevelDbu = level; hasInputLevel = true; }
    bool getHasOutputLevel() const noexcept { return hasOutputLevel; }
    float getOutputLevelDbu() const noexcept { return outputLevelDbu; }
    void setOutputLevelDbu (float level) noexcept { outputLevelDbu = level; hasOutputLevel = true; }

protected:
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
} // namespace nam
