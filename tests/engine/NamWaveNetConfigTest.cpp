/*
 * Tests how WaveNet model configurations are parsed, starting with the defaults a minimal layer
 * array receives. It covers gating modes with their secondary activations, head, FiLM and 1x1
 * settings, and the message of each rejected configuration. It also checks
 * LayerArrayParams::validate on its own, the sample-rate match with a condition model, how
 * parseWaveNetConfig chooses between slimmable and plain configs, and the fuzz seed files. Each
 * table case applies a Change to a fresh copy of baseConfig. Results are compared as whole lists
 * or whole exception messages.
 */
#include "NamLoaderTestSupport.h"
#include "nam/A2ShapeMatcher.h"
#include "nam/WaveNetConfig.h"
#include "nam/architectures/SlimmableWavenetConfig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using nam::activations::ActivationType;
using nam::wavenet::GatingMode;
using nam::wavenet::WaveNetConfig;
using nam_test::errorOf;
using nlohmann::json;

namespace
{
// Three dilations mean every per-layer list the parser builds has three entries. The head uses the
// legacy head_size and head_bias keys, and kernel_size is a single integer.
json baseLayer()
{
    return json::parse (R"({"input_size": 1, "condition_size": 1, "channels": 4, "head_size": 1, "head_bias": false,
                            "kernel_size": 3, "dilations": [1, 2, 4], "activation": "Tanh"})");
}

// head_scale is required even when no config-level head is given.
json baseConfig()
{
    return { { "layers", { baseLayer() } }, { "head_scale", 0.5 } };
}

// A post-stack head for the config level. in_channels is left out so tests can set it, and a null
// value takes the last layer array's head size.
json postStackHead()
{
    return json::parse (R"({"channels": 8, "out_channels": 1, "kernel_sizes": [1, 3], "activation": "ReLU"})");
}

using Change = std::function<void (json& config, json& layer)>;

// The change gets both the config and a reference to its first layer array, taken before the
// change runs. Cases that replace "layers" or the whole config leave the layer argument unused.
json changedConfig (const Change& change)
{
    json config = baseConfig();
    json& layer = config["layers"][0];
    change (config, layer);
    return config;
}

std::vector<ActivationType> typesOf (const std::vector<nam::activations::ActivationConfig>& configs)
{
    std::vector<ActivationType> types;
    for (const auto& c : configs)
        types.push_back (c.type);
    return types;
}

// Built from value.dump(), so the number appears exactly as the JSON library prints it.
std::string intRangeError (const json& value)
{
    return "Model file: number out of int range: " + value.dump();
}

// Shared end of the message given when a layer array has neither a head object nor the legacy head
// keys.
const std::string headTail = ": expected 'head' object with out_channels, kernel_size, and bias, or legacy 'head_size' and 'head_bias'";
} // namespace

// A single kernel_size is repeated once per dilation, and so is the activation. bottleneck and the
// head1x1 out_channels default to channels, 4 here. Without a config-level head, with_head stays
// false and head_params is empty.
TEST (NamWaveNetConfig, DefaultsOfAMinimalLayerArray)
{
    const WaveNetConfig config (baseConfig(), -1.0);
    ASSERT_EQ (config.layer_array_params.size(), 1u);
    const auto& p = config.layer_array_params[0];
    EXPECT_EQ (p.kernel_sizes, (std::vector<int> { 3, 3, 3 }));
    EXPECT_EQ (p.dilations, (std::vector<int> { 1, 2, 4 }));
    EXPECT_EQ (typesOf (p.activation_configs), std::vector<ActivationType> (3, ActivationType::Tanh));
    EXPECT_EQ (p.gating_modes, std::vector<GatingMode> (3, GatingMode::None));
    EXPECT_EQ (p.secondary_activation_configs.size(), 3u);
    EXPECT_EQ (p.bottleneck, 4);
    EXPECT_EQ (p.head_size, 1);
    EXPECT_EQ (p.head_kernel_size, 1);
    EXPECT_EQ (p.head_dilation, 1);
    EXPECT_FALSE (p.head_bias);
    EXPECT_TRUE (p.layer1x1_params.active);
    EXPECT_EQ (p.layer1x1_params.groups, 1);
    EXPECT_FALSE (p.head1x1_params.active);
    EXPECT_EQ (p.head1x1_params.out_channels, 4);
    EXPECT_EQ (p.groups_input, 1);
    EXPECT_EQ (p.groups_input_mixin, 1);
    EXPECT_FALSE (p.conv_pre_film_params.active || p.head1x1_post_film_params.active);
    // in_channels defaults to 1, and head_scale is stored as a float.
    EXPECT_EQ (config.in_channels, 1);
    EXPECT_EQ (config.head_scale, 0.5f);
    EXPECT_FALSE (config.with_head);
    EXPECT_FALSE (config.head_params.has_value());
    // Without a condition_dsp key, no condition model is built.
    EXPECT_EQ (config.condition_dsp, nullptr);
}

