// The slim builder against weights cut by hand: every weight of the full model is a function of
// (block, row, column), so the narrowed model's expected list is that function enumerated over
// the narrowed shapes in WaveNet weight order, written here independently of the builder.
#include "NamLoaderTestSupport.h"
#include "engine/NamTestSupport.h"
#include "nam/ModelLoader.h"
#include "nam/WaveNetConfig.h"
#include "nam/architectures/SlimmableWavenet.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

using nam::wavenet::GatingMode;
using nam::wavenet::LayerArrayParams;
using nam::wavenet::WaveNetConfig;
using nam_test::errorOf;
using nlohmann::json;

namespace
{
// One weight matrix in the stored weight list. The id makes every value unique to this block, and
// `bias` adds one bias per row after the matrix.
struct Block
{
    int id, rows, columns;
    bool bias;
};

// The weight blocks of a WaveNet without post-stack head, in stored order.
std::vector<Block> layoutOf (const std::vector<LayerArrayParams>& params)
{
    std::vector<Block> blocks;
    for (size_t l = 0; l < params.size(); ++l)
    {
        const auto& p = params[l];
        // Each layer array gets a separate range of 100000 ids, and each layer j inside it a range
        // of 100 (base + 100(j+1)). Ids therefore never collide between blocks.
        const int base = (int) l * 100000;
        const int c = p.channels, b = p.bottleneck, k = p.condition_size, o = p.head1x1_params.out_channels;
        // Input rechannel: `channels` rows over `input_size` columns, with no bias.
        blocks.push_back ({ base, c, p.input_size, false });
        for (size_t j = 0; j < p.dilations.size(); ++j)
        {
            const int id = base + ((int) j + 1) * 100;
            // Gating modes other than None double the rows of the convolution and mixin outputs.
            // For example, a bottleneck of 4 with gating gives 8 rows.
            const int r = (p.gating_modes[j] == GatingMode::None ? 1 : 2) * b;
            // Dilated convolution: all kernel taps of all channels make one row, so the column
            // count is channels × kernel size.
            blocks.push_back ({ id + 1, r, c * p.kernel_sizes[j], true });
            blocks.push_back ({ id + 2, r, k, false });
            if (p.layer1x1_params.active)
                blocks.push_back ({ id + 3, c, b, true });
            if (p.head1x1_params.active)
                blocks.push_back ({ id + 4, o, b, true });
            const nam::wavenet::FiLMParams films[] = { p.conv_pre_film_params, p.conv_post_film_params,
                                                       p.input_mixin_pre_film_params, p.input_mixin_post_film_params,
                                                       p.activation_pre_film_params, p.activation_post_film_params,
                                                       p.layer1x1_post_film_params, p.head1x1_post_film_params };
            // Output size of each FiLM, in the same order as `films`. A FiLM with shift stores
            // twice as many rows, and each FiLM reads the condition (k columns).
            const int dimensions[] = { c, r, k, r, r, b, c, o };
            for (int f = 0; f < 8; ++f)
                if (films[f].active)
                    blocks.push_back ({ id + 10 + f, dimensions[f] * (films[f].shift ? 2 : 1), k, true });
        }
        // The head rechannel reads the head1x1 output when head1x1 is present, otherwise the
        // bottleneck. It uses id base + 99, which no layer id reaches.
        const int headInputs = p.head1x1_params.active ? o : b;
        blocks.push_back ({ base + 99, p.head_size, headInputs * p.head_kernel_size, p.head_bias });
    }
    return blocks;
}

// Gives each (block, row, column) a fixed pseudo-random weight in [-0.3, 0.3]: x % 20001 lies in
// 0..20000, which maps to -0.5..0.5 and is then scaled by 0.6. The full and narrowed lists can
// thus be enumerated independently, and every kept weight still carries its original value.
float valueAt (int id, int row, int column)
{
    // The column is shifted by one so that the bias entry (column -1) becomes 0 and does not
    // collide with column 0.
    uint64_t x = ((uint64_t) (uint32_t) id << 40) ^ ((uint64_t) (uint32_t) row << 20) ^ (uint64_t) (uint32_t) (column + 1);
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    x ^= x >> 31;
    return (float) ((double) (x % 20001) / 20000.0 - 0.5) * 0.6f;
}

// Writes the weights in stored order: each block's matrix row by row, then its biases if any, and
// finally the head scale.
std::vector<float> weightsOf (const std::vector<Block>& blocks)
{
    std::vector<float> weights;
    for (const auto& b : blocks)
    {
        for (int r = 0; r < b.rows; ++r)
            for (int c = 0; c < b.columns; ++c)
                weights.push_back (valueAt (b.id, r, c));
        if (b.bias)
            for (int r = 0; r < b.rows; ++r)
                weights.push_back (valueAt (b.id, r, -1));
    }
    // The head scale matches the `head_scale` of 0.6 set by configOf.
    weights.push_back (0.6f); // head scale
    return weights;
}

// Base single-array layer: 8 channels, kernel size 3, dilations 1 and 2, marked slimmable. `extra`
// is merge-patched over it, so keys given there replace the defaults.
json layer (const std::string& extra)
{
    json l = json::parse (R"({"input_size": 1, "condition_size": 1, "channels": 8, "kernel_size": 3,
                              "dilations": [1, 2], "activation": "Tanh", "head_size": 1, "head_bias": true,
                              "slimmable": {"method": "slice_channels_uniform"}})");
    l.merge_patch (json::parse (extra));
    return l;
}

