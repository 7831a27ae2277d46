#pragma once

#include "nam/Dsp.h"
#include "nam/ModelLoader.h"
#include "nam/PointwiseConv.h"

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

namespace nam::lstm
{
// Parsed "LSTM" configuration.
struct LSTMConfig : public ModelConfig
{
    void create (std::unique_ptr<DSP>& out, std::vector<float> weights, double expectedSampleRate) override;

    int numLayers = 0;
    int inputSize = 0;
    int hiddenSize = 0;
    int inChannels = 1;
    int outChannels = 1;
};

// The "LSTM" parser: reads "num_layers", "input_size", "hidden_size", "in_channels", "out_channels".
std::unique_ptr<ModelConfig> parseLstmConfig (const nlohmann::json& config, double expectedSampleRate);

// One LSTM layer with its recurrent state. Gate rows in the order input, forget, cell candidate, output.
class RecurrentLayer
{
public:
    RecurrentLayer (int inputSize, int hiddenSize);

    // Number of values setWeights reads: the weights, the biases, the initial hidden and cell state.
    static long long weightCount (int inputSize, int hiddenSize);
    void setWeights (WeightCursor& cursor);

    // Audio thread: advances one frame on inputSize values.
    void step (const float* input);

    const float* getHiddenState() const noexcept { return inputAndHidden.data() + inputSize; }
    const Eigen::VectorXf& getCell() const noexcept { return cell; }

private:
    Eigen::MatrixXf weightMatrix;
    Eigen::VectorXf biasVector;
    Eigen::VectorXf inputAndHidden;
    Eigen::VectorXf gates;
    Eigen::VectorXf cell;
    int inputSize;
    int hiddenSize;
};

// A stack of LSTM layers and a linear head, run one frame at a time. Sizes and weights are fixed
// at construction; process allocates nothing.
class LSTM : public DSP
{
public:
    // Throws std::runtime_error for a non-positive channel count, sizes out of range or a weight
    // list shorter than the layout (checked before anything of the model's size is allocated).
    LSTM (int numLayers, int inputSize, int hiddenSize, int inChannels, int outChannels, const std::vector<float>& weights,
          double expectedSampleRate);

    // Number of weights the layout reads (saturating, see weightProduct).
    static long long weightCount (int numLayers, int inputSize, int hiddenSize, int outChannels);

    // Audio thread.
    void process (double** inputs, double** outputs, int numFrames) override;
    // Half a second at the training rate.
    int warmUpSampleCount() const override;

    int getNumLayers() const noexcept { return (int) layers.size(); }
    int getInputSize() const noexcept { return (int) inputVector.size(); }
    int getHiddenSize() const noexcept { return hiddenSize; }
    const std::vector<RecurrentLayer>& getLayers() const noexcept { return layers; }

private:
    void stepFrame();

    Eigen::MatrixXf headWeights;
    Eigen::VectorXf headBias;
    std::vector<RecurrentLayer> layers;
    Eigen::VectorXf inputVector;
    Eigen::VectorXf outputVector;
    int hiddenSize;
};

// True once the static registration of the "LSTM" parser has run (see ModelLoader.cpp).
extern const bool registerLstmArchitecture;
} // namespace nam::lstm
