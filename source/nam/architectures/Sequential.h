#pragma once

#include "nam/Dsp.h"
#include "nam/ModelLoader.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

namespace nam::sequential
{
// Parsed "Sequential" configuration: the "config" object as given; the children are loaded by create.
struct SequentialConfig : public ModelConfig
{
    void create (std::unique_ptr<DSP>& out, std::vector<float> weights, double expectedSampleRate) override;

    nlohmann::json config;
};

std::unique_ptr<ModelConfig> parseSequentialConfig (const nlohmann::json& config, double expectedSampleRate);

// Complete models run one after the other: child i's output is child i + 1's input, through link
// buffers sized by setMaxBufferSize. Reset, setMaxBufferSize, setWarmUpOnReset and warmUp run on
// the preparing thread and reach every child; process runs on the audio thread and allocates nothing.
class SequentialModel : public DSP
{
public:
    // Throws std::runtime_error for an empty list, a null child, disagreeing sample rates or
    // channel counts that do not meet.
    SequentialModel (std::vector<std::unique_ptr<DSP>> models, double expectedSampleRate);
    // Releases the links, then the children.
    ~SequentialModel() override;

    // Audio thread. Throws std::runtime_error, before any child runs, for a negative frame count
    // or more frames than the last reset or setMaxBufferSize allowed.
    void process (double** inputs, double** outputs, int numFrames) override;
    // The children's counts added up, saturating at INT_MAX.
    int warmUpSampleCount() const override;
    void reset (double sampleRate, int maxBufferSize) override;
    void setWarmUpOnReset (bool shouldWarmUp) override;
    // Sizes the links and every child for blocks of up to newMaxBufferSize frames.
    void setMaxBufferSize (int newMaxBufferSize) override;

    const std::vector<std::unique_ptr<DSP>>& getModels() const noexcept { return models; }

private:
    void checkModels() const;

    std::vector<std::unique_ptr<DSP>> models;
    std::vector<std::vector<std::vector<double>>> intermediateBuffers;
    std::vector<std::vector<double*>> intermediatePointers;
};

// True once the static registration of the "Sequential" parser has run (see ModelLoader.cpp).
extern const bool registerSequentialArchitecture;
} // namespace nam::sequential