json configOf (std::vector<json> layers) { return { { "layers", layers }, { "head_scale", 0.6 } }; }

// The narrowed config, from the widths and the bottlenecks worked out by hand.
json narrowedConfig (json config, const std::vector<int>& widths, const std::vector<int>& bottlenecks)
{
    // Builds the plain WaveNet config that a narrowed model should equal.
    auto& layers = config["layers"];
    for (size_t l = 0; l < layers.size(); ++l)
    {
        // The narrowed model is an ordinary WaveNet, so the slimmable marker is removed.
        layers[l].erase ("slimmable");
        layers[l]["channels"] = widths[l];
        layers[l]["bottleneck"] = bottlenecks[l];
        // Each later array's input is the previous array's narrowed width.
        if (l > 0)
            layers[l]["input_size"] = widths[l - 1];
        // Each array's head feeds the next array, so its head size follows the next width. The
        // last array keeps its own head size.
        if (l + 1 < layers.size())
            layers[l]["head_size"] = widths[l + 1];
    }
    return config;
}

json documentOf (const json& config, const std::vector<float>& weights)
{
    return { { "version", "0.5.4" }, { "architecture", "WaveNet" }, { "config", config }, { "weights", weights } };
}

// Loads a model from a JSON document and returns whatever the loader produced.
std::unique_ptr<nam::DSP> load (const json& document)
{
    std::unique_ptr<nam::DSP> model;
    nam::loadModelFromJson (model, document);
    return model;
}

// Resets to 48 kHz with blocks of 64 and runs 700 samples of seeded mono noise, so the outputs of
// two models can be compared exactly.
velmora::test::Signal run (nam::DSP& model)
{
    model.reset (48000.0, 64);
    return velmora::test::processInBlocks (model, velmora::test::monoNoise (700, 0.8, 7u), 64);
}
} // namespace