// Setting gated true makes every layer Gated with a Sigmoid secondary, ignoring
// secondary_activation, and gating_mode overrides gated when both are present. A mode list sets
// each layer on its own. A single secondary applies to layers not in None mode, which keep Tanh,
// and a null entry in a secondary list also gives Tanh.
TEST (NamWaveNetConfig, GatingModesAndSecondaryActivations)
{
    struct Case
    {
        std::string name;
        Change change;
        std::vector<GatingMode> modes;
        std::vector<ActivationType> secondary;
    };
    const auto G = GatingMode::Gated, B = GatingMode::Blended, N = GatingMode::None;
    const auto Sig = ActivationType::Sigmoid, ReLU = ActivationType::ReLU, Tanh = ActivationType::Tanh;
    const std::vector<Case> cases {
        { "gated ignores secondary", [] (json&, json& l) { l["gated"] = true; l["secondary_activation"] = "ReLU"; }, { G, G, G }, { Sig, Sig, Sig } },
        { "gated false", [] (json&, json& l) { l["gated"] = false; }, { N, N, N }, { Tanh, Tanh, Tanh } },
        { "blended with ReLU", [] (json&, json& l) { l["gating_mode"] = "blended"; l["secondary_activation"] = "ReLU"; }, { B, B, B }, { ReLU, ReLU, ReLU } },
        { "gated string without secondary", [] (json&, json& l) { l["gating_mode"] = "gated"; }, { G, G, G }, { Sig, Sig, Sig } },
        { "mode list without secondary", [] (json&, json& l) { l["gating_mode"] = { "gated", "none", "gated" }; }, { G, N, G }, { Sig, Tanh, Sig } },
        { "mode list with one secondary", [] (json&, json& l) { l["gating_mode"] = { "none", "blended", "gated" }; l["secondary_activation"] = "ReLU"; }, { N, B, G }, { Tanh, ReLU, ReLU } },
        { "mode list with secondary list", [] (json&, json& l) { l["gating_mode"] = { "gated", "none", "blended" }; l["secondary_activation"] = { "ReLU", nullptr, "Sigmoid" }; }, { G, N, B }, { ReLU, Tanh, Sig } },
        { "mode wins over gated", [] (json&, json& l) { l["gating_mode"] = "none"; l["gated"] = true; }, { N, N, N }, { Tanh, Tanh, Tanh } },
    };
    for (const auto& c : cases)
    {
        const WaveNetConfig config (changedConfig (c.change), -1.0);
        const auto& p = config.layer_array_params[0];
        EXPECT_EQ (p.gating_modes, c.modes) << c.name;
        EXPECT_EQ (typesOf (p.secondary_activation_configs), c.secondary) << c.name;
    }
}

