/*
 * Builds and runs the model parsed from an "LSTM" config: a stack of recurrent layers followed by
 * a linear head that maps the last layer's hidden state to the output channels. The constructor
 * checks sizes, then reads one flat weight vector in order. For each layer it reads the gate
 * matrix row by row, the gate biases, the initial hidden state and the initial cell state; last
 * come the head's matrix and biases. For each frame, process loads the input channels, steps every
 * layer on the previous layer's hidden state and writes the head's result to the outputs. Hidden
 * and cell state carry over between frames and calls.
 */
#include "nam/architectures/Lstm.h"

#include "nam/JsonNumbers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace nam::lstm
{
namespace
{
// Widths beyond this cannot run in real time; refusing them keeps sizes far from overflow.
constexpr int maxWidth = 1 << 16;

void requireWidth (int value, const char* what)
{
    if (value < 1 || value > maxWidth)
        throw std::runtime_error (std::string ("LSTM: ") + what + " (" + std::to_string (value) + ") must be between 1 and "
                                  + std::to_string (maxWidth));
}

// Gate pre-activations to probabilities, coefficient-wise.
template <typename Expr>
auto sigmoid (const Expr& z)
{
    // 1 / (1 + e^-z), taken per coefficient.
    return (1.0f + (-z).exp()).inverse();
}
} // namespace

RecurrentLayer::RecurrentLayer (int inputSize_, int hiddenSize_) : inputSize (inputSize_), hiddenSize (hiddenSize_)
{
    // The gate rows are stacked as input, forget, candidate and output, each hiddenSize rows. The
    // columns hold the input followed by the hidden state, in the same order as inputAndHidden.
    weightMatrix.setZero (4 * hiddenSize, inputSize + hiddenSize);
    biasVector.setZero (4 * hiddenSize);
    // The hidden state lives in the tail of this vector, so one product with weightMatrix covers
    // both the input and the recurrent weights at each step.
    inputAndHidden.setZero (inputSize + hiddenSize);
    gates.setZero (4 * hiddenSize);
    cell.setZero (hiddenSize);
}

long long RecurrentLayer::weightCount (int inputSize, int hiddenSize)
{
    const long long gateRows = weightProduct (4, hiddenSize);
    // 4h rows by in + h columns, plus 4h biases and h initial hidden and h initial cell values.
    // For example, input 1 with hidden 2 gives 8 * 3 + 12 = 36.
    return weightSum (weightProduct (gateRows, (long long) inputSize + hiddenSize), weightProduct (6, hiddenSize));
}

void RecurrentLayer::setWeights (WeightCursor& cursor)
{
    for (Eigen::Index r = 0; r < weightMatrix.rows(); ++r)
        for (Eigen::Index c = 0; c < weightMatrix.cols(); ++c)
            weightMatrix (r, c) = *cursor++;
    for (Eigen::Index r = 0; r < biasVector.size(); ++r)
        biasVector[r] = *cursor++;
    // The initial hidden state goes straight into the tail of inputAndHidden, where step reads it.
    for (int u = 0; u < hiddenSize; ++u)
        inputAndHidden[inputSize + u] = *cursor++;
    for (int u = 0; u < hiddenSize; ++u)
        cell[u] = *cursor++;
}

// Audio thread.
void RecurrentLayer::step (const float* input)
{
    const auto h = (Eigen::Index) hiddenSize;
    inputAndHidden.head (inputSize) = Eigen::Map<const Eigen::VectorXf> (input, inputSize);
    gates.noalias() = weightMatrix * inputAndHidden;
    gates += biasVector;

    const auto inputGate = gates.segment (0, h).array();
    const auto forgetGate = gates.segment (h, h).array();
    const auto candidate = gates.segment (2 * h, h).array();
    const auto outputGate = gates.segment (3 * h, h).array();
    // The new cell keeps the old one through the forget gate. The new hidden state then replaces
    // the tail of inputAndHidden as the recurrent input for the next step.
    cell.array() = sigmoid (forgetGate) * cell.array() + sigmoid (inputGate) * candidate.tanh();
    inputAndHidden.segment (inputSize, h).array() = sigmoid (outputGate) * cell.array().tanh();
}

long long LSTM::weightCount (int numLayers, int inputSize, int hiddenSize, int outChannels)
{
    // The head is outChannels rows of hiddenSize weights plus one bias each; output 1 with hidden
    // 2 adds 3, for 39 in all with the layer above. With no layers only the head is counted, and
    // it is still read.
    long long count = weightProduct (outChannels, (long long) hiddenSize + 1);
    if (numLayers >= 1)
    {
        count = weightSum (count, RecurrentLayer::weightCount (inputSize, hiddenSize));
        count = weightSum (count, weightProduct (numLayers - 1, RecurrentLayer::weightCount (hiddenSize, hiddenSize)));
    }
    return count;
}

LSTM::LSTM (int numLayers, int inputSize, int hiddenSize_, int inChannels_, int outChannels_,
            const std::vector<float>& weights, double expectedSampleRate_)
    : DSP (inChannels_, outChannels_, expectedSampleRate_), hiddenSize (hiddenSize_)
{
    requireWidth (inputSize, "input_size");
    requireWidth (hiddenSize, "hidden_size");
    requireWidth (inChannels, "in_channels");
    requireWidth (outChannels, "out_channels");
    // Each frame fills the first layer's input from the input channels, one value per channel.
    if (inChannels != inputSize)
        throw std::runtime_error ("LSTM: in_channels (" + std::to_string (inChannels) + ") must equal input_size ("
                                  + std::to_string (inputSize) + ")");

    const long long needed = weightCount (numLayers, inputSize, hiddenSize, outChannels);
    // Only too few weights are refused; any weights past the count are left unread.
    if ((long long) weights.size() < needed)
        throw std::runtime_error ("LSTM: weight mismatch: provided " + std::to_string (weights.size())
                                  + " weights, but the model expects " + std::to_string (needed));

    inputVector.setZero (inputSize);
    outputVector.setZero (outChannels);

    auto cursor = weights.cbegin();
    // A negative layer count builds no layers.
    const int layerCount = std::max (numLayers, 0);
    layers.reserve ((size_t) layerCount);
    for (int i = 0; i < layerCount; ++i)
    {
        layers.emplace_back (i == 0 ? inputSize : hiddenSize, hiddenSize);
        layers.back().setWeights (cursor);
    }

    headWeights.setZero (outChannels, hiddenSize);
    headBias.setZero (outChannels);
    for (Eigen::Index r = 0; r < headWeights.rows(); ++r)
        for (Eigen::Index c = 0; c < headWeights.cols(); ++c)
            headWeights (r, c) = *cursor++;
    for (Eigen::Index r = 0; r < headBias.size(); ++r)
        headBias[r] = *cursor++;
}

// Audio thread.
void LSTM::process (double** inputs, double** outputs, int numFrames)
{
    for (int j = 0; j < numFrames; ++j)
    {
        for (int c = 0; c < inChannels; ++c)
            inputVector[c] = (float) inputs[c][j];
        stepFrame();
        for (int c = 0; c < outChannels; ++c)
            outputs[c][j] = (double) outputVector[c];
    }
}

// Audio thread.
void LSTM::stepFrame()
{
    if (layers.empty())
    {
        // With no layers, inputs pass straight through: the first min(in, out) channels are copied
        // and any further outputs are zero.
        const int copied = std::min (inChannels, outChannels);
        outputVector.head (copied) = inputVector.head (copied);
        outputVector.tail (outChannels - copied).setZero();
        return;
    }

    layers.front().step (inputVector.data());
    for (size_t i = 1; i < layers.size(); ++i)
        layers[i].step (layers[i - 1].getHiddenState());

    const Eigen::Map<const Eigen::VectorXf> hidden (layers.back().getHiddenState(), hiddenSize);
    outputVector.noalias() = headWeights * hidden;
    outputVector += headBias;
}

int LSTM::warmUpSampleCount() const
{
    // Half a second at the expected rate, for example 24000 samples at 48 kHz. Rates below 4 Hz
    // give 1.
    const double half = 0.5 * expectedSampleRate;
    // Outside the int range (or NaN) counts as a rate too low to warm up with.
    if (! (half >= 2.0 && half < (double) std::numeric_limits<int>::max() + 1.0))
        return 1;
    return (int) half;
}

void LSTMConfig::create (std::unique_ptr<DSP>& out, std::vector<float> weights, double expectedSampleRate)
{
    out = std::make_unique<LSTM> (numLayers, inputSize, hiddenSize, inChannels, outChannels, weights, expectedSampleRate);
}

std::unique_ptr<ModelConfig> parseLstmConfig (const nlohmann::json& config, double)
{
    using json_numbers::readInt;
    auto parsed = std::make_unique<LSTMConfig>();
    parsed->numLayers = readInt (config.at ("num_layers"));
    parsed->inputSize = readInt (config.at ("input_size"));
    parsed->hiddenSize = readInt (config.at ("hidden_size"));
    // The channel counts default to 1 when absent, while config.at throws if any of the three
    // sizes above is missing.
    parsed->inChannels = json_numbers::readIntOr (config, "in_channels", 1);
    parsed->outChannels = json_numbers::readIntOr (config, "out_channels", 1);
    return parsed;
}

// The comma expression runs the registration during static initialization and keeps true as the
// value.
const bool registerLstmArchitecture = (registerConfigParser ("LSTM", parseLstmConfig), true);
} // namespace nam::lstm