// Each case slices the full weights to the given widths and checks the result against an
// independent enumeration of the narrowed layout. It then checks that a model narrowed by the
// builder sounds identical to a plain WaveNet loaded from those hand-cut weights.
TEST (SlimWaveNetBuilder, NarrowedModelEqualsAWaveNetOfHandCutWeights)
{
    const json condition = nam_test::testModelDocument();
    const json secondArray = layer (R"({"input_size": 16, "channels": 16, "kernel_size": 2})");
    struct Case
    {
        const char* name;
        json config;
        std::vector<int> widths, bottlenecks;
    };
    const std::vector<Case> cases {
        // clang-format off
        { "plain", configOf ({ layer ("{}") }), { 4 }, { 4 } },
        { "gated", configOf ({ layer (R"({"gating_mode": "gated"})") }), { 4 }, { 4 } },
        { "blended", configOf ({ layer (R"({"channels": 6, "gating_mode": ["blended", "none"], "secondary_activation": "Sigmoid"})") }), { 3 }, { 3 } },
        { "gated without layer1x1", configOf ({ layer (R"({"channels": 6, "gated": true, "layer1x1": {"active": false, "groups": 1}})") }), { 2 }, { 2 } },
        { "bottleneck 12 of 16 to 4", configOf ({ layer (R"({"channels": 16, "bottleneck": 12, "gating_mode": "gated"})") }), { 4 }, { 3 } },
        { "bottleneck 12 of 16 to 1", configOf ({ layer (R"({"channels": 16, "bottleneck": 12})") }), { 1 }, { 1 } },
        { "head1x1 and every FiLM", configOf ({ layer (R"({"channels": 8, "bottleneck": 6, "gating_mode": "gated",
              "head1x1": {"active": true, "out_channels": 2, "groups": 1},
              "conv_pre_film": {"shift": true}, "conv_post_film": {"shift": false},
              "input_mixin_pre_film": {"shift": true}, "input_mixin_post_film": {"shift": true},
              "activation_pre_film": {"shift": false}, "activation_post_film": {"shift": true},
              "layer1x1_post_film": {"shift": true}, "head1x1_post_film": {"shift": false}})") }), { 4 }, { 3 } },
        { "two arrays, first narrowed", configOf ({ layer (R"({"channels": 16, "head_size": 16, "kernel_size": 2})"), secondArray }), { 8, 16 }, { 8, 16 } },
        { "two arrays, both narrowed", configOf ({ layer (R"({"channels": 16, "head_size": 16, "kernel_size": 2})"), secondArray }), { 8, 4 }, { 8, 4 } },
        { "two arrays with a condition model", [&] { json c = configOf ({ layer (R"({"channels": 16, "head_size": 16})"), secondArray }); c["condition_dsp"] = condition; return c; }(), { 16, 8 }, { 16, 8 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // clang-format on
        const WaveNetConfig full (c.config, -1.0);
        const json narrowConfig = narrowedConfig (c.config, c.widths, c.bottlenecks);
        const WaveNetConfig narrow (narrowConfig, -1.0);
        const auto fullWeights = weightsOf (layoutOf (full.layer_array_params));
        const auto expected = weightsOf (layoutOf (narrow.layer_array_params));

        // sliceWaveNet returns the cut weights together with the narrowed per-array parameters.
        const auto sliced = nam::slimmable_wavenet::sliceWaveNet (full.layer_array_params, fullWeights, c.widths);
        EXPECT_EQ (sliced.weights, expected);
        ASSERT_EQ (sliced.params.size(), narrow.layer_array_params.size());
        for (size_t l = 0; l < sliced.params.size(); ++l)
        {
            const auto& got = sliced.params[l];
            const auto& want = narrow.layer_array_params[l];
            EXPECT_EQ (got.input_size, want.input_size) << l;
            EXPECT_EQ (got.head_size, want.head_size) << l;
            EXPECT_EQ (got.channels, want.channels) << l;
            EXPECT_EQ (got.bottleneck, want.bottleneck) << l;
        }

        // The full model is loaded from the slimmable config and must come back as a
        // SlimmableWavenet.
        auto slimmable = load (documentOf (c.config, fullWeights));
        auto* model = dynamic_cast<nam::slimmable_wavenet::SlimmableWavenet*> (slimmable.get());
        ASSERT_NE (model, nullptr);
        auto built = model->buildSlimModel (c.widths);
        auto reference = load (documentOf (narrowConfig, expected));
        // Output is compared sample for sample with no tolerance.
        EXPECT_EQ (run (*built), run (*reference));
    }
}

// One array, 8 channels, kernel size 2, one dilation. With bottleneck 8 and layer1x1 active, the
// blocks give 8 + (128 + 8) + 8 + (64 + 8) + (8 + 1) + 1 scale = 234. At width 4 they give 4 + (32
// + 4) + 4 + (16 + 4) + (4 + 1) + 1 = 70.
TEST (SlimWaveNetBuilder, TheWorkedCountKeeps70Of234)
{
    const json config = configOf ({ layer (R"({"kernel_size": 2, "dilations": [1]})") });
    const WaveNetConfig full (config, -1.0);
    const auto fullWeights = weightsOf (layoutOf (full.layer_array_params));
    EXPECT_EQ (fullWeights.size(), 234u);
    const auto sliced = nam::slimmable_wavenet::sliceWaveNet (full.layer_array_params, fullWeights, { 4 });
    EXPECT_EQ (sliced.weights.size(), 70u);
    // The head scale is kept last and unchanged.
    EXPECT_EQ (sliced.weights.back(), 0.6f);
}

// At width 8, the full width, the head kernel of 3 and groups_input of 2 pass, and the weights
// come back unchanged. Narrowing the same layout to 4 is refused.
TEST (SlimWaveNetBuilder, FullWidthIsAnExactCopyWithoutTheNarrowChecks)
{
    const json config = configOf ({ layer (R"({"head": {"out_channels": 1, "kernel_size": 3, "bias": true}, "groups_input": 2})") });
    const WaveNetConfig full (config, -1.0);
    const auto fullWeights = weightsOf (layoutOf (full.layer_array_params));
    const auto sliced = nam::slimmable_wavenet::sliceWaveNet (full.layer_array_params, fullWeights, { 8 });
    EXPECT_EQ (sliced.weights, fullWeights);
    EXPECT_EQ (sliced.params.front().head_kernel_size, 3);
    EXPECT_EQ (errorOf ([&] { nam::slimmable_wavenet::sliceWaveNet (full.layer_array_params, fullWeights, { 4 }); }),
               "SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head kernel_size > 1 is not implemented)");
}

// Each layout the slicer refuses, and each width outside 1 to the full channel count, gives its
// own error message.
TEST (SlimWaveNetBuilder, LayoutsItCannotCutAreRefused)
{
    struct Case
    {
        const char* name;
        std::string extra;
        std::vector<int> widths;
        std::string message;
    };
    const std::vector<Case> cases {
        { "head kernel", R"({"head": {"out_channels": 1, "kernel_size": 3, "bias": true}})", { 4 }, "SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head kernel_size > 1 is not implemented)" },
        { "input groups", R"({"groups_input": 2})", { 4 }, "SlimmableWavenet: groups_input > 1 not supported" },
        { "mixin groups", R"({"condition_size": 2, "groups_input_mixin": 2})", { 4 }, "SlimmableWavenet: groups_input_mixin > 1 not supported" },
        { "layer1x1 groups", R"({"layer1x1": {"active": true, "groups": 2}})", { 4 }, "SlimmableWavenet: layer1x1 groups > 1 not supported" },
        { "head1x1 groups", R"({"head1x1": {"active": true, "out_channels": 2, "groups": 2}, "head_size": 1})", { 4 }, "SlimmableWavenet: head1x1 groups > 1 not supported" },
        { "FiLM groups", R"({"activation_post_film": {"shift": true, "groups": 1}, "conv_post_film": {"groups": 2, "shift": false}})", { 4 }, "SlimmableWavenet: FiLM groups > 1 not supported" },
        { "zero width", "{}", { 0 }, "SlimmableWavenet: width 0 of layer array 0 must be between 1 and its full 8 channels" },
        { "width above full", "{}", { 9 }, "SlimmableWavenet: width 9 of layer array 0 must be between 1 and its full 8 channels" },
        { "width list length", "{}", { 4, 4 }, "SlimmableWavenet: 2 widths given for 1 layer arrays" },
    };
    // Each case starts from the base layer with its patch applied, so only the patched feature
    // differs.
    for (const auto& c : cases)
    {
        const WaveNetConfig full (configOf ({ layer (c.extra) }), -1.0);
        const auto fullWeights = weightsOf (layoutOf (full.layer_array_params));
        EXPECT_EQ (errorOf ([&] { nam::slimmable_wavenet::sliceWaveNet (full.layer_array_params, fullWeights, c.widths); }),
                   c.message)
            << c.name;
    }

    // The first offending array decides.
    const WaveNetConfig two (configOf ({ layer (R"({"channels": 16, "head_size": 16, "groups_input_mixin": 1, "groups_input": 2})"),
                                         layer (R"({"input_size": 16, "channels": 16, "head": {"out_channels": 1, "kernel_size": 2, "bias": true}})") }),
                             -1.0);
    const auto weights = weightsOf (layoutOf (two.layer_array_params));
    // Array 0 has groups_input 2 and array 1 a head kernel of 2. The error names array 0's
    // problem, so arrays are checked in order and the first failure ends the slicing.
    EXPECT_EQ (errorOf ([&] { nam::slimmable_wavenet::sliceWaveNet (two.layer_array_params, weights, { 8, 16 }); }),
               "SlimmableWavenet: groups_input > 1 not supported");
}
