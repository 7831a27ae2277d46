/*
 * Parses a WaveNet "config" JSON object into per-layer-array parameters, an optional post-stack
 * head and an optional nested condition model, then bounds the sizes before a model is built.
 * parseWaveNetConfig, registered under "WaveNet", sends a config to the width-selectable parser
 * when a layer names the accepted slimmable method, to the A2 fast path when its shape matches,
 * and otherwise to WaveNetConfig. The WaveNetConfig constructor reads each array through
 * readLayerArray, which takes its layer count from "dilations" and hands it to the kernel-size,
 * activation and gating readers. LayerArrayParams::validate checks list lengths per array, and
 * validateSizes checks counts and totals last. Errors surface as std::runtime_error,
 * std::invalid_argument or the json library's own exceptions.
 */
#include "nam/WaveNetConfig.h"

#include "nam/A2ShapeMatcher.h"
#include "nam/JsonNumbers.h"
#include "nam/architectures/SlimmableWavenetConfig.h"

#include <cstdint>
#include <sstream>
#include <stdexcept>

namespace nam::wavenet
{
using json_numbers::readInt;
using json_numbers::readIntList;
using json_numbers::readIntOr;
using nlohmann::json;

namespace
{
// The one width-selection method the parser accepts; created before the parser registers.
const std::string slimmableMethodName = "slice_channels_uniform";

// Sizes beyond these cannot come from a real-time model; refusing them keeps a hostile file
// from making the model allocate gigabytes.
constexpr int maxChannelCount = 1 << 16;
// 2^26 is 67,108,864 floats, about 256 MiB of 32-bit floats. validateSizes caps both the running
// weight estimate and the running history estimate at this value.
constexpr int64_t maxModelFloats = int64_t (1) << 26;

// Every per-array error starts with "Layer array <index>", so the message names which entry of
// "layers" failed. The tail supplies its own leading ": ".
std::runtime_error layerArrayError (size_t index, const std::string& tail)
{
    return std::runtime_error ("Layer array " + std::to_string (index) + tail);
}

// A key read through a copy of the layer array: an absent key reads as null.
const json& copyRead (const json& layer, const char* key)
{
    // A function-local static gives a null value that outlives the call, so the returned reference
    // stays valid.
    static const json null;
    // find returns end() for a non-object as well, so a non-object layer reads every key as null
    // instead of throwing here.
    const auto found = layer.find (key);
    return found == layer.end() ? null : *found;
}

// Like the library's operator[] on a const value: a non-object raises type_error 305, an
// absent key the library's key-not-found error (never undefined behaviour).
const json& strictMember (const json& object, const char* key)
{
    if (! object.is_object())
        return object[key];
    return object.at (key);
}

// A null counts as 0 entries, an array or object as its size, and any scalar as 1. For example,
// "dilations": [1, 2, 4] gives 3 layers. An absent key, read as null through copyRead, gives 0.
size_t elementCount (const json& value)
{
    if (value.is_null())
        return 0;
    if (value.is_array() || value.is_object())
        return value.size();
    return 1;
}

// For example, countMismatch ("kernel_sizes", 2, 3) gives ": kernel_sizes array size (2) must
// match dilations size (3)".
std::string countMismatch (const char* what, size_t count, size_t n)
{
    return std::string (": ") + what + " array size (" + std::to_string (count) + ") must match dilations size (" + std::to_string (n) + ")";
}

// get<std::string> raises the library's type_error for a non-string value before any name is
// compared. An unknown name raises runtime_error.
GatingMode parseGatingMode (const json& value)
{
    const auto text = value.get<std::string>();
    if (text == "none")
        return GatingMode::None;
    if (text == "gated")
        return GatingMode::Gated;
    if (text == "blended")
        return GatingMode::Blended;
    throw std::runtime_error ("Invalid gating_mode: " + text);
}

// The secondary activation used by gated and blended layers when the layer gives none. All other
// fields keep their defaults.
activations::ActivationConfig sigmoidConfig()
{
    activations::ActivationConfig config;
    config.type = activations::ActivationType::Sigmoid;
    return config;
}

// Exactly one of the two keys must be present. A list must have one entry per dilation. A scalar
// is repeated, so "kernel_size": 3 with 4 dilations gives {3, 3, 3, 3}.
std::vector<int> readKernelSizes (const json& layer, size_t index, size_t n)
{
    const bool hasSingle = layer.contains ("kernel_size");
    const bool hasList = layer.contains ("kernel_sizes");
    if (hasSingle && hasList)
        throw layerArrayError (index, ": only one of kernel_size (int) or kernel_sizes (array) may be provided");
    if (! hasSingle && ! hasList)
        throw layerArrayError (index, ": either kernel_size (int) or kernel_sizes (array) must be provided");

    if (hasList)
    {
        const json& list = layer.at ("kernel_sizes");
        if (! list.is_array())
            throw layerArrayError (index, ": kernel_sizes must be an array");
        auto sizes = readIntList (list);
        if (sizes.size() != n)
            throw layerArrayError (index, countMismatch ("kernel_sizes", sizes.size(), n));
        return sizes;
    }
    return std::vector<int> (n, readInt (layer.at ("kernel_size")));
}

// A non-array value, including an absent key read as null, is parsed once and repeated n times.
// Whether null parses is left to parseActivationConfig. In an array, every element is parsed
// before the count is checked against n.
std::vector<activations::ActivationConfig> readActivations (const json& layer, size_t index, size_t n)
{
    const json& value = copyRead (layer, "activation");
    if (! value.is_array())
        return std::vector<activations::ActivationConfig> (n, activations::parseActivationConfig (value));

    std::vector<activations::ActivationConfig> configs;
    for (const auto& element : value)
        configs.push_back (activations::parseActivationConfig (element));
    if (configs.size() != n)
        throw layerArrayError (index, countMismatch ("activation", configs.size(), n));
    return configs;
}

// Precedence is a gating_mode array, then a scalar gating_mode, then the legacy "gated" boolean,
// then None for every layer. Every path leaves one mode and one secondary activation per layer, so
// both lists line up index by index with the dilations.
void readGating (const json& layer, size_t index, size_t n, std::vector<GatingMode>& modes,
                 std::vector<activations::ActivationConfig>& secondary)
{
    // Fills the secondary slot of a None layer, so that secondary keeps one entry per mode.
    const activations::ActivationConfig placeholder;
    const auto secondaryValue = layer.find ("secondary_activation");
    const bool hasSecondary = secondaryValue != layer.end();

    if (layer.contains ("gating_mode") && layer.at ("gating_mode").is_array())
    {
        const json& list = layer.at ("gating_mode");
        for (size_t k = 0; k < list.size(); ++k)
        {
            const GatingMode mode = parseGatingMode (list[k]);
            modes.push_back (mode);
            if (mode == GatingMode::None)
                secondary.push_back (placeholder);
            else if (hasSecondary && secondaryValue->is_array())
            {
                // A secondary array only has to reach index k for the non-None layers met so far.
                // For example, k = 2 needs at least 3 entries. The exact length is checked after
                // the loop.
                if (secondaryValue->size() < k + 1)
                    throw layerArrayError (index, ": secondary_activation array size must be at least " + std::to_string (k + 1));
                secondary.push_back (activations::parseActivationConfig ((*secondaryValue)[k]));
            }
            else if (hasSecondary)
                secondary.push_back (activations::parseActivationConfig (*secondaryValue));
            else
                secondary.push_back (sigmoidConfig());
        }
        // Every mode is parsed first, so 4 modes with 3 dilations fails here and not inside the
        // loop.
        if (modes.size() != n)
            throw layerArrayError (index, countMismatch ("gating_mode", modes.size(), n));
        // An array of secondary activations must have exactly n entries, even when every mode is
        // None and no entry was read.
        if (hasSecondary && secondaryValue->is_array() && secondaryValue->size() != n)
            throw layerArrayError (index, countMismatch ("secondary_activation", secondaryValue->size(), n));
        return;
    }

    if (layer.contains ("gating_mode"))
    {
        const GatingMode mode = parseGatingMode (layer.at ("gating_mode"));
        modes.assign (n, mode);
        if (mode == GatingMode::None)
            secondary.assign (n, placeholder);
        else
            secondary.assign (n, hasSecondary ? activations::parseActivationConfig (*secondaryValue) : sigmoidConfig());
        return;
    }

    // get<bool> raises type_error for a non-boolean "gated". The legacy path always uses sigmoid
    // and ignores any secondary_activation.
    if (layer.contains ("gated") && layer.at ("gated").get<bool>())
    {
        modes.assign (n, GatingMode::Gated);
        secondary.assign (n, sigmoidConfig());
        return;
    }

    modes.assign (n, GatingMode::None);
    secondary.assign (n, placeholder);
}

// The defaults, dilation 1 and kernel size 1, are what the legacy head_size path leaves in place.
struct ArrayHead
{
    int size = 0, dilation = 1, kernelSize = 1;
    bool bias = false;
};

// A non-null "head" object takes priority. Its out_channels, kernel_size and bias are required,
// and head_dilation defaults to 1. A null "head" falls through to the legacy keys, where head_bias
// is required alongside head_size. With neither form present, the array is rejected.
ArrayHead readArrayHead (const json& layer, size_t index)
{
    ArrayHead head;
    if (layer.contains ("head") && ! layer.at ("head").is_null())
    {
        const json& object = layer.at ("head");
        if (! object.is_object())
            throw layerArrayError (index, ": 'head' must be a JSON object");
        head.size = readInt (object.at ("out_channels"));
        head.dilation = object.contains ("head_dilation") ? readInt (object.at ("head_dilation")) : 1;
        head.kernelSize = readInt (object.at ("kernel_size"));
        head.bias = object.at ("bias").get<bool>();
        if (head.kernelSize < 1)
            throw layerArrayError (index, ": head.kernel_size must be >= 1");
        return head;
    }
    if (layer.contains ("head_size"))
    {
        head.size = readInt (copyRead (layer, "head_size"));
        head.bias = layer.at ("head_bias").get<bool>();
        return head;
    }
    throw layerArrayError (index, ": expected 'head' object with out_channels, kernel_size, and bias, or legacy 'head_size' and 'head_bias'");
}

// Scalars and the head are read first. Then every per-layer list is sized against n, the element
// count of "dilations". The FiLM blocks follow. The dilations themselves are read as integers only
// afterwards, and validate runs last.
LayerArrayParams readLayerArray (const json& layer, size_t index)
{
    const int groupsInput = readIntOr (layer, "groups_input", 1);
    const int groupsInputMixin = readIntOr (layer, "groups_input_mixin", 1);
    const int channels = readInt (copyRead (layer, "channels"));
    // Without a bottleneck, the bottleneck equals the channel count.
    const int bottleneck = layer.contains ("bottleneck") ? readInt (layer.at ("bottleneck")) : channels;

    // Defaults to active with 1 group. When the object is present, both "active" and "groups" are
    // required through strictMember.
    Layer1x1Params layer1x1;
    if (layer.contains ("layer1x1"))
    {
        const json& object = layer.at ("layer1x1");
        layer1x1.active = strictMember (object, "active").get<bool>();
        layer1x1.groups = readInt (strictMember (object, "groups"));
    }

    const int inputSize = readInt (copyRead (layer, "input_size"));
    const int conditionSize = readInt (copyRead (layer, "condition_size"));
    const ArrayHead head = readArrayHead (layer, index);

    // n is counted before the dilations are parsed, so the kernel-size, activation and gating
    // lists are checked against the same count that readIntList later reads.
    const size_t n = elementCount (copyRead (layer, "dilations"));
    const auto kernelSizes = readKernelSizes (layer, index, n);
    const auto activationConfigs = readActivations (layer, index, n);
    std::vector<GatingMode> gatingModes;
    std::vector<activations::ActivationConfig> secondaryConfigs;
    readGating (layer, index, n, gatingModes, secondaryConfigs);

    // Defaults to inactive, with out_channels equal to channels and 1 group. A present object must
    // give all three keys.
    Head1x1Params head1x1 { false, channels, 1 };
    if (layer.contains ("head1x1"))
    {
        const json& object = layer.at ("head1x1");
        head1x1.active = strictMember (object, "active").get<bool>();
        head1x1.out_channels = readInt (strictMember (object, "out_channels"));
        head1x1.groups = readInt (strictMember (object, "groups"));
    }

    const FiLMParams convPre = readFiLMParams (layer, "conv_pre_film");
    const FiLMParams convPost = readFiLMParams (layer, "conv_post_film");
    const FiLMParams mixinPre = readFiLMParams (layer, "input_mixin_pre_film");
    const FiLMParams mixinPost = readFiLMParams (layer, "input_mixin_post_film");
    const FiLMParams activationPre = readFiLMParams (layer, "activation_pre_film");
    const FiLMParams activationPost = readFiLMParams (layer, "activation_post_film");
    const FiLMParams layer1x1Post = readFiLMParams (layer, "layer1x1_post_film");
    const FiLMParams head1x1Post = readFiLMParams (layer, "head1x1_post_film");

    // The post-1x1 FiLM acts on the 1x1 layer's output, so it is only accepted when that layer is
    // active.
    if (layer1x1Post.active && ! layer1x1.active)
        throw layerArrayError (index, ": layer1x1_post_film cannot be active when layer1x1.active is false");

    const auto dilations = readIntList (copyRead (layer, "dilations"));

    LayerArrayParams params {
        .input_size = inputSize,
        .condition_size = conditionSize,
        .head_size = head.size,
        .head_dilation = head.dilation,
        .head_kernel_size = head.kernelSize,
        .channels = channels,
        .bottleneck = bottleneck,
        .kernel_sizes = kernelSizes,
        .dilations = dilations,
        .activation_configs = activationConfigs,
        .gating_modes = gatingModes,
        .head_bias = head.bias,
        .groups_input = groupsInput,
        .groups_input_mixin = groupsInputMixin,
        .layer1x1_params = layer1x1,
        .head1x1_params = head1x1,
        .secondary_activation_configs = secondaryConfigs,
        .conv_pre_film_params = convPre,
        .conv_post_film_params = convPost,
        .input_mixin_pre_film_params = mixinPre,
        .input_mixin_post_film_params = mixinPost,
        .activation_pre_film_params = activationPre,
        .activation_post_film_params = activationPost,
        .layer1x1_post_film_params = layer1x1Post,
        .head1x1_post_film_params = head1x1Post,
    };
    // An array that reaches this point with no dilations has an empty kernel-size list, which
    // validate rejects.
    params.validate();
    return params;
}

// The head's input width is the last array's head_size. A given in_channels must equal it, so
// head_size 8 with "in_channels": 16 is rejected. The keys channels, out_channels, kernel_sizes
// and activation are required.
HeadParams readPostStackHead (const json& head, int lastHeadSize)
{
    if (! head.is_object())
        (void) head.at ("channels"); // the library's type_error 304

    HeadParams params;
    params.in_channels = lastHeadSize;
    if (head.contains ("in_channels") && ! head.at ("in_channels").is_null())
    {
        const int given = readInt (head.at ("in_channels"));
        if (given != lastHeadSize)
            throw std::runtime_error ("WaveNet config: head.in_channels (" + std::to_string (given) + ") must equal last layer's head_size ("
                                      + std::to_string (lastHeadSize) + ")");
    }
    params.channels = readInt (head.at ("channels"));
    params.out_channels = readInt (head.at ("out_channels"));
    params.kernel_sizes = readIntList (head.at ("kernel_sizes"));
    params.activation_config = activations::parseActivationConfig (head.at ("activation"));
    // Checked after parsing, so an empty list fails with this message and not with a library
    // error.
    if (params.kernel_sizes.empty())
        throw std::runtime_error ("WaveNet config: head.kernel_sizes must be non-empty");
    return params;
}

// Counts must lie in [1, 65536]. The where prefix names the layer array, for example "layer array
// 2: ".
void requireCount (int value, const std::string& where, const char* what)
{
    if (value < 1 || value > maxChannelCount)
        throw std::runtime_error ("WaveNet config: " + where + what + " (" + std::to_string (value) + ") must be between 1 and "
                                  + std::to_string (maxChannelCount));
}

// Group counts have only a lower bound here.
void requireGroups (int groups, const std::string& where, const char* what)
{
    if (groups < 1)
        throw std::runtime_error ("WaveNet config: " + where + what + " (" + std::to_string (groups) + ") must be >= 1");
}

// Sizes the layers do not check themselves: every count, kernel size, dilation and group must
// be positive, and the weights and histories they imply must stay within a sane total.
void validateSizes (const WaveNetConfig& config)
{
    requireCount (config.in_channels, "", "in_channels");

    // Both totals run across all layer arrays and the post-stack head, so the limit applies to the
    // whole model rather than to each array.
    int64_t weights = 0;
    int64_t history = 0;
    for (size_t i = 0; i < config.layer_array_params.size(); ++i)
    {
        const auto& p = config.layer_array_params[i];
        const std::string where = "layer array " + std::to_string (i) + ": ";
        requireCount (p.input_size, where, "input_size");
        requireCount (p.condition_size, where, "condition_size");
        requireCount (p.channels, where, "channels");
        requireCount (p.bottleneck, where, "bottleneck");
        requireCount (p.head_size, where, "head_size");
        requireCount (p.head_dilation, where, "head_dilation");
        requireCount (p.head_kernel_size, where, "head_kernel_size");
        requireGroups (p.groups_input, where, "groups_input");
        requireGroups (p.groups_input_mixin, where, "groups_input_mixin");
        if (p.layer1x1_params.active)
            requireGroups (p.layer1x1_params.groups, where, "layer1x1.groups");
        if (p.head1x1_params.active)
        {
            requireCount (p.head1x1_params.out_channels, where, "head1x1.out_channels");
            requireGroups (p.head1x1_params.groups, where, "head1x1.groups");
        }
        for (const FiLMParams* film : { &p.conv_pre_film_params, &p.conv_post_film_params, &p.input_mixin_pre_film_params,
                                        &p.input_mixin_post_film_params, &p.activation_pre_film_params,
                                        &p.activation_post_film_params, &p.layer1x1_post_film_params,
                                        &p.head1x1_post_film_params })
            if (film->active)
                requireGroups (film->groups, where, "FiLM groups");

        const int64_t channels = p.channels, bottleneck = p.bottleneck;
        for (size_t l = 0; l < p.dilations.size(); ++l)
        {
            // Indexing kernel_sizes by the dilation index relies on validate having matched the
            // two list lengths.
            requireCount (p.kernel_sizes[l], where, "kernel size");
            if (p.dilations[l] < 1)
                throw std::runtime_error ("WaveNet config: " + where + "dilation (" + std::to_string (p.dilations[l]) + ") must be >= 1");
            // Gated layers double the convolution; 1x1 layers and mixers add at most as much again.
            weights += 2 * channels * bottleneck * p.kernel_sizes[l] + 2 * (channels + p.condition_size) * bottleneck;
            // The 64-bit casts keep products of counts up to 65536 from overflowing int. Worked
            // example with 16 channels, bottleneck 16, kernel 3, condition 1 and dilation 8. The
            // weight estimate grows by 2*16*16*3 + 2*17*16 = 1536 + 544 = 2080. The history grows
            // by 16*((3-1)*8+1) = 272.
            history += channels * ((int64_t) (p.kernel_sizes[l] - 1) * p.dilations[l] + 1);
            // Checked after every layer, so the model is refused at the first layer whose totals
            // cross the limit.
            if (weights > maxModelFloats || history > maxModelFloats)
                throw std::runtime_error ("WaveNet config: model too large");
        }
        // Each array's head convolution adds head_size*channels*head_kernel_size weights and a
        // dilated history like a layer's.
        weights += (int64_t) p.head_size * channels * p.head_kernel_size;
        history += (int64_t) p.head_size * ((int64_t) (p.head_kernel_size - 1) * p.head_dilation + 1);
        if (weights > maxModelFloats || history > maxModelFloats)
            throw std::runtime_error ("WaveNet config: model too large");
    }

    if (config.head_params)
    {
        requireCount (config.head_params->channels, "", "head.channels");
        requireCount (config.head_params->out_channels, "", "head.out_channels");
        for (const int kernelSize : config.head_params->kernel_sizes)
        {
            // Head kernel sizes are not validated elsewhere, so std::max counts each as at least
            // 1. For example, 32 channels and kernel 3 add 3072.
            weights += (int64_t) config.head_params->channels * config.head_params->channels * std::max (kernelSize, 1);
            if (weights > maxModelFloats)
                throw std::runtime_error ("WaveNet config: model too large");
        }
    }
}
} // namespace

// For example, 3 dilations with 2 kernel sizes throws "LayerArrayParams: dilations size (3) must
// match kernel_sizes size (2)".
void LayerArrayParams::validate() const
{
    if (head_kernel_size < 1)
        throw std::invalid_argument ("LayerArrayParams: head_kernel_size must be >= 1");
    if (kernel_sizes.empty())
        throw std::invalid_argument ("LayerArrayParams: kernel_sizes must not be empty");

    const auto check = [d = dilations.size()] (size_t count, const char* middle) {
        if (count != d)
            throw std::invalid_argument ("LayerArrayParams: dilations size (" + std::to_string (d) + middle + std::to_string (count) + ")");
    };
    check (kernel_sizes.size(), ") must match kernel_sizes size (");
    check (activation_configs.size(), ") must match activation_configs size (");
    check (gating_modes.size(), ") must match gating_modes size (");
    check (secondary_activation_configs.size(), ") must match secondary_activation_configs size (");
}

// The nested condition model is loaded first, and its rate must exactly equal expectedSampleRate.
// Only then are the layer arrays, head_scale, in_channels and head read, and validateSizes runs
// last.
WaveNetConfig::WaveNetConfig (const json& config, double expectedSampleRate)
{
    if (config.is_object() && config.contains ("condition_dsp") && ! config.at ("condition_dsp").is_null())
    {
        loadModelFromJson (condition_dsp, config.at ("condition_dsp"));
        const double conditionRate = condition_dsp->getExpectedSampleRate();
        if (conditionRate != expectedSampleRate)
        {
            std::ostringstream message;
            message << "Condition DSP expected sample rate (" << conditionRate
                    << ") doesn't match WaveNet expected sample rate (" << expectedSampleRate << "!\n";
            throw std::runtime_error (message.str());
        }
    }

    if (! config.is_object())
        (void) config["layers"]; // the library's type_error 305
    const json& layers = copyRead (config, "layers");
    const size_t arrayCount = elementCount (layers);
    // For an object "layers", the count is its key count, and indexing by number then raises the
    // library error.
    for (size_t i = 0; i < arrayCount; ++i)
    {
        // A non-array "layers" raises the library's type_error 305 here.
        const json layer = layers[i];
        // Each element is copied into a local json before readLayerArray reads it. The index is
        // passed only for error messages.
        layer_array_params.push_back (readLayerArray (layer, i));
    }

    // A present, non-null "head" enables the post-stack head. head_scale is required through at,
    // and in_channels defaults to 1.
    with_head = config.contains ("head") && ! config.at ("head").is_null();
    head_scale = config.at ("head_scale").get<float>();
    in_channels = readIntOr (config, "in_channels", 1);

    // Checked after the loop, and before the head is read, because the head takes its input width
    // from the last array.
    if (layer_array_params.empty())
        throw std::runtime_error ("WaveNet config requires at least one layer array");
    if (with_head)
        head_params = readPostStackHead (config.at ("head"), layer_array_params.back().head_size);

    // Runs after every array has passed validate, because validateSizes indexes kernel_sizes by
    // dilation index.
    validateSizes (*this);
}

WaveNetConfig::~WaveNetConfig() = default;

// An absent key, or a false value, gives an inactive block. An object value gives active and shift
// defaulting to true and groups defaulting to 1, so "conv_pre_film": {} is active with shift and 1
// group.
FiLMParams readFiLMParams (const json& layer, const std::string& key)
{
    const auto found = layer.find (key);
    if (found == layer.end() || (found->is_boolean() && ! found->get<bool>()))
        return { false, false, 1 };

    const json& value = *found;
    FiLMParams params;
    params.active = value.value ("active", true);
    params.shift = value.contains ("shift") ? value.at ("shift").get<bool>() : true;
    params.groups = readIntOr (value, "groups", 1);
    return params;
}

// The first layer that has a slimmable object and a non-empty method decides. The accepted method
// routes to the width-selectable config, and any other method is rejected. A slimmable object with
// no method is skipped. Otherwise the A2 shape match is tried before the general config.
std::unique_ptr<ModelConfig> parseWaveNetConfig (const json& config, double expectedSampleRate)
{
    if (config.is_object() && config.contains ("layers") && config.at ("layers").is_array())
    {
        for (const auto& layer : config.at ("layers"))
        {
            if (! layer.is_object() || ! layer.contains ("slimmable") || ! layer.at ("slimmable").is_object())
                continue;
            const json& slimmable = layer.at ("slimmable");
            // A non-string method raises the library's type_error.
            const std::string method = slimmable.contains ("method") ? slimmable.at ("method").get<std::string>() : std::string();
            if (method == slimmableMethodName)
                return std::make_unique<slimmable_wavenet::SlimmableWavenetConfig> (config, expectedSampleRate);
            if (! method.empty())
                throw std::runtime_error ("SlimmableWavenet: unsupported slimmable method '" + method + "'");
        }
    }

    int channels = 0;
    if (a2_fast::matchesA2Shape (config, channels))
        return a2_fast::create_a2_fast_config (config);
    return std::make_unique<WaveNetConfig> (config, expectedSampleRate);
}

// The comma operator discards registerConfigParser's result. The bool exists so that the call runs
// during static initialization.
const bool registerWaveNetArchitecture = (registerConfigParser ("WaveNet", parseWaveNetConfig), true);
} // namespace nam::wavenet
