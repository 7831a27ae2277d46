/*
 * Cuts a full WaveNet's flat weight list down to narrower per-array channel widths and builds the
 * narrower model from it. sliceWaveNet checks the widths and computes each array's full and kept
 * sizes with sizesOf. It then walks the weight list with a Slicer, copying from each block only
 * its leading kept rows and columns, while narrowed builds the matching parameters. buildSlimModel
 * feeds both into a new wavenet::WaveNet, along with a freshly loaded condition DSP and the rate
 * from the last reset, if there was one. The walk is purely positional: skipping or reordering a
 * block call shifts every later block.
 */
#include "nam/WaveNet.h"
#include "nam/architectures/SlimmableWavenet.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace nam::slimmable_wavenet
{
using wavenet::FiLMParams;
using wavenet::GatingMode;
using wavenet::LayerArrayParams;

namespace
{
// Sizes of one layer array, full and narrowed.
struct ArraySizes
{
    // In each pair, the first value is the full size and the second is the size after narrowing.
    int channels, keptChannels;
    int bottleneck, keptBottleneck;
    int inputs, keptInputs;
    int headSize, keptHeadSize;
    int headInputs, keptHeadInputs;
};

ArraySizes sizesOf (const std::vector<LayerArrayParams>& full, const std::vector<int>& channels, size_t l)
{
    const auto& p = full[l];
    ArraySizes s {};
    s.channels = p.channels;
    s.keptChannels = channels[l];
    s.bottleneck = p.bottleneck;
    // With layer1x1 active the bottleneck shrinks in proportion, rounded down and never below 1:
    // 16 channels with bottleneck 8, kept at 12, give 12*8/16 = 6. Without layer1x1 the bottleneck
    // equals the kept width. The 64-bit product avoids overflow, and the max guards against
    // dividing by zero.
    s.keptBottleneck = p.layer1x1_params.active
                           ? std::max (1, (int) ((int64_t) s.keptChannels * p.bottleneck / std::max (1, p.channels)))
                           : s.keptChannels;
    s.inputs = p.input_size;
    // Each array after the first takes the previous array's kept width as its input.
    s.keptInputs = l == 0 ? p.input_size : channels[l - 1];
    s.headSize = p.head_size;
    // The head output follows the next array's kept width; the last array keeps its own head size.
    s.keptHeadSize = l + 1 < full.size() ? channels[l + 1] : p.head_size;
    // With head1x1 active the head reads its out_channels, which are never narrowed; otherwise it
    // reads the bottleneck.
    s.headInputs = p.head1x1_params.active ? p.head1x1_params.out_channels : s.bottleneck;
    s.keptHeadInputs = p.head1x1_params.active ? p.head1x1_params.out_channels : s.keptBottleneck;
    return s;
}

// Gated and blended layers both stack the activation input and the gate: twice the rows.
int gateFactor (GatingMode mode) { return mode == GatingMode::None ? 1 : 2; }

// Grouped blocks are stored group by group, not as the leading corner of a dense block: their
// layout cannot be cut by rows and columns.
void checkSliceable (const LayerArrayParams& p)
{
    if (p.head_kernel_size != 1)
        throw std::runtime_error ("SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head kernel_size > 1 is not implemented)");
    if (p.groups_input != 1)
        throw std::runtime_error ("SlimmableWavenet: groups_input > 1 not supported");
    if (p.groups_input_mixin != 1)
        throw std::runtime_error ("SlimmableWavenet: groups_input_mixin > 1 not supported");
    if (p.layer1x1_params.active && p.layer1x1_params.groups != 1)
        throw std::runtime_error ("SlimmableWavenet: layer1x1 groups > 1 not supported");
    if (p.head1x1_params.active && p.head1x1_params.groups != 1)
        throw std::runtime_error ("SlimmableWavenet: head1x1 groups > 1 not supported");
    checkFiLMGroups (p);
}

class Slicer
{
public:
    // A read cursor over the full list and an output that grows as blocks are kept; block calls
    // must come in storage order.
    Slicer (const std::vector<float>& weights, std::vector<float>& kept)
        : cursor (weights.data()), end (weights.data() + weights.size()), out (kept)
    {
    }

    void block (int rows, int columns, int keptRows, int keptColumns, bool bias)
    {
        copySlicedWeightBlock (cursor, end, rows, columns, keptRows, keptColumns, bias, out);
    }

    // A FiLM's 1x1 from the condition (K columns, never narrowed) to its d rows, or 2d with shift.
    void film (const FiLMParams& film, int conditionSize, int rows, int keptRows)
    {
        if (! film.active)
            return;
        const int factor = film.shift ? 2 : 1;
        block (rows * factor, conditionSize, keptRows * factor, conditionSize, true);
    }

    void array (const LayerArrayParams& p, const ArraySizes& s)
    {
        const int k = p.condition_size;
        // The rechannel block, from the inputs to the channels, has no bias.
        block (s.channels, s.inputs, s.keptChannels, s.keptInputs, false);
        for (size_t j = 0; j < p.dilations.size(); ++j)
        {
            const int gate = gateFactor (p.gating_modes[j]);
            const int rows = gate * s.bottleneck, keptRows = gate * s.keptBottleneck;
            const int taps = p.kernel_sizes[j];
            block (rows, s.channels * taps, keptRows, s.keptChannels * taps, true);
            // The conditioning mixin has K columns that are never narrowed, and no bias.
            block (rows, k, keptRows, k, false);
            if (p.layer1x1_params.active)
                block (s.channels, s.bottleneck, s.keptChannels, s.keptBottleneck, true);
            const int o = p.head1x1_params.out_channels;
            // head1x1 keeps all its output rows and narrows only its inputs.
            if (p.head1x1_params.active)
                block (o, s.bottleneck, o, s.keptBottleneck, true);
            film (p.conv_pre_film_params, k, s.channels, s.keptChannels);
            film (p.conv_post_film_params, k, rows, keptRows);
            // The input mixin's pre-FiLM acts on the condition itself, so neither of its
            // dimensions narrows.
            film (p.input_mixin_pre_film_params, k, k, k);
            film (p.input_mixin_post_film_params, k, rows, keptRows);
            film (p.activation_pre_film_params, k, rows, keptRows);
            film (p.activation_post_film_params, k, s.bottleneck, s.keptBottleneck);
            if (p.layer1x1_params.active)
                film (p.layer1x1_post_film_params, k, s.channels, s.keptChannels);
            if (p.head1x1_params.active)
                film (p.head1x1_post_film_params, k, o, o);
        }
        // The head rechannel block takes a bias only when head_bias is set.
        block (s.headSize, s.headInputs, s.keptHeadSize, s.keptHeadInputs, p.head_bias);
    }

    // The single head-scale value comes after all the arrays and is copied as is.
    void headScale() { block (1, 1, 1, 1, false); }

private:
    const float* cursor;
    const float* end;
    std::vector<float>& out;
};

LayerArrayParams narrowed (const LayerArrayParams& p, const ArraySizes& s)
{
    // Every field is copied except the sizes, which come from the kept values; validate runs on
    // the result before it is returned.
    LayerArrayParams params {
        .input_size = s.keptInputs,
        .condition_size = p.condition_size,
        .head_size = s.keptHeadSize,
        .head_dilation = p.head_dilation,
        .head_kernel_size = p.head_kernel_size,
        .channels = s.keptChannels,
        .bottleneck = s.keptBottleneck,
        .kernel_sizes = p.kernel_sizes,
        .dilations = p.dilations,
        .activation_configs = p.activation_configs,
        .gating_modes = p.gating_modes,
        .head_bias = p.head_bias,
        .groups_input = p.groups_input,
        .groups_input_mixin = p.groups_input_mixin,
        .layer1x1_params = p.layer1x1_params,
        .head1x1_params = p.head1x1_params,
        .secondary_activation_configs = p.secondary_activation_configs,
        .conv_pre_film_params = p.conv_pre_film_params,
        .conv_post_film_params = p.conv_post_film_params,
        .input_mixin_pre_film_params = p.input_mixin_pre_film_params,
        .input_mixin_post_film_params = p.input_mixin_post_film_params,
        .activation_pre_film_params = p.activation_pre_film_params,
        .activation_post_film_params = p.activation_post_film_params,
        .layer1x1_post_film_params = p.layer1x1_post_film_params,
        .head1x1_post_film_params = p.head1x1_post_film_params,
    };
    params.validate();
    return params;
}
} // namespace

void checkFiLMGroups (const LayerArrayParams& p)
{
    // Inactive FiLMs are skipped; any active one whose groups is not 1 is refused.
    for (const FiLMParams* film : { &p.conv_pre_film_params, &p.conv_post_film_params, &p.input_mixin_pre_film_params,
                                    &p.input_mixin_post_film_params, &p.activation_pre_film_params,
                                    &p.activation_post_film_params, &p.layer1x1_post_film_params,
                                    &p.head1x1_post_film_params })
        if (film->active && film->groups != 1)
            throw std::runtime_error ("SlimmableWavenet: FiLM groups > 1 not supported");
}

// Reads rows of columns values row by row, keeping the leading keptColumns of each of the first
// keptRows rows; a bias follows all the rows, and its leading keptRows values are kept. For rows
// 4, columns 3, kept 2 by 2 with bias, 16 values are read and 6 are written.
void copySlicedWeightBlock (const float*& cursor, const float* end, int rows, int columns, int keptRows,
                            int keptColumns, bool hasBias, std::vector<float>& out)
{
    // A block with no rows consumes nothing from the list.
    if (rows <= 0)
        return;
    // Counted in 64 bits so that large sizes cannot overflow; negative columns count as zero.
    const int64_t needed = (int64_t) rows * std::max (columns, 0) + (hasBias ? rows : 0);
    if (end - cursor < needed)
        throw std::runtime_error ("SlimmableWavenet: weight list too short for its layer arrays");

    if (columns > 0)
    {
        // Clamping keeps each copy inside its own row even for out-of-range kept widths.
        const auto keptPerRow = (size_t) std::clamp (keptColumns, 0, columns);
        for (int r = 0; r < rows; ++r)
        {
            if (r < keptRows)
                out.insert (out.end(), cursor, cursor + keptPerRow);
            cursor += columns;
        }
    }
    if (hasBias)
    {
        out.insert (out.end(), cursor, cursor + std::clamp (keptRows, 0, rows));
        cursor += rows;
    }
}

SlicedWaveNet sliceWaveNet (const std::vector<LayerArrayParams>& full, const std::vector<float>& fullWeights,
                            const std::vector<int>& channels)
{
    // A width count that does not match the arrays is an argument error, reported apart from the
    // runtime layout errors below.
    if (channels.size() != full.size())
        throw std::invalid_argument ("SlimmableWavenet: " + std::to_string (channels.size()) + " widths given for "
                                     + std::to_string (full.size()) + " layer arrays");

    bool fullWidth = true;
    for (size_t l = 0; l < full.size(); ++l)
        fullWidth = fullWidth && channels[l] == full[l].channels;
    // At full width the inputs come back unchanged, without the sliceability checks.
    if (fullWidth)
        return { full, fullWeights };

    SlicedWaveNet sliced;
    // The full size is an upper bound on what is kept; the spare capacity is released at the end.
    sliced.weights.reserve (fullWeights.size());
    Slicer slicer (fullWeights, sliced.weights);
    std::vector<ArraySizes> sizes;
    for (size_t l = 0; l < full.size(); ++l)
    {
        checkSliceable (full[l]);
        // A zero-channel WaveNet would build and put out nothing but its head bias.
        if (channels[l] < 1 || channels[l] > full[l].channels)
            throw std::runtime_error ("SlimmableWavenet: width " + std::to_string (channels[l]) + " of layer array "
                                      + std::to_string (l) + " must be between 1 and its full "
                                      + std::to_string (full[l].channels) + " channels");
        sizes.push_back (sizesOf (full, channels, l));
        slicer.array (full[l], sizes.back());
    }
    // The head scale is read only after every array's blocks have been consumed.
    slicer.headScale();

    // Parameters are built only after the whole list has been walked, so a short list throws
    // before any of them is validated.
    for (size_t l = 0; l < full.size(); ++l)
        sliced.params.push_back (narrowed (full[l], sizes[l]));
    sliced.weights.shrink_to_fit();
    return sliced;
}

std::unique_ptr<DSP> SlimmableWavenet::buildSlimModel (const std::vector<int>& channels) const
{
    SlicedWaveNet sliced = sliceWaveNet (layerArrayParams, fullWeights, channels);

    std::unique_ptr<DSP> conditionDsp;
    // Each build loads its own condition DSP, so no two models share one.
    if (! conditionDspConfig.is_null())
        loadModelFromJson (conditionDsp, conditionDspConfig);

    // The rate from the last reset wins when it is positive; otherwise the expected rate is used.
    const double rate = resetSampleRate > 0.0 ? resetSampleRate : expectedSampleRate;
    auto model = std::make_unique<wavenet::WaveNet> (wavenetInChannels, sliced.params, headScale, withHead, std::nullopt,
                                                     std::move (sliced.weights), std::move (conditionDsp), rate);
    // The new model inherits the current warm-up setting.
    model->setWarmUpOnReset (warmUpOnReset);
    return model;
}
} // namespace nam::slimmable_wavenet
