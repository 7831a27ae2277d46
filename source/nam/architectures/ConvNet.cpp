/*
 * Builds a ConvNet from a parsed configuration and a flat weight list, and runs it block by block.
 * The constructor first passes the configuration through checkedConfig, which refuses bad shapes,
 * oversize histories and a weight count that differs from weightCount. It then reads the weights
 * in order: each block's convolution and optional batch-norm values, then the head's matrix and
 * bias. setMaxBufferSize sizes every buffer that processing uses, and process splits longer blocks
 * into pieces that each run through the blocks in order and then the linear head.
 */
#include "nam/architectures/ConvNet.h"

#include "nam/JsonNumbers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace nam::convnet
{
namespace
{
// Sizes beyond these cannot come from a real-time model; refusing them keeps a hostile file
// from making the model allocate gigabytes.
constexpr int maxChannelCount = 1 << 16;
constexpr int64_t maxModelFloats = int64_t (1) << 26;

void requireCount (int value, const char* what)
{
    // Zero, negative and anything above 65536 are refused, and the message names which count
    // failed.
    if (value < 1 || value > maxChannelCount)
        throw std::runtime_error (std::string ("ConvNet: ") + what + " (" + std::to_string (value) + ") must be between 1 and "
                                  + std::to_string (maxChannelCount));
}

// Every check that must pass before the model allocates anything of the file's sizes, in the
// order the errors are reported.
const ConvNetConfig& checkedConfig (const ConvNetConfig& config, size_t provided)
{
    // Checked first, so a non-positive channel count reports this message before
    // checkChannelGroups sees it.
    if (config.inChannels <= 0 || config.outChannels <= 0)
        throw std::runtime_error ("Channel counts must be positive");
    checkChannelGroups (config.inChannels, config.channels, config.groups);
    requireCount (config.channels, "channels");
    requireCount (config.inChannels, "in_channels");
    requireCount (config.outChannels, "out_channels");
    if (config.dilations.empty())
        throw std::runtime_error ("ConvNet: dilations must not be empty");

    // The input and head-input histories span 32 blocks plus the largest dilation; each
    // convolution keeps its dilation's worth of frames.
    int64_t history = 0;
    int maxDilation = 0;
    for (size_t i = 0; i < config.dilations.size(); ++i)
    {
        const int d = config.dilations[i];
        if (d < 1)
            throw std::runtime_error ("ConvNet: dilation (" + std::to_string (d) + ") must be at least 1");
        maxDilation = std::max (maxDilation, d);
        // Each block keeps its input channels times dilation plus one; e.g. in_channels 1,
        // channels 16, dilations {1, 2} gives 1*2 + 16*3 = 50. Checking after every block stops
        // the sum before a long list can overflow it.
        history += (int64_t) (i == 0 ? config.inChannels : config.channels) * ((int64_t) d + 1);
        if (history > maxModelFloats)
            throw std::runtime_error ("ConvNet: model too large");
    }
    // Continuing the example, the two histories add (1 + 16) * 32 * 2 = 1088, for 1138 floats in
    // all.
    history += ((int64_t) config.inChannels + config.channels) * 32 * maxDilation;
    if (history > maxModelFloats)
        throw std::runtime_error ("ConvNet: model too large");

    const long long needed = ConvNet::weightCount (config);
    if ((long long) provided < needed)
        throw std::runtime_error ("ConvNet: weight mismatch: provided " + std::to_string (provided)
                                  + " weights, but the model expects " + std::to_string (needed));
    if ((long long) provided > needed)
        throw std::runtime_error ("Didn't touch all the weights when initializing ConvNet");
    return config;
}

// Safe on an unchecked list too: the base-class arguments are evaluated in no fixed order.
int largestDilation (const std::vector<int>& dilations)
{
    return dilations.empty() ? 0 : *std::max_element (dilations.begin(), dilations.end());
}

void readMatrix (Eigen::MatrixXf& matrix, WeightCursor& cursor)
{
    for (Eigen::Index r = 0; r < matrix.rows(); ++r)
        for (Eigen::Index c = 0; c < matrix.cols(); ++c)
            matrix (r, c) = *cursor++;
}

void readVector (Eigen::VectorXf& vector, WeightCursor& cursor)
{
    for (Eigen::Index r = 0; r < vector.size(); ++r)
        vector[r] = *cursor++;
}

// A required key; a non-object config raises the library's type_error 305.
const nlohmann::json& requiredKey (const nlohmann::json& config, const char* key)
{
    return config.is_object() ? config.at (key) : config[key];
}
} // namespace

// The fourth convolution argument is true only without batch norm, matching weightCount, which
// counts c extra weights per block in that case and the 4c + 1 batch-norm values otherwise.
ConvBlock::ConvBlock (int inChannels, int channels, bool withBatchnorm, int dilation, int groups,
                      const activations::ActivationConfig& activationConfig)
    : conv (inChannels, channels, 2, ! withBatchnorm, dilation, groups),
      batchnorm (withBatchnorm),
      activation (activations::getActivation (activationConfig))
{
}

long long ConvNet::weightCount (const ConvNetConfig& config)
{
    const long long c = config.channels;
    // The head needs outChannels times (channels + 1) values: its matrix plus one bias per output.
    // With in 1, channels 16, groups 1, out 1, dilations {1, 2} and no batch norm: head 17, first
    // block 2*16*1 + 16 = 48, second 2*16*16 + 16 = 528, total 593.
    long long count = weightProduct (config.outChannels, c + 1);
    for (size_t i = 0; i < config.dilations.size(); ++i)
    {
        const long long in = i == 0 ? config.inChannels : c;
        count = weightSum (count, weightProduct (weightProduct (2, c), in / config.groups));
        count = weightSum (count, config.batchnorm ? weightSum (weightProduct (4, c), 1) : c);
    }
    return count;
}

// checkedConfig runs inside the base-class argument list, so nothing sized from the file is
// allocated before the checks pass; the largest dilation becomes the Buffer's receptive field.
ConvNet::ConvNet (const ConvNetConfig& config, const std::vector<float>& weights, double expectedSampleRate_)
    : Buffer (checkedConfig (config, weights.size()).inChannels, config.outChannels, largestDilation (config.dilations),
              expectedSampleRate_)
{
    const int c = config.channels;
    auto cursor = weights.cbegin();
    blocks.reserve (config.dilations.size());
    int64_t dilationSum = 0;
    for (size_t i = 0; i < config.dilations.size(); ++i)
    {
        blocks.emplace_back (i == 0 ? inChannels : c, c, config.batchnorm, config.dilations[i], config.groups, config.activation);
        auto& block = blocks.back();
        block.conv.setWeights (cursor);
        if (config.batchnorm)
        {
            Eigen::VectorXf mean (c), variance (c), weight (c), bias (c);
            for (auto* v : { &mean, &variance, &weight, &bias })
                readVector (*v, cursor);
            const float epsilon = *cursor++;
            // Batch norm is folded into one scale and offset per channel. With weight 2, variance
            // 3, epsilon 1, mean 0.5 and bias 1: scale = 2 / sqrt(4) = 1, offset = 1 - 0.5 * 1 =
            // 0.5.
            block.scale = weight.array() / (variance.array() + epsilon).sqrt();
            block.offset = bias.array() - mean.array() * block.scale.array();
        }
        dilationSum += config.dilations[i];
    }

    headInputs.resize (1);
    head.weight.setZero (outChannels, c);
    head.bias.setZero (outChannels);
    // The head's values come after every block's, weight matrix row by row, then its bias.
    readMatrix (head.weight, cursor);
    readVector (head.bias, cursor);

    // One more than the sum of the dilations: dilations {1, 2, 4} give 8 samples.
    warmUpSamples = (int) (1 + dilationSum);
    pieceInputs.resize ((size_t) inChannels);
    pieceOutputs.resize ((size_t) outChannels);
}

void ConvNet::setMaxBufferSize (int newMaxBufferSize)
{
    maxBufferSize = newMaxBufferSize;
    const int m = std::max (newMaxBufferSize, 0);
    for (auto& block : blocks)
    {
        block.conv.setMaxBufferSize (m);
        block.output.setZero (block.conv.getOutChannels(), m);
    }
    // Everything process touches is sized here, so that blocks up to m never allocate.
    growHistories (m);
    // Must follow growHistories, because the head input takes the input history's width.
    shapeHeadInput();
    inputFrames.setZero (inChannels, m);
    headOutput.setZero (outChannels, m);
}

void ConvNet::shapeHeadInput()
{
    auto& headInput = headInputs.front();
    const auto rows = (Eigen::Index) blocks.back().conv.getOutChannels();
    const auto cols = (Eigen::Index) inputHistory.front().size();
    // Reallocates only when the shape changed, so once setMaxBufferSize has shaped it, calls from
    // the audio thread allocate nothing.
    if (headInput.rows() != rows || headInput.cols() != cols)
        headInput.setZero (rows, cols);
}

// Audio thread.
void ConvNet::updateBuffers (double** inputs, int numFrames)
{
    Buffer::updateBuffers (inputs, numFrames);
    // Keeps the head input as wide as the input history the base class just updated, so the
    // columns processBlock writes at offset stay in range.
    shapeHeadInput();
}

// Audio thread.
void ConvNet::process (double** inputs, double** outputPointers, int numFrames)
{
    processInPieces (inputs, outputPointers, numFrames, maxBufferSize, pieceInputs, pieceOutputs,
                     [this] (double** in, double** out, int n) { processBlock (in, out, n); });
}

// Audio thread: n is at most maxBufferSize.
void ConvNet::processBlock (double** inputs, double** outputPointers, int n)
{
    updateBuffers (inputs, n);
    for (int c = 0; c < inChannels; ++c)
        for (int j = 0; j < n; ++j)
            inputFrames (c, j) = inputHistory[(size_t) c][(size_t) (offset + j)];

    const Eigen::MatrixXf* blockInput = &inputFrames;
    for (auto& block : blocks)
    {
        block.conv.process (*blockInput, n);
        auto out = block.output.leftCols (n);
        out = block.conv.getOutput().leftCols (n);
        if (block.batchnorm)
        {
            // The folded batch norm is applied row by row, one channel each, before the activation
            // works in place on the same n columns.
            out.array().colwise() *= block.scale.array();
            out.array().colwise() += block.offset.array();
        }
        block.activation->apply (out);
        blockInput = &block.output;
    }

    // The last block's output goes into the head input at the same columns its frames occupy in
    // the input history.
    auto headInput = headInputs.front().middleCols (offset, n);
    headInput = blocks.back().output.leftCols (n);
    auto result = headOutput.leftCols (n);
    // noalias writes the product straight into headOutput without a temporary, so this step
    // allocates nothing.
    result.noalias() = head.weight * headInput;
    result.colwise() += head.bias;
    for (int c = 0; c < outChannels; ++c)
        for (int j = 0; j < n; ++j)
            outputPointers[c][j] = (double) result (c, j);

    offset += n;
}

void ConvNetConfig::create (std::unique_ptr<DSP>& out, std::vector<float> weights, double expectedSampleRate)
{
    out = std::make_unique<ConvNet> (*this, weights, expectedSampleRate);
}

std::unique_ptr<ModelConfig> parseConvNetConfig (const nlohmann::json& config, double)
{
    auto parsed = std::make_unique<ConvNetConfig>();
    // Only the type of each value is read here; ranges and the weight count are checked when the
    // model is built.
    parsed->channels = json_numbers::readInt (requiredKey (config, "channels"));
    parsed->dilations = json_numbers::readIntList (requiredKey (config, "dilations"));
    parsed->batchnorm = requiredKey (config, "batchnorm").get<bool>();
    parsed->activation = activations::parseActivationConfig (requiredKey (config, "activation"));
    parsed->groups = json_numbers::readIntOr (config, "groups", 1);
    parsed->inChannels = json_numbers::readIntOr (config, "in_channels", 1);
    parsed->outChannels = json_numbers::readIntOr (config, "out_channels", 1);
    return parsed;
}

// The comma expression registers the parser during static initialisation and leaves the flag true.
const bool registerConvNetArchitecture = (registerConfigParser ("ConvNet", parseConvNetConfig), true);
} // namespace nam::convnet
