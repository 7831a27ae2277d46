#pragma once

#include "nam/Buffer.h"
#include "nam/ModelLoader.h"
#include "nam/architectures/LinearConvolver.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <vector>

namespace nam
{
namespace linear
{
// The parsed "config" of a "Linear" model file.
class LinearConfig : public ModelConfig
{
public:
    // Throws std::runtime_error for a channel count below 1, an unsupported channel combination or a
    // weight count that does not match, std::length_error for sizes beyond the model's limits;
    // nothing is allocated for the model before these checks pass.
    void create (std::unique_ptr<DSP>& out, std::vector<float> weights, double expectedSampleRate) override;

    int receptiveField = 0;
    bool hasBias = false;
    int inChannels = 1;
    int outChannels = 1;
    LinearImplementation implementation = LinearImplementation::Auto;
};

// Parser registered under "Linear"; the expected sample rate is not needed to parse.
std::unique_ptr<ModelConfig> parseLinearConfig (const nlohmann::json& config, double expectedSampleRate);

extern const bool registerLinearArchitecture;
} // namespace linear

// Multichannel FIR with optional output biases. The impulse responses are stored at the training
// rate and resampled on a reset to another rate; short ones run as direct dot products, long ones
// through the partitioned convolver.
//
// Threads: create, reset and setMaxBufferSize on the preparing thread; process on the audio thread,
// never at the same time as the others.
class Linear : public Buffer
{
public:
    Linear (int inChannels, int outChannels, int receptiveField, double expectedSampleRate,
            std::vector<std::vector<float>> impulseResponses, std::vector<float> biases,
            linear::LinearImplementation requestedImplementation);
    ~Linear() override;

    // Audio thread.
    void process (double** inputs, double** outputs, int numFrames) override;
    bool adaptsToSampleRate() const override;
    // Throws std::invalid_argument or std::length_error and then leaves the model as it was.
    void reset (double sampleRate, int maxBufferSize) override;
    void setMaxBufferSize (int newMaxBufferSize) override;

    int getActiveImplementation() const noexcept { return activeImplementation; }
    const std::vector<std::vector<float>>& getImpulseResponses() const noexcept { return impulseResponses; }
    const linear::LinearConvolver* getConvolver() const noexcept { return convolver.get(); }

    // Which transform later rebuilds of the convolver use (for measuring one against the other).
    void setTransform (linear::LinearTransform newTransform);

private:
    void rebuildReversedKernels();
    void prepareImplementation();
    void processDirect (double** outputs, int numFrames);
    void processFft (double** outputs, int numFrames);
    int channelPairs() const noexcept { return std::max (inChannels, outChannels); }
    int inputOf (int pair) const noexcept { return inChannels == 1 ? 0 : pair; }
    int outputOf (int pair) const noexcept { return outChannels == 1 ? 0 : pair; }
    int responseOf (int pair) const noexcept { return impulseResponses.size() == 1 ? 0 : pair; }

    std::vector<std::vector<float>> reversedKernels;
    std::vector<std::vector<float>> headKernels;
    std::vector<float> biases;
    std::vector<std::vector<float>> trainedImpulseResponses;
    std::vector<std::vector<float>> impulseResponses;
    linear::LinearImplementation requestedImplementation;
    int activeImplementation = 1;
    std::unique_ptr<linear::LinearConvolver> convolver;
    linear::LinearTransform transform = linear::defaultLinearTransform;
};

namespace linear
{
// One impulse response resampled from `fromRate` to `toRate` by Catmull-Rom interpolation and scaled
// by fromRate / toRate. Throws std::length_error when the result would not fit an int.
std::vector<float> resampleImpulseResponse (const std::vector<float>& response, double fromRate, double toRate);
} // namespace linear
} // namespace nam