// The layer's head object replaces head_size and head_bias: out_channels becomes head_size, while
// kernel_size, head_dilation and bias are taken as given. A kernel_sizes list replaces
// kernel_size. FiLM false turns everything off but keeps groups at 1. An object is active unless
// "active" is false, with shift defaulting to true and groups to 1.
TEST (NamWaveNetConfig, HeadsFiLMAndOneByOneSettings)
{
    const WaveNetConfig config (changedConfig ([] (json& cfg, json& l) {
                                    // clang-format off
        l.erase ("head_size");
        l["head"] = json::parse (R"({"out_channels": 2, "kernel_size": 4, "head_dilation": 3, "bias": true})");
        l["conv_pre_film"] = false;
        l["conv_post_film"] = json::object();
        l["input_mixin_pre_film"] = { { "active", false } };
        l["activation_post_film"] = { { "shift", false }, { "groups", 2 } };
        l["layer1x1"] = { { "active", true }, { "groups", 2 } };
        l["head1x1"] = { { "active", true }, { "out_channels", 3 }, { "groups", 1 } };
        l["bottleneck"] = 2;
        l["kernel_sizes"] = { 2, 3, 5 };
        l.erase ("kernel_size");
        cfg["head"] = postStackHead();
        cfg["head"]["in_channels"] = nullptr;
        cfg["in_channels"] = 1.9; // truncated
    }), -1.0);

    const auto& p = config.layer_array_params[0];
    EXPECT_EQ (p.head_size, 2);
    EXPECT_EQ (p.head_kernel_size, 4);
    EXPECT_EQ (p.head_dilation, 3);
    EXPECT_TRUE (p.head_bias);
    EXPECT_EQ (p.kernel_sizes, (std::vector<int> { 2, 3, 5 }));
    EXPECT_EQ (p.bottleneck, 2);
    // Packs active, shift and groups into one list so each FiLM setting is compared in a single
    // check.
    const auto film = [] (const nam::wavenet::FiLMParams& f) { return std::vector<int> { f.active, f.shift, f.groups }; };
    EXPECT_EQ (film (p.conv_pre_film_params), (std::vector<int> { 0, 0, 1 }));
    EXPECT_EQ (film (p.conv_post_film_params), (std::vector<int> { 1, 1, 1 }));
    EXPECT_EQ (film (p.input_mixin_pre_film_params), (std::vector<int> { 0, 1, 1 }));
    EXPECT_EQ (film (p.activation_post_film_params), (std::vector<int> { 1, 0, 2 }));
    EXPECT_EQ (p.layer1x1_params.groups, 2);
    EXPECT_TRUE (p.head1x1_params.active);
    EXPECT_EQ (p.head1x1_params.out_channels, 3);
    EXPECT_EQ (config.in_channels, 1);

    ASSERT_TRUE (config.with_head);
    ASSERT_TRUE (config.head_params.has_value());
    // The null in_channels was filled from the layer array's head size, which is 2, taken from the
    // head object's out_channels.
    EXPECT_EQ (config.head_params->in_channels, 2);
    EXPECT_EQ (config.head_params->channels, 8);
    EXPECT_EQ (config.head_params->kernel_sizes, (std::vector<int> { 1, 3 }));
    EXPECT_EQ (config.head_params->activation_config.type, ActivationType::ReLU);

    // A null "head" in the layer array falls back to the legacy keys.
    const WaveNetConfig legacy (changedConfig ([] (json&, json& l) { l["head"] = nullptr; }), -1.0);
    // With a null head the layer falls back to head_size and head_bias, so the head kernel size
    // keeps its default of 1.
    EXPECT_EQ (legacy.layer_array_params[0].head_kernel_size, 1);
}

