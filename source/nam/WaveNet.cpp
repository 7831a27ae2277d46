/*
 * Builds and runs the WaveNet model: a chain of layer arrays, an optional post-stack head, and an
 * optional condition model that turns the input into the condition signal. Each array takes the
 * previous array's layer outputs and head output. The constructor validates every shape, requires
 * an exact weight count, reads the weights in order and sums the receptive field. setMaxBufferSize
 * must size the buffers before processing; process passes processBlock to processInPieces, and
 * processBlock runs condition, arrays and head.
 */
#include "nam/WaveNet.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace nam::wavenet
{
namespace
{
int outputChannelsOf (const std::vector<LayerArrayParams>& params, bool withHead, const std::optional<HeadParams>& head)
{
    // This is called from the base initialiser, so an empty list is refused before any
    // params.back() below.
    if (params.empty())
        throw std::runtime_error ("WaveNet requires at least one layer array");
    return withHead && head.has_value() ? head->out_channels : params.back().head_size;
}

std::string str (long long value) { return std::to_string (value); }
} // namespace

WaveNet::WaveNet (int numInputs, const std::vector<LayerArrayParams>& params, float scale, bool withHead,
                  std::optional<HeadParams> headParams, std::vector<float> weights, std::unique_ptr<DSP> conditionModel,
                  double expectedRate)
    : DSP (numInputs, outputChannelsOf (params, withHead, headParams), expectedRate),
      conditionDsp (std::move (conditionModel)),
      headScale (scale)
{
    if (conditionDsp != nullptr && conditionChannels() != conditionDsp->getInChannels())
        throw std::runtime_error ("input channels of WaveNet (" + str (conditionChannels())
                                  + ") don't match input channels of condition DSP ("
                                  + str (conditionDsp->getInChannels()) + "!\n");

    if (withHead)
    {
        if (! headParams.has_value())
            throw std::runtime_error ("WaveNet: with_head is true but head configuration is missing");
        // The head's input is the last array's head output, so their widths must agree.
        if (headParams->in_channels != params.back().head_size)
            throw std::runtime_error ("WaveNet head in_channels (" + str (headParams->in_channels)
                                      + ") must match last layer array head_size (" + str (params.back().head_size) + ")");
        postStackHead = std::make_unique<PostStackHead> (*headParams);
    }
    else if (headParams.has_value())
    {
        throw std::runtime_error ("WaveNet: head configuration provided but with_head is false");
    }

    layerArrays.reserve (params.size());
    for (size_t j = 0; j < params.size(); ++j)
    {
        // With a condition model, every array's condition rows come from that model's outputs.
        if (conditionDsp != nullptr && params[j].condition_size != conditionDsp->getOutChannels())
            throw std::runtime_error ("condition_size of layer " + str ((long long) j) + " (" + str (params[j].condition_size)
                                      + ") doesn't match output channels of condition DSP ("
                                      + str (conditionDsp->getOutChannels()) + "!\n");
        layerArrays.emplace_back (params[j]);
        if (j >= 1 && params[j].channels != params[j - 1].head_size)
            throw std::runtime_error ("channels of layer " + str ((long long) j) + " (" + str (params[j].channels)
                                      + ") doesn't match head_size of preceding layer ("
                                      + str (params[j - 1].head_size) + "!\n");
        // This runs after emplace_back because it reads the new array's head input width.
        checkShapes (params, j);
    }

    // The count starts at 1 for the head scale read last; arrays totalling 100 weights plus a head
    // of 20 require exactly 121.
    long long needed = 1;
    for (const auto& array : layerArrays)
        needed = weightSum (needed, array.weightCount());
    if (postStackHead != nullptr)
        needed = weightSum (needed, postStackHead->weightCount());
    const auto provided = (long long) weights.size();
    if (provided < needed)
        throw std::runtime_error ("Weight mismatch: provided " + str (provided) + " weights, but the model expects more.");
    if (provided > needed)
        throw std::runtime_error ("Weight mismatch: assigned " + str (needed) + " weights, but " + str (provided)
                                  + " were provided.");

    // Read order: every array, then the post-stack head, then the head scale.
    auto cursor = weights.cbegin();
    for (auto& array : layerArrays)
        array.setWeights (cursor);
    if (postStackHead != nullptr)
        postStackHead->setWeights (cursor);
    headScale = *cursor++;

    // Example: no condition model, arrays reaching 100 and 50 frames, and a head reaching 2 give 1
    // + 100 + 50 + 2 = 153 frames.
    long long field = conditionDsp != nullptr ? conditionDsp->warmUpSampleCount() : 1;
    for (const auto& array : layerArrays)
        field += array.getReach();
    if (postStackHead != nullptr)
        field += postStackHead->getReach();
    if (field > std::numeric_limits<int>::max())
        throw std::runtime_error ("WaveNet: receptive field too long");
    receptiveField = (int) field;

    // The slots are sized per channel before process hands them to processInPieces.
    pieceInputs.resize ((size_t) inChannels);
    pieceOutputs.resize ((size_t) outChannels);
}

WaveNet::~WaveNet() = default;

// Shapes the checks above leave open but processing relies on: refused here rather than met with
// out-of-range reads in process.
void WaveNet::checkShapes (const std::vector<LayerArrayParams>& params, size_t j) const
{
    const auto& p = params[j];
    const auto layer = "layer " + str ((long long) j);
    if (j == 0 && p.input_size != inChannels)
        throw std::runtime_error ("input_size of " + layer + " (" + str (p.input_size)
                                  + ") doesn't match input channels of WaveNet (" + str (inChannels) + ")");
    if (j >= 1 && p.input_size != params[j - 1].channels)
        throw std::runtime_error ("input_size of " + layer + " (" + str (p.input_size)
                                  + ") doesn't match channels of preceding layer (" + str (params[j - 1].channels) + ")");
    if (conditionDsp == nullptr && p.condition_size != conditionChannels())
        throw std::runtime_error ("condition_size of " + layer + " (" + str (p.condition_size)
                                  + ") doesn't match input channels of WaveNet (" + str (conditionChannels()) + ")");
    const int headInputs = layerArrays[j].getHeadInputChannels();
    if (j >= 1 && headInputs != params[j - 1].head_size)
        throw std::runtime_error ("head input channels of " + layer + " (" + str (headInputs)
                                  + ") don't match head_size of preceding layer (" + str (params[j - 1].head_size) + ")");
}

template <typename Fn>
void WaveNet::forEachDilatedConv (Fn&& fn)
{
    for (auto& array : layerArrays)
    {
        for (auto& layer : array.getLayers())
            fn (layer.getConv());
        fn (array.getHeadRechannel());
    }
    if (postStackHead != nullptr)
        for (auto& conv : postStackHead->getConvs())
            fn (conv);
}

void WaveNet::setWarmUpOnReset (bool shouldWarmUp)
{
    // The setting is forwarded so that the condition model follows the same reset behaviour.
    warmUpOnReset = shouldWarmUp;
    if (conditionDsp != nullptr)
        conditionDsp->setWarmUpOnReset (shouldWarmUp);
}

void WaveNet::setMaxBufferSize (int newMaxBufferSize)
{
    // The requested size is kept for process, which passes it to processInPieces, while the
    // buffers use it clamped at zero.
    maxBufferSize = newMaxBufferSize;
    const int m = std::max (0, newMaxBufferSize);
    conditionInput.resize (conditionChannels(), m);
    if (conditionDsp != nullptr)
    {
        conditionDsp->setMaxBufferSize (m);
        condition.resize (conditionDsp->getOutChannels(), m);
        conditionDspInputs.resize ((size_t) conditionChannels());
        conditionDspOutputs.resize ((size_t) conditionDsp->getOutChannels());
        // The pointer arrays are rebuilt after each resize, because resizing a buffer may move its
        // data.
        conditionDspInputPointers.clear();
        conditionDspOutputPointers.clear();
        for (auto& buffer : conditionDspInputs)
        {
            buffer.resize ((size_t) m, 0.0);
            conditionDspInputPointers.push_back (buffer.data());
        }
        for (auto& buffer : conditionDspOutputs)
        {
            buffer.resize ((size_t) m, 0.0);
            conditionDspOutputPointers.push_back (buffer.data());
        }
    }
    else
    {
        condition.resize (conditionChannels(), m);
    }
    for (auto& array : layerArrays)
        array.setMaxBufferSize (m);
    if (postStackHead != nullptr)
    {
        postStackHead->setMaxBufferSize (m);
        // headBuffer holds the scaled head output, which the post-stack head overwrites.
        headBuffer.resize (postStackHead->getInChannels(), m);
    }
}

void WaveNet::warmUp()
{
    // With a condition model, allCaptured starts false, so the full warm-up always runs and no
    // snapshot is captured.
    bool allCaptured = conditionDsp == nullptr;
    forEachDilatedConv ([&] (DilatedConv& conv) { allCaptured = allCaptured && conv.hasSnapshot(); });
    // When every convolution holds a snapshot from an earlier warm-up, restoring the snapshots
    // replaces running the model.
    if (allCaptured)
    {
        forEachDilatedConv ([] (DilatedConv& conv) { conv.restoreWarmUpSnapshot(); });
        return;
    }
    DSP::warmUp();
    if (conditionDsp == nullptr)
        forEachDilatedConv ([] (DilatedConv& conv) { conv.captureWarmUpSnapshot(); });
}

void WaveNet::setConditionInput (double** inputs, int n)
{
    // Converts each input channel to float in conditionInput, which also feeds the first array.
    for (int i = 0; i < inChannels; ++i)
        for (int j = 0; j < n; ++j)
            conditionInput (i, j) = (float) inputs[i][j];
}

void WaveNet::processCondition (int n)
{
    if (conditionDsp == nullptr)
    {
        // Without a condition model, the condition is the converted input's top rows.
        condition.leftCols (n) = conditionInput.topRows (condition.rows()).leftCols (n);
        return;
    }
    // The condition model works on doubles, so values pass through its own buffers in each
    // direction.
    for (int i = 0; i < conditionChannels(); ++i)
        for (int j = 0; j < n; ++j)
            conditionDspInputs[(size_t) i][(size_t) j] = conditionInput (i, j);
    conditionDsp->process (conditionDspInputPointers.data(), conditionDspOutputPointers.data(), n);
    for (int i = 0; i < conditionDsp->getOutChannels(); ++i)
        for (int j = 0; j < n; ++j)
            condition (i, j) = (float) conditionDspOutputs[(size_t) i][(size_t) j];
}

void WaveNet::process (double** inputs, double** outputs, int numFrames)
{
    // processBlock is the callback processInPieces receives, along with maxBufferSize and the
    // piece pointer arrays.
    processInPieces (inputs, outputs, numFrames, maxBufferSize, pieceInputs, pieceOutputs,
                     [this] (double** in, double** out, int n) { processBlock (in, out, n); });
}

void WaveNet::processBlock (double** inputs, double** outputs, int n)
{
    setConditionInput (inputs, n);
    processCondition (n);

    for (size_t k = 0; k < layerArrays.size(); ++k)
    {
        auto& array = layerArrays[k];
        auto headInputs = array.getHeadInputs().leftCols (n);
        // The first array's head accumulator starts at zero. Each later one starts from the
        // previous array's head output, trimmed to its own head input width, because
        // LayerArray::process adds onto it.
        if (k == 0)
            headInputs.setZero();
        else
            headInputs = layerArrays[k - 1].getHeadOutput().topRows (array.getHeadInputChannels()).leftCols (n);
        // The first array reads the converted input; later arrays read the previous array's last
        // layer output.
        if (k == 0)
            array.process (conditionInput, condition, n);
        else
            array.process (layerArrays[k - 1].getLayerOutputs(), condition, n);
    }

    const auto& head = layerArrays.back().getHeadOutput();
    if (postStackHead == nullptr)
    {
        // Without a post-stack head, the output is headScale times the last array's head output.
        for (int c = 0; c < outChannels; ++c)
            for (int j = 0; j < n; ++j)
                outputs[c][j] = (double) (headScale * head (c, j));
        return;
    }
    // The copy keeps the post-stack head from overwriting the last array's head output; the scale
    // is applied before the head, not after.
    headBuffer.leftCols (n) = headScale * head.topRows (headBuffer.rows()).leftCols (n);
    postStackHead->process (headBuffer, n);
    const auto& result = postStackHead->getOutput();
    for (int c = 0; c < outChannels; ++c)
        for (int j = 0; j < n; ++j)
            outputs[c][j] = (double) result (c, j);
}
} // namespace nam::wavenet
