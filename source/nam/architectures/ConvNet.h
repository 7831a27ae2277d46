#pragma once

#include "nam/Activations.h"
#include "nam/Buffer.h"
#include "nam/DilatedConv.h"
#include "nam/ModelLoader.h"

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

namespace nam::convnet
{
// Parsed "ConvNet" configuration.
struct ConvNetConfig : public ModelConfig
{
    void create (std::unique_ptr<DSP>& out, std::vector<float> weights, double expectedSampleRate) override;

    int channels = 0;
    std::vector<int> dilations;
    bool batchnorm = false;
    activations::ActivationConfig activation;
    int groups = 1;
    int inChannels = 1;
    int outChannels = 1;
};

// The "ConvNet" parser: "channels", "dilations", "batchnorm", "activation", then the optional
// "groups", "in_channels" and "out_channels".
std::unique_ptr<ModelConfig> parseConvNetConfig (const nlohmann::json& config, double expectedSampleRate);

// A kernel-2 dilated convolution, the folded batch norm (when on) and the activation.
struct ConvBlock
{
    ConvBlock (int inChannels, int channels, bool batchnorm, int dilation, int groups,
               const activations::ActivationConfig& activationConfig);

    DilatedConv conv;
    Eigen::VectorXf scale;
    Eigen::VectorXf offset;
    bool batchnorm;
    std::shared_ptr<activations::Activation> activation;
    Eigen::MatrixXf output;
};

struct ConvNetOutputHead
{
    Eigen::MatrixXf weight;
    Eigen::VectorXf bias;
};

// A stack of dilated convolution blocks with a linear head. After setMaxBufferSize (or reset),
// process allocates nothing for blocks up to that size; longer blocks run in pieces.
class ConvNet : public Buffer
{
public:
    ConvNet (const ConvNetConfig& config, const std::vector<float>& weights, double expectedSampleRate);

    // Weights the layout reads for a configuration (saturating, see weightProduct); the config's
    // channel counts and groups must have passed checkChannelGroups.
    static long long weightCount (const ConvNetConfig& config);

    // Audio thread.
    void process (double** inputs, double** outputPointers, int numFrames) override;
    int warmUpSampleCount() const override { return warmUpSamples; }
    void setMaxBufferSize (int newMaxBufferSize) override;
    // Audio thread.
    void updateBuffers (double** inputs, int numFrames) override;

    const std::vector<ConvBlock>& getBlocks() const noexcept { return blocks; }
    int getChannels() const noexcept { return (int) head.weight.cols(); }

private:
    void processBlock (double** inputs, double** outputPointers, int numFrames);
    void shapeHeadInput();

    std::vector<ConvBlock> blocks;
    std::vector<Eigen::MatrixXf> headInputs;
    Eigen::MatrixXf headOutput;
    ConvNetOutputHead head;
    int warmUpSamples = 0;
    // The current block's input frames, in float.
    Eigen::MatrixXf inputFrames;
    // Channel pointers of one piece of a block longer than the prepared size.
    std::vector<double*> pieceInputs;
    std::vector<double*> pieceOutputs;
};

// True once the static registration of the "ConvNet" parser has run (see ModelLoader.cpp).
extern const bool registerConvNetArchitecture;
} // namespace nam::convnet