// The messages also show the order of checks. A secondary list is indexed at the first non-None
// layer before its length is compared. A wrongly typed head_scale is reported before an empty
// layer list, and a number beyond the int range before its size bound. Sizes must lie between 1
// and 65536, while dilations and groups only need to be at least 1. A model inside those bounds
// can still be refused as too large, as 65536 channels are.
TEST (NamWaveNetConfig, ConfigurationErrors)
{
    struct Case { std::string name; Change change; std::string message; };
    // Prefix of the JSON library's type errors, shared by many expected messages.
    const std::string te302 = "[json.exception.type_error.302] ";
    const std::vector<Case> cases {
        { "both kernel keys", [] (json&, json& l) { l["kernel_sizes"] = { 3, 3, 3 }; }, "Layer array 0: only one of kernel_size (int) or kernel_sizes (array) may be provided" },
        { "no kernel key", [] (json&, json& l) { l.erase ("kernel_size"); }, "Layer array 0: either kernel_size (int) or kernel_sizes (array) must be provided" },
        { "short kernel list", [] (json&, json& l) { l.erase ("kernel_size"); l["kernel_sizes"] = { 3, 3 }; }, "Layer array 0: kernel_sizes array size (2) must match dilations size (3)" },
        { "kernel list not array", [] (json&, json& l) { l.erase ("kernel_size"); l["kernel_sizes"] = 3; }, "Layer array 0: kernel_sizes must be an array" },
        { "short activation list", [] (json&, json& l) { l["activation"] = { "Tanh", "Tanh" }; }, "Layer array 0: activation array size (2) must match dilations size (3)" },
        { "no activation", [] (json&, json& l) { l.erase ("activation"); }, "Invalid activation config: expected string or object" },
        { "secondary list too short in loop", [] (json&, json& l) { l["gating_mode"] = { "none", "gated", "blended" }; l["secondary_activation"] = { "Tanh" }; }, "Layer array 0: secondary_activation array size must be at least 2" },
        { "secondary list size", [] (json&, json& l) { l["gating_mode"] = { "none", "none", "none" }; l["secondary_activation"] = { "Tanh" }; }, "Layer array 0: secondary_activation array size (1) must match dilations size (3)" },
        { "short mode list", [] (json&, json& l) { l["gating_mode"] = { "none", "none" }; }, "Layer array 0: gating_mode array size (2) must match dilations size (3)" },
        { "capitalised mode", [] (json&, json& l) { l["gating_mode"] = "Gated"; }, "Invalid gating_mode: Gated" },
        { "mode in list", [] (json&, json& l) { l["gating_mode"] = { "none", "sum", "none" }; }, "Invalid gating_mode: sum" },
        { "numeric mode", [] (json&, json& l) { l["gating_mode"] = 1; }, te302 + "type must be string, but is number" },
        { "textual gated", [] (json&, json& l) { l["gated"] = "yes"; }, te302 + "type must be boolean, but is string" },
        { "secondary list for one mode", [] (json&, json& l) { l["gating_mode"] = "gated"; l["secondary_activation"] = { "ReLU" }; }, "Invalid activation config: expected string or object" },
        { "head kernel zero", [] (json&, json& l) { l.erase ("head_size"); l["head"] = { { "out_channels", 1 }, { "kernel_size", 0 }, { "bias", true } }; }, "Layer array 0: head.kernel_size must be >= 1" },
        { "head bias number", [] (json&, json& l) { l.erase ("head_size"); l["head"] = { { "out_channels", 1 }, { "kernel_size", 0 }, { "bias", 1 } }; }, te302 + "type must be boolean, but is number" },
        { "head without bias", [] (json&, json& l) { l["head"] = { { "out_channels", 1 }, { "kernel_size", 2 } }; }, "[json.exception.out_of_range.403] key 'bias' not found" },
        { "no head", [] (json&, json& l) { l.erase ("head_size"); }, "Layer array 0" + headTail },
        { "numeric head", [] (json&, json& l) { l["head"] = 5; }, "Layer array 0: 'head' must be a JSON object" },
        { "legacy without bias", [] (json&, json& l) { l.erase ("head_bias"); }, "[json.exception.out_of_range.403] key 'head_bias' not found" },
        { "no dilations, no kernels", [] (json&, json& l) { l.erase ("kernel_size"); l["kernel_sizes"] = json::array(); l["dilations"] = json::array(); }, "LayerArrayParams: kernel_sizes must not be empty" },
        { "dilations not array", [] (json&, json& l) { l["dilations"] = "1"; }, te302 + "type must be array, but is string" },
        { "no layers", [] (json& c, json&) { c["layers"] = json::array(); }, "WaveNet config requires at least one layer array" },
        { "missing layers", [] (json& c, json&) { c.erase ("layers"); }, "WaveNet config requires at least one layer array" },
        { "no layers, bad scale", [] (json& c, json&) { c["layers"] = json::array(); c["head_scale"] = "x"; }, te302 + "type must be number, but is string" },
        { "missing scale", [] (json& c, json&) { c.erase ("head_scale"); }, "[json.exception.out_of_range.403] key 'head_scale' not found" },
        { "FiLM true", [] (json&, json& l) { l["conv_pre_film"] = true; }, "[json.exception.type_error.306] cannot use value() with boolean" },
        { "FiLM textual active", [] (json&, json& l) { l["conv_post_film"] = { { "active", "no" } }; }, te302 + "type must be boolean, but is string" },
        { "post film without 1x1", [] (json&, json& l) { l["layer1x1"] = { { "active", false }, { "groups", 1 } }; l["layer1x1_post_film"] = { { "shift", false } }; }, "Layer array 0: layer1x1_post_film cannot be active when layer1x1.active is false" },
        { "null layer1x1", [] (json&, json& l) { l["layer1x1"] = nullptr; }, "[json.exception.type_error.305] cannot use operator[] with a string argument with null" },
        { "layer1x1 without groups", [] (json&, json& l) { l["layer1x1"] = { { "active", true } }; }, "[json.exception.out_of_range.403] key 'groups' not found" },
        { "layer1x1 textual active", [] (json&, json& l) { l["layer1x1"] = { { "active", 1 }, { "groups", 1 } }; }, te302 + "type must be boolean, but is number" },
        { "head1x1 without groups", [] (json&, json& l) { l["head1x1"] = { { "active", true }, { "out_channels", 2 } }; }, "[json.exception.out_of_range.403] key 'groups' not found" },
        { "head1x1 array", [] (json&, json& l) { l["head1x1"] = json::array(); }, "[json.exception.type_error.305] cannot use operator[] with a string argument with array" },
        { "head in_channels", [] (json& c, json&) { c["head"] = postStackHead(); c["head"]["in_channels"] = 4; }, "WaveNet config: head.in_channels (4) must equal last layer's head_size (1)" },
        { "head kernels empty", [] (json& c, json&) { c["head"] = postStackHead(); c["head"]["kernel_sizes"] = json::array(); }, "WaveNet config: head.kernel_sizes must be non-empty" },
        { "head without channels", [] (json& c, json&) { c["head"] = postStackHead(); c["head"].erase ("channels"); }, "[json.exception.out_of_range.403] key 'channels' not found" },
        { "numeric head object", [] (json& c, json&) { c["head"] = 5; }, "[json.exception.type_error.304] cannot use at() with number" },
        { "numeric layer", [] (json& c, json&) { c["layers"] = { 3 }; }, "[json.exception.type_error.306] cannot use value() with number" },
        { "layers object", [] (json& c, json&) { c["layers"] = { { "a", baseLayer() } }; }, "[json.exception.type_error.305] cannot use operator[] with a numeric argument with object" },
        { "layers string", [] (json& c, json&) { c["layers"] = "layer"; }, "[json.exception.type_error.305] cannot use operator[] with a numeric argument with string" },
        { "config not object", [] (json& c, json&) { c = json::array ({ 1 }); }, "[json.exception.type_error.305] cannot use operator[] with a string argument with array" },
        { "missing channels", [] (json&, json& l) { l.erase ("channels"); }, te302 + "type must be number, but is null" },
        { "missing input size", [] (json&, json& l) { l.erase ("input_size"); }, te302 + "type must be number, but is null" },
        { "second array", [] (json& c, json&) { json second = baseLayer(); second.erase ("kernel_size"); second["kernel_sizes"] = { 3 }; c["layers"].push_back (second); }, "Layer array 1: kernel_sizes array size (1) must match dilations size (3)" },
        // Sizes no layer could be built from, and sizes that would allocate without bound.
        { "zero channels", [] (json&, json& l) { l["channels"] = 0; }, "WaveNet config: layer array 0: channels (0) must be between 1 and 65536" },
        { "negative bottleneck", [] (json&, json& l) { l["bottleneck"] = -2; }, "WaveNet config: layer array 0: bottleneck (-2) must be between 1 and 65536" },
        { "zero condition size", [] (json&, json& l) { l["condition_size"] = 0; }, "WaveNet config: layer array 0: condition_size (0) must be between 1 and 65536" },
        { "zero head size", [] (json&, json& l) { l["head_size"] = 0; }, "WaveNet config: layer array 0: head_size (0) must be between 1 and 65536" },
        { "zero head dilation", [] (json&, json& l) { l.erase ("head_size"); l["head"] = { { "out_channels", 1 }, { "kernel_size", 2 }, { "head_dilation", 0 }, { "bias", true } }; }, "WaveNet config: layer array 0: head_dilation (0) must be between 1 and 65536" },
        { "zero in_channels", [] (json& c, json&) { c["in_channels"] = 0; }, "WaveNet config: in_channels (0) must be between 1 and 65536" },
        { "negative kernel", [] (json&, json& l) { l["kernel_size"] = -1; }, "WaveNet config: layer array 0: kernel size (-1) must be between 1 and 65536" },
        { "zero dilation", [] (json&, json& l) { l["dilations"] = { 1, 0, 4 }; }, "WaveNet config: layer array 0: dilation (0) must be >= 1" },
        { "negative dilation", [] (json&, json& l) { l["dilations"] = { 1, -2, 4 }; }, "WaveNet config: layer array 0: dilation (-2) must be >= 1" },
        { "zero groups", [] (json&, json& l) { l["groups_input"] = 0; }, "WaveNet config: layer array 0: groups_input (0) must be >= 1" },
        { "zero mixin groups", [] (json&, json& l) { l["groups_input_mixin"] = -1; }, "WaveNet config: layer array 0: groups_input_mixin (-1) must be >= 1" },
        { "zero layer1x1 groups", [] (json&, json& l) { l["layer1x1"] = { { "active", true }, { "groups", 0 } }; }, "WaveNet config: layer array 0: layer1x1.groups (0) must be >= 1" },
        { "zero FiLM groups", [] (json&, json& l) { l["activation_pre_film"] = { { "groups", 0 } }; }, "WaveNet config: layer array 0: FiLM groups (0) must be >= 1" },
        { "zero head channels", [] (json& c, json&) { c["head"] = postStackHead(); c["head"]["channels"] = 0; }, "WaveNet config: head.channels (0) must be between 1 and 65536" },
        { "huge channels", [] (json&, json& l) { l["channels"] = 65536; }, "WaveNet config: model too large" },
        { "huge dilation", [] (json&, json& l) { l["dilations"] = { 1, 2, 1000000000 }; }, "WaveNet config: model too large" },
        { "huge kernel list", [] (json&, json& l) { l.erase ("kernel_size"); l["kernel_sizes"] = { 65536, 65536, 65536 }; l["channels"] = 64; }, "WaveNet config: model too large" },
        { "channels beyond int", [] (json&, json& l) { l["channels"] = 1e12; }, intRangeError (1e12) },
        { "dilation beyond int", [] (json&, json& l) { l["dilations"] = { 1, 4294967297ull, 4 }; }, intRangeError (4294967297ull) },
        { "kernel beyond int", [] (json&, json& l) { l["kernel_size"] = -3e9; }, intRangeError (-3e9) },
    };
    // Each case parses a fresh config and discards the result; only the message counts.
    for (const auto& c : cases)
        EXPECT_EQ (errorOf ([&] { WaveNetConfig (changedConfig (c.change), -1.0); }), c.message) << c.name;
}

