/*
 * Runs one WaveNet layer. A dilated convolution of the input plus a pointwise mix of the condition
 * feeds a plain, gated or blended activation. The first bottleneck rows of the result go through
 * an optional 1x1 back to the channel count, which is added to the input as a residual, and
 * through an optional head 1x1 into headOutput. Optional FiLMs driven by the condition modulate
 * the signal at fixed points. The parts must be built, sized with setMaxBufferSize and given
 * weights before process runs.
 */
#include "nam/Layer.h"

#include <stdexcept>
#include <string>

namespace nam::wavenet
{
namespace
{
int gateFactor (GatingMode mode) { return mode == GatingMode::None ? 1 : 2; }

std::shared_ptr<activations::Activation> requireActivation (const activations::ActivationConfig& config)
{
    auto activation = activations::getActivation (config);
    if (activation == nullptr)
        throw std::runtime_error ("WaveNet layer: unsupported activation type "
                                  + std::to_string (static_cast<int> (config.type)));
    return activation;
}

// A convolution between its optional pre and post FiLMs (audio thread).
template <typename Conv>
void runModulated (Conv& conv, FiLM* pre, FiLM* post, const ConstMatrixView& input, const ConstMatrixView& condition,
                   int n)
{
    if (pre != nullptr)
    {
        pre->process (input, condition, n);
        conv.process (pre->getOutput(), n);
    }
    else
    {
        conv.process (input, n);
    }
    if (post != nullptr)
        post->processInPlace (conv.getOutput(), condition, n);
}

std::unique_ptr<FiLM> makeFilm (const FiLMParams& film, int conditionSize, int dimension)
{
    return film.active ? std::make_unique<FiLM> (conditionSize, dimension, film.shift, film.groups) : nullptr;
}
} // namespace

Layer::Layer (const LayerArrayParams& p, int i)
    : conv (p.channels, gateFactor (p.gating_modes[(size_t) i]) * p.bottleneck, p.kernel_sizes[(size_t) i], true,
            p.dilations[(size_t) i], p.groups_input),
      inputMixin (p.condition_size, gateFactor (p.gating_modes[(size_t) i]) * p.bottleneck, false, p.groups_input_mixin)
{
    const auto index = (size_t) i;
    const int b = p.bottleneck;
    const int c = p.channels;
    const int s = p.condition_size;
    // Gated and blended layers need twice the rows from the conv and the mix: the top bottleneck
    // rows are the signal and the next ones the gate; e.g. a gated layer with bottleneck 8 gives
    // 16 rows.
    const int gb = gateFactor (p.gating_modes[index]) * b;

    activation = requireActivation (p.activation_configs[index]);

    if (p.layer1x1_params.active)
    {
        layer1x1 = std::make_unique<PointwiseConv> (b, c, true, p.layer1x1_params.groups);
    }
    else
    {
        // Without a layer 1x1, process copies the input to output unchanged, and bottleneck must
        // equal channels.
        if (b != c)
            throw std::invalid_argument ("When layer1x1.active is false, bottleneck (" + std::to_string (b)
                                         + ") must equal channels (" + std::to_string (c) + ")");
        if (p.layer1x1_post_film_params.active)
            throw std::invalid_argument ("layer1x1_post_film cannot be active when layer1x1 is not active");
    }

    if (p.head1x1_params.active)
        head1x1 = std::make_unique<PointwiseConv> (b, p.head1x1_params.out_channels, true, p.head1x1_params.groups);
    else if (p.head1x1_post_film_params.active)
        throw std::invalid_argument ("Do not use post-head 1x1 FiLM if there is no head 1x1");

    gatingMode = p.gating_modes[index];
    bottleneck = b;
    // With no head 1x1 and no gating, process never writes headOutput; the activated z holds the
    // head signal, and this flag marks that case.
    zIsHeadOutput = ! p.head1x1_params.active && gatingMode == GatingMode::None;

    if (gatingMode == GatingMode::Blended)
        blending = std::make_unique<BlendingActivation> (activation, requireActivation (p.secondary_activation_configs[index]), b);
    else if (gatingMode == GatingMode::Gated)
        gating = std::make_unique<GatingActivation> (activation, requireActivation (p.secondary_activation_configs[index]), b);

    // Each FiLM is sized for the signal it modulates: c rows for the layer input, gb for the conv,
    // mix and pre-activation sums, s for the condition, b after activation and c after the layer
    // 1x1.
    convPreFilm = makeFilm (p.conv_pre_film_params, s, c);
    convPostFilm = makeFilm (p.conv_post_film_params, s, gb);
    inputMixinPreFilm = makeFilm (p.input_mixin_pre_film_params, s, s);
    inputMixinPostFilm = makeFilm (p.input_mixin_post_film_params, s, gb);
    activationPreFilm = makeFilm (p.activation_pre_film_params, s, gb);
    activationPostFilm = makeFilm (p.activation_post_film_params, s, b);
    layer1x1PostFilm = makeFilm (p.layer1x1_post_film_params, s, c);
    head1x1PostFilm = makeFilm (p.head1x1_post_film_params, s, p.head1x1_params.out_channels);
}

template <typename Self, typename Fn>
void Layer::forEachFilm (Self& self, Fn&& fn)
{
    // This list fixes one FiLM order for weightCount, setWeights and setMaxBufferSize, so weights
    // are read in exactly this order.
    for (auto* film : { &self.convPreFilm, &self.convPostFilm, &self.inputMixinPreFilm, &self.inputMixinPostFilm,
                        &self.activationPreFilm, &self.activationPostFilm, &self.layer1x1PostFilm, &self.head1x1PostFilm })
        if (*film != nullptr)
            fn (**film);
}

long long Layer::weightCount() const
{
    long long count = weightSum (conv.weightCount(), inputMixin.weightCount());
    if (layer1x1 != nullptr)
        count = weightSum (count, layer1x1->weightCount());
    if (head1x1 != nullptr)
        count = weightSum (count, head1x1->weightCount());
    forEachFilm (*this, [&] (const FiLM& film) { count = weightSum (count, film.weightCount()); });
    return count;
}

void Layer::setWeights (WeightCursor& cursor)
{
    // The order conv, input mix, layer 1x1, head 1x1 and then the FiLMs must match the layout of
    // the weight data, and weightCount sums in the same order.
    conv.setWeights (cursor);
    inputMixin.setWeights (cursor);
    if (layer1x1 != nullptr)
        layer1x1->setWeights (cursor);
    if (head1x1 != nullptr)
        head1x1->setWeights (cursor);
    forEachFilm (*this, [&] (FiLM& film) { film.setWeights (cursor); });
}

void Layer::setMaxBufferSize (int m)
{
    conv.setMaxBufferSize (m);
    inputMixin.setMaxBufferSize (m);
    z.resize (conv.getOutChannels(), m);
    if (layer1x1 != nullptr)
        layer1x1->setMaxBufferSize (m);
    output.resize (conv.getInChannels(), m);
    if (head1x1 != nullptr)
    {
        // setZero leaves every cell that process does not write at zero, including a headOutput
        // that is never written.
        headOutput.setZero (head1x1->getOutChannels(), m);
        head1x1->setMaxBufferSize (m);
    }
    else
    {
        headOutput.setZero (bottleneck, m);
    }
    if (gating != nullptr)
        gating->prepare();
    if (blending != nullptr)
        blending->prepare();
    forEachFilm (*this, [&] (FiLM& film) { film.setMaxBufferSize (m); });
}

void Layer::process (const ConstMatrixView& input, const ConstMatrixView& condition, int n)
{
    runModulated (conv, convPreFilm.get(), convPostFilm.get(), input, condition, n);
    runModulated (inputMixin, inputMixinPreFilm.get(), inputMixinPostFilm.get(), condition, condition, n);

    // The conv and the mix both produce gb rows, so they add frame by frame into z.
    z.leftCols (n).noalias() = conv.getOutput().leftCols (n) + inputMixin.getOutput().leftCols (n);

    if (activationPreFilm != nullptr)
        activationPreFilm->processInPlace (z, condition, n);

    // This is a view of the first bottleneck rows, taken before activation. In plain mode gb
    // equals bottleneck, so it covers all of z.
    auto activated = z.topRows (bottleneck);
    if (gatingMode == GatingMode::None)
    {
        auto block = z.leftCols (n);
        activation->apply (block);
        if (activationPostFilm != nullptr)
            activationPostFilm->processInPlace (z, condition, n);
    }
    else
    {
        // The constructor made gating for Gated layers and blending for Blended layers.
        if (gating != nullptr)
            gating->apply (z, n);
        else
            blending->apply (z, n);
        if (activationPostFilm != nullptr)
            activationPostFilm->processInPlace (activated, condition, n);
    }

    if (layer1x1 != nullptr)
    {
        // The layer 1x1 maps the bottleneck rows back to channels, giving the residual that is
        // added to the input below.
        layer1x1->process (activated, n);
        if (layer1x1PostFilm != nullptr)
            layer1x1PostFilm->processInPlace (layer1x1->getOutput(), condition, n);
    }

    if (head1x1 != nullptr)
    {
        head1x1->process (activated, n);
        if (head1x1PostFilm != nullptr)
            head1x1PostFilm->processInPlace (head1x1->getOutput(), condition, n);
        headOutput.leftCols (n) = head1x1->getOutput().leftCols (n);
    }
    else if (gatingMode != GatingMode::None)
    {
        // Without a head 1x1, a gated or blended layer's head output is the activated bottleneck
        // rows copied out of z.
        headOutput.leftCols (n) = activated.leftCols (n);
    }

    // Residual connection: output is the input plus the layer 1x1 output, or the input alone when
    // there is no layer 1x1.
    if (layer1x1 != nullptr)
        output.leftCols (n).noalias() = input.leftCols (n) + layer1x1->getOutput().leftCols (n);
    else
        output.leftCols (n) = input.leftCols (n);
}
} // namespace nam::wavenet