// validate runs on params filled directly, without the JSON parser. Each wrong value, given alone,
// is reported with its own message.
TEST (NamWaveNetConfig, LayerArrayParamsChecksItsLists)
{
    using nam::activations::ActivationConfig;
    const std::vector<ActivationConfig> three (3), two (2);
    const std::vector<GatingMode> threeModes (3, GatingMode::None), twoModes (2, GatingMode::None);
    const std::vector<int> dilations { 1, 2, 4 };
    const auto make = [&] (int headKernel, std::vector<int> kernels, const std::vector<ActivationConfig>& activations,
                           const std::vector<GatingMode>& modes, const std::vector<ActivationConfig>& secondary)
    {
        // Each call builds fresh params, so a case differs from the valid set only in its
        // arguments.
        return errorOf ([&] {
            // Filled member by member: the rest keep their defaults.
            nam::wavenet::LayerArrayParams params;
            params.input_size = 1;
            params.condition_size = 1;
            params.head_size = 1;
            params.head_dilation = 1;
            params.head_kernel_size = headKernel;
            params.channels = 4;
            params.bottleneck = 4;
            params.kernel_sizes = kernels;
            params.dilations = dilations;
            params.activation_configs = activations;
            params.gating_modes = modes;
            params.head_bias = true;
            params.secondary_activation_configs = secondary;
            params.validate();
        });
    };
    // Three kernels, activations, modes and secondaries matching three dilations form the only
    // passing set.
    EXPECT_EQ (make (1, { 3, 3, 3 }, three, threeModes, three), "(no error)");
    EXPECT_EQ (make (0, { 3, 3, 3 }, three, threeModes, three), "LayerArrayParams: head_kernel_size must be >= 1");
    EXPECT_EQ (make (1, {}, three, threeModes, three), "LayerArrayParams: kernel_sizes must not be empty");
    EXPECT_EQ (make (1, { 3, 3 }, three, threeModes, three), "LayerArrayParams: dilations size (3) must match kernel_sizes size (2)");
    EXPECT_EQ (make (1, { 3, 3, 3 }, two, threeModes, three), "LayerArrayParams: dilations size (3) must match activation_configs size (2)");
    EXPECT_EQ (make (1, { 3, 3, 3 }, three, twoModes, three), "LayerArrayParams: dilations size (3) must match gating_modes size (2)");
    EXPECT_EQ (make (1, { 3, 3, 3 }, three, threeModes, two), "LayerArrayParams: dilations size (3) must match secondary_activation_configs size (2)");
}

TEST (NamWaveNetConfig, ConditionModelMustShareTheSampleRate)
{
    struct Case { double conditionRate; double rate; std::string message; };
    const std::vector<Case> cases {
        { -1.0, 48000.0, "Condition DSP expected sample rate (-1) doesn't match WaveNet expected sample rate (48000!\n" },
        { 44100.5, 48000.0, "Condition DSP expected sample rate (44100.5) doesn't match WaveNet expected sample rate (48000!\n" },
        { -1.0, -1.0, "(no error)" },
        { 48000.0, 48000.0, "(no error)" },
    };
    for (const auto& c : cases)
    {
        json condition = nam_test::testModelDocument();
        // Only a positive rate is written; otherwise the key is absent and the condition model
        // expects -1.
        if (c.conditionRate > 0)
            condition["sample_rate"] = c.conditionRate;
        json config = baseConfig();
        config["condition_dsp"] = condition;
        EXPECT_EQ (errorOf ([&] {
                       const WaveNetConfig parsed (config, c.rate);
                       // Checked only when construction succeeds; a matching rate leaves a built
                       // condition model in the config.
                       EXPECT_NE (parsed.condition_dsp, nullptr);
                   }),
                   c.message);
    }
}

// A layer array whose slimmable value is an object sends the config to SlimmableWavenetConfig,
// which keeps the config unchanged along with the rate. An empty method is accepted there next to
// slice_channels_uniform, but any other method name is refused. A non-string method fails as a
// JSON type error. A slimmable value that is not an object, such as true, leaves the plain
// WaveNetConfig in place.
TEST (NamWaveNetConfig, DispatchBetweenSlimmableA2AndGeneral)
{
    const auto slimmableLayer = [] (const json& slimmable)
    {
        json layer = baseLayer();
        layer["slimmable"] = slimmable;
        return layer;
    };

    json twoArrays = baseConfig();
    twoArrays["layers"] = { slimmableLayer ({ { "method", "" } }), slimmableLayer ({ { "method", "slice_channels_uniform" } }) };
    const auto slimmable = nam::wavenet::parseWaveNetConfig (twoArrays, 44100.0);
    const auto* slimmableConfig = dynamic_cast<nam::slimmable_wavenet::SlimmableWavenetConfig*> (slimmable.get());
    ASSERT_NE (slimmableConfig, nullptr);
    EXPECT_EQ (slimmableConfig->config, twoArrays);
    EXPECT_EQ (slimmableConfig->expectedSampleRate, 44100.0);

    json otherMethod = baseConfig();
    otherMethod["layers"] = { slimmableLayer ({ { "method", "other" } }), slimmableLayer ({ { "method", "slice_channels_uniform" } }) };
    EXPECT_EQ (errorOf ([&] { nam::wavenet::parseWaveNetConfig (otherMethod, -1.0); }), "SlimmableWavenet: unsupported slimmable method 'other'");

    json numericMethod = baseConfig();
    numericMethod["layers"] = json::array ({ slimmableLayer ({ { "method", 1 } }) });
    EXPECT_EQ (errorOf ([&] { nam::wavenet::parseWaveNetConfig (numericMethod, -1.0); }), "[json.exception.type_error.302] type must be string, but is number");

    json passedOver = baseConfig();
    passedOver["layers"] = json::array ({ slimmableLayer (true) });
    EXPECT_NE (dynamic_cast<WaveNetConfig*> (nam::wavenet::parseWaveNetConfig (passedOver, -1.0).get()), nullptr);
}

// The slimmable parse accepts channels of 0; the check runs only in create. There the WaveNet
// message passes through unchanged, and the model stays null.
TEST (NamWaveNetConfig, SlimmableCreatePassesConfigErrorsThrough)
{
    json config = baseConfig();
    config["layers"][0]["slimmable"] = { { "method", "slice_channels_uniform" } };
    std::unique_ptr<nam::DSP> model;

    // Errors of the kept configuration pass through unchanged.
    config["layers"][0]["channels"] = 0;
    auto parsed = nam::wavenet::parseWaveNetConfig (config, -1.0);
    EXPECT_EQ (errorOf ([&] { parsed->create (model, {}, -1.0); }), "WaveNet config: layer array 0: channels (0) must be between 1 and 65536");
    EXPECT_EQ (model, nullptr);
}

namespace
{
// Version and configuration of a document, and of its condition model, without building models.
void parseModelDocument (const json& document)
{
    nam::checkModelVersion (document.at ("version").get<std::string>());
    json config = document.at ("config");
    // A container has no WaveNet config of its own, so each submodel's model document is checked
    // instead.
    if (document.at ("architecture") == "SlimmableContainer")
    {
        for (const auto& submodel : config.at ("submodels"))
            parseModelDocument (submodel.at ("model"));
        return;
    }
    if (config.contains ("condition_dsp"))
    {
        parseModelDocument (config.at ("condition_dsp"));
        // The condition model is checked as a document of its own and then removed, since a
        // WaveNetConfig built with condition_dsp loads that model.
        config.erase ("condition_dsp");
    }
    // A missing sample_rate is passed as -1.
    nam::wavenet::parseWaveNetConfig (config, document.value ("sample_rate", -1.0));
}
} // namespace

TEST (NamWaveNetConfig, FuzzSeedsAreValidModelDocuments)
{
    // The fuzzer starts from these files: each must pass the version rule and parse.
    const std::filesystem::path corpus (VELMORA_FUZZ_CORPUS_DIR);
    // VELMORA_FUZZ_CORPUS_DIR comes from the build. Every file in it is parsed as JSON, so a
    // malformed seed fails here with the parser's exception.
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator (corpus))
    {
        std::ifstream file (entry.path());
        const json document = json::parse (file);
        // Captured so that partial-version warnings from the seeds stay out of the test output;
        // the capture is then discarded.
        testing::internal::CaptureStderr();
        if (document.at ("architecture") == "WaveNet")
            EXPECT_EQ (errorOf ([&] { parseModelDocument (document); }), "(no error)") << entry.path().filename();
        else // the seeds of the other architectures load whole
            EXPECT_EQ (errorOf ([&] { std::unique_ptr<nam::DSP> model; nam::loadModelFromJson (model, document); }), "(no error)")
                << entry.path().filename();
        testing::internal::GetCapturedStderr();
        ++seeds;
    }
    // At least five seeds are required, so an empty corpus cannot pass unnoticed.
    EXPECT_GE (seeds, 5);
}

// clang-format on
