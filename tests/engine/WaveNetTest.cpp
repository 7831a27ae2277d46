/*
 * Tests building and running the plain WaveNet: its exact weight count, the receptive field it
 * reports as warm-up, how reset warms up or restores state, conditioning through a nested
 * condition model, allocation-free processing of long blocks, and the messages for shapes that do
 * not fit. Helpers build models straight from a WaveNetConfig and turn construction errors into
 * text. They also read a config's weight count from the mismatch message of a deliberately
 * oversized list. A counting subclass hooks the condition input to see how many frames reach the
 * network during each reset.
 */
#include "engine/NamTestSupport.h"
#include "nam/ModelLoader.h"
#include "nam/WaveNet.h"
#include "nam/WaveNetConfig.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <random>
#include <stdexcept>
#include <string>

namespace
{
using nam::wavenet::WaveNet;
using nam::wavenet::WaveNetConfig;
using velmora::test::processInBlocks;
using velmora::test::Signal;
using json = nlohmann::json;

// Kernel 3, dilations 1, 2, 4, two channels: 2 rechannel + 3 x (14 conv + 2 mixin + 6 layer1x1)
// + 3 head rechannel + 1 head scale.
const json smallConfig = json::parse (R"({
    "layers": [{ "input_size": 1, "condition_size": 1, "channels": 2, "kernel_size": 3, "dilations": [1, 2, 4],
                 "activation": "Tanh", "head_size": 1, "head_bias": true }],
    "head_scale": 0.5 })");
// The mismatch cases below pin this: 71 is too few and 73 is too many.
constexpr int smallWeightCount = 72;

// The product's embedded header as stored (no bottleneck, no layer1x1, one activation string).
const json a2Document = json::parse (R"({
    "layers": [{ "input_size": 1, "condition_size": 1, "channels": 8,
                 "kernel_sizes": [6,6,6,6,6,6,6,6,6,6,6,6,6,6,15,15,6,6,6,6,6,6,6],
                 "dilations": [1,3,7,17,41,101,239,1,3,7,17,41,101,239,1,13,1,3,7,17,41,101,239],
                 "activation": "LeakyReLU", "gated": false,
                 "head": { "out_channels": 1, "kernel_size": 16, "bias": true } }],
    "head": null, "head_scale": 0.01 })");

// A conditioned model: a two-output WaveNet computes the condition.
json conditionedConfig()
{
    auto config = json::parse (R"({
        "layers": [{ "input_size": 1, "condition_size": 2, "channels": 2, "kernel_size": 2, "dilations": [1, 2],
                     "activation": "Tanh", "head_size": 1, "head_bias": true }],
        "head_scale": 1.0 })");
    auto condition = json::parse (R"({ "version": "0.5.4", "architecture": "WaveNet", "config": {
        "layers": [{ "input_size": 1, "condition_size": 1, "channels": 2, "kernel_size": 3, "dilations": [1, 3],
                     "activation": "Tanh", "head_size": 2, "head_bias": true }],
        "head_scale": 1.0 } })");
    // 53 = 2 rechannel + 2 × (14 conv + 2 mixin + 6 layer1x1) + 6 for the two-by-two head
    // rechannel with bias + 1 head scale; all 0.1 gives a fixed condition.
    condition["weights"] = std::vector<float> (53, 0.1f);
    // The condition model takes the same single input and gives two outputs, matching the outer
    // array's condition_size of 2.
    config["condition_dsp"] = condition;
    return config;
}

std::vector<float> randomWeights (size_t count) { return velmora::test::randomFloats (count, 1u, 0.5f); }

// Builds from a parsed config and a weight list without going through the document loader.
std::unique_ptr<nam::DSP> create (const json& config, std::vector<float> weights)
{
    WaveNetConfig parsed (config, -1.0);
    std::unique_ptr<nam::DSP> model;
    parsed.create (model, std::move (weights), -1.0);
    return model;
}

// Returns the exception text, or "(no error)" on success, so outcomes compare as strings.
std::string constructionError (const std::function<void()>& construct)
{
    try
    {
        construct();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "(no error)";
}

// The weight count a configuration needs, read from the error for a list that is far too long.
size_t weightCountOf (const json& config)
{
    // A million zeros exceed every config here, so the message names the count actually used, as
    // in "assigned 72 weights, but 1000000 were provided." for smallConfig; the number runs from
    // after "assigned " to the next space.
    const auto message = constructionError ([&] { create (config, std::vector<float> (1000000, 0.0f)); });
    const auto start = message.find ("assigned ") + 9;
    return std::stoul (message.substr (start, message.find (' ', start) - start));
}

Signal noise (int channels, int frames, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    Signal s ((size_t) channels, std::vector<double> ((size_t) frames));
    for (auto& channel : s)
        for (auto& v : channel)
            v = dist (rng);
    return s;
}

TEST (WaveNet, BuildsOnlyFromExactlyTheWeightsItReads)
{
    auto weights = randomWeights (smallWeightCount);
    // The head scale is the last weight read, so reading back 0.125 shows the list is consumed in
    // order to its end.
    weights.back() = 0.125f;
    auto model = create (smallConfig, weights);
    EXPECT_FLOAT_EQ (dynamic_cast<WaveNet&> (*model).getHeadScale(), 0.125f);

    struct Case
    {
        size_t count;
        const char* message;
    };
    // Too few weights, including none, report the provided count; too many report how many were
    // assigned.
    for (const auto c : { Case { smallWeightCount - 1, "Weight mismatch: provided 71 weights, but the model expects more." },
                          Case { smallWeightCount + 1, "Weight mismatch: assigned 72 weights, but 73 were provided." },
                          Case { 0, "Weight mismatch: provided 0 weights, but the model expects more." } })
        EXPECT_EQ (constructionError ([&] { create (smallConfig, randomWeights (c.count)); }), c.message);
}

TEST (WaveNet, AShapeTooLargeForItsWeightListIsRefusedBeforeItsWeightsAreMade)
{
    // A million channels would need terabytes of dense weights.
    WaveNetConfig parsed (smallConfig, -1.0);
    parsed.layer_array_params[0].channels = 1 << 20;
    parsed.layer_array_params[0].bottleneck = 1 << 20;
    std::unique_ptr<nam::DSP> model;
    EXPECT_EQ (constructionError ([&] { parsed.create (model, {}, -1.0); }),
               "Weight mismatch: provided 0 weights, but the model expects more.");
}

TEST (WaveNet, ReceptiveFieldSumsTheReachOfEveryDilatedConvolution)
{
    // For smallConfig: 1 + (3 − 1) × (1 + 2 + 4) = 15.
    EXPECT_EQ (create (smallConfig, randomWeights (smallWeightCount))->warmUpSampleCount(), 15);

    auto a2 = create (a2Document, randomWeights (12146));
    // The kernel-6 layers have three dilation groups each summing to 409, giving 5 × 1227 = 6135;
    // the kernel-15 layers at dilations 1 and 13 add 14 × 14 = 196; with the starting 1 that makes
    // 6332, and the kernel-16 head adds 15 for 6347.
    EXPECT_EQ (a2->warmUpSampleCount(), 6347);
    EXPECT_EQ (a2->getInChannels(), 1);
    EXPECT_EQ (a2->getOutChannels(), 1);

    // The condition model's own count (1 + 2 + 6) starts the sum: 9 + 1 + 2.
    const auto config = conditionedConfig();
    EXPECT_EQ (create (config, randomWeights (weightCountOf (config)))->warmUpSampleCount(), 12);
}

// Counts the frames that reach the model, warm-up included.
class CountingWaveNet : public WaveNet
{
public:
    using WaveNet::WaveNet;
    // Public so that tests can zero it between resets.
    int framesProcessed = 0;

protected:
    void setConditionInput (double** inputs, int numFrames) override
    {
        // Counts every frame passed to the condition path, from process calls and from the warm-up
        // a reset runs.
        framesProcessed += numFrames;
        WaveNet::setConditionInput (inputs, numFrames);
    }
};

std::unique_ptr<CountingWaveNet> createCounting (const json& config)
{
    WaveNetConfig parsed (config, -1.0);
    // The weight count is read from the json, not from parsed, so moving head_params and
    // condition_dsp out of parsed in the same call leaves it intact; parsed must not be used
    // afterward.
    return std::make_unique<CountingWaveNet> (parsed.in_channels, parsed.layer_array_params, parsed.head_scale,
                                              parsed.with_head, std::move (parsed.head_params),
                                              randomWeights (weightCountOf (config)), std::move (parsed.condition_dsp),
                                              -1.0);
}

TEST (WaveNet, LaterResetsRestoreTheWarmedUpStateWithoutRunningTheNetwork)
{
    auto model = createCounting (smallConfig);
    const auto input = noise (1, 300, 4);

    model->reset (48000.0, 16);
    // The first reset runs at least the 15-frame warm-up through the network.
    EXPECT_GE (model->framesProcessed, 15);
    const auto first = processInBlocks (*model, input, 16);

    for (int blockSize : { 16, 5 })
    {
        model->framesProcessed = 0;
        // Later resets, at the same or another block size, run no frames, yet they must reproduce
        // the first warmed-up run within 1e-6.
        model->reset (48000.0, blockSize);
        EXPECT_EQ (model->framesProcessed, 0) << "block size " << blockSize;
        const auto again = processInBlocks (*model, input, blockSize);
        for (size_t t = 0; t < input[0].size(); ++t)
            ASSERT_NEAR (again[0][t], first[0][t], 1e-6) << "block size " << blockSize << ", frame " << t;
    }
}

TEST (WaveNet, AConditionedModelRunsItsWarmUpOnEveryReset)
{
    auto model = createCounting (conditionedConfig());
    model->reset (48000.0, 8);
    // A conditioned model warms up on every reset, at least its 12 frames, unlike the plain one
    // above.
    EXPECT_GE (model->framesProcessed, 12);
    model->framesProcessed = 0;
    model->reset (48000.0, 8);
    EXPECT_GE (model->framesProcessed, 12);

    // Turning warm-up off passes through to the condition model.
    model->setWarmUpOnReset (false);
    EXPECT_FALSE (model->getConditionDsp()->getWarmUpOnReset());
    model->framesProcessed = 0;
    model->reset (48000.0, 8);
    EXPECT_EQ (model->framesProcessed, 0);
}

json modelDocumentOf (const std::string& architecture, const json& config, const std::vector<float>& weights)
{
    return { { "version", "0.5.4" }, { "architecture", architecture }, { "config", config }, { "weights", weights } };
}

// A WaveNet sizes its condition model but never resets it: a model that holds models must size
// them itself, else the one it runs writes silence and the condition is lost.
TEST (WaveNet, AContainerOrSlimmableConditionModelConditionsLikeTheModelItHolds)
{
    auto conditionConfig = json::parse (R"({
        "layers": [{ "input_size": 1, "condition_size": 1, "channels": 4, "kernel_size": 3, "dilations": [1, 2],
                     "activation": "Tanh", "head_size": 1, "head_bias": true }],
        "head_scale": 1.0 })");
    const auto conditionWeights = velmora::test::randomFloats (weightCountOf (conditionConfig), 5u, 0.5f);
    const json held = modelDocumentOf ("WaveNet", conditionConfig, conditionWeights);

    // The container runs its last entry; the slimmable model runs at full width until told otherwise.
    json other = held;
    // The container's first entry gets other weights, so matching held shows that the last entry
    // is the one run.
    other["weights"] = velmora::test::randomFloats (conditionWeights.size(), 6u, 0.5f);
    const json container = modelDocumentOf (
        "SlimmableContainer", { { "submodels", { { { "max_value", 0.5 }, { "model", other } }, { { "max_value", 1.0 }, { "model", held } } } } }, {});
    // The slimmable version reuses held's weights; allowing 2 and 4 on a 4-channel array leaves
    // full width as its starting width.
    conditionConfig["layers"][0]["slimmable"] = { { "method", "slice_channels_uniform" }, { "kwargs", { { "allowed_channels", { 2, 4 } } } } };
    const json slimmable = modelDocumentOf ("WaveNet", conditionConfig, conditionWeights);

    auto outerConfig = json::parse (R"({
        "layers": [{ "input_size": 1, "condition_size": 1, "channels": 3, "kernel_size": 2, "dilations": [1, 4],
                     "activation": "Tanh", "head_size": 1, "head_bias": true }],
        "head_scale": 1.0 })");
    const auto outerWeights = randomWeights (weightCountOf (outerConfig));
    // Every outer model gets the same weights, so only the condition model differs between runs.
    const auto conditionedBy = [&] (const json& conditionModel) {
        json config = outerConfig;
        config["condition_dsp"] = conditionModel;
        std::unique_ptr<nam::DSP> model;
        nam::loadModelFromJson (model, modelDocumentOf ("WaveNet", config, outerWeights));
        return model;
    };

    const auto input = noise (1, 1500, 12);
    for (const int blockSize : { 1, 64, 512 })
    {
        // From silence, so that the outputs compare sample for sample whatever warm-up each
        // condition model asks for.
        const auto run = [&] (const json& conditionModel) {
            auto model = conditionedBy (conditionModel);
            model->setWarmUpOnReset (false);
            model->reset (48000.0, blockSize);
            return processInBlocks (*model, input, blockSize);
        };
        const auto expected = run (held);
        // Exact equality at every block size fails if a wrapper does not size the model it runs,
        // since that model would then write silence as the condition.
        EXPECT_EQ (run (container), expected) << "container, block size " << blockSize;
        EXPECT_EQ (run (slimmable), expected) << "slimmable WaveNet, block size " << blockSize;
    }
}

TEST (WaveNet, ProcessAllocatesNothingAndSplitsLongerBlocks)
{
    const auto config = conditionedConfig();
    auto model = create (config, randomWeights (weightCountOf (config)));
    const auto input = noise (1, 1000, 8);

    model->reset (48000.0, 64);
    const auto pieces = processInBlocks (*model, input, 64);

    // The reset returns the model to the state the piecewise run started from.
    model->reset (48000.0, 64);
    Signal whole (1, std::vector<double> (1000, 0.0));
    std::vector<double> scratch (64, 0.0);
    double* in[] = { const_cast<double*> (input[0].data()) };
    double* out[] = { whole[0].data() };
    double* spare[] = { scratch.data() };
    // 1000 frames exceed the prepared 64; the 64- and 1-frame calls cover the boundary and the
    // smallest size, writing into spare so that whole stays untouched.
    EXPECT_EQ (velmora::test::allocationsDuring ([&] {
                   model->process (in, out, 1000);
                   model->process (in, spare, 64);
                   model->process (in, spare, 1);
               }),
               0u);
    for (size_t t = 0; t < 1000; ++t)
        ASSERT_NEAR (whole[0][t], pieces[0][t], 1e-6) << "frame " << t;
}

TEST (WaveNet, ProcessBeforeAnySizingWritesSilence)
{
    auto model = create (smallConfig, randomWeights (smallWeightCount));
    std::vector<double> samples (10, 0.7);
    double* channels[] = { samples.data() };
    // With no reset or setMaxBufferSize, the model has no buffers and writes zeros over the
    // in-place 0.7 samples.
    model->process (channels, channels, 10);
    for (double v : samples)
        EXPECT_EQ (v, 0.0);
}

json twoArrays()
{
    // A valid chain: the first array's 3 channels feed the second's input_size, and its head_size
    // 2 feeds the second's head and must equal the second's channels; the cases below each break
    // one link.
    return json::parse (R"({
        "layers": [
            { "input_size": 1, "condition_size": 1, "channels": 3, "kernel_size": 2, "dilations": [1],
              "activation": "Tanh", "head_size": 2, "head_bias": true },
            { "input_size": 3, "condition_size": 1, "channels": 2, "kernel_size": 2, "dilations": [1],
              "activation": "Tanh", "head_size": 1, "head_bias": true } ],
        "head_scale": 1.0 })");
}

TEST (WaveNet, RefusesShapesThatDoNotFitTogether)
{
    using Patch = std::function<void (WaveNetConfig&)>;
    struct Case
    {
        const char* name;
        json config;
        Patch patch;
        const char* message;
    };
    // Returns the first array by reference, so patches edit parsed in place.
    auto first = [] (WaveNetConfig& c) -> nam::wavenet::LayerArrayParams& { return c.layer_array_params[0]; };
    // In the reach case, kernel 3 at dilation 2^30 reaches back 2 × 2^30 = 2^31 samples, one past
    // the largest 32-bit signed int.
    const std::vector<Case> cases {
        { "arrays' channels", twoArrays(), [] (WaveNetConfig& c) { c.layer_array_params[1].input_size = 2; },
          "input_size of layer 1 (2) doesn't match channels of preceding layer (3)" },
        { "first input", smallConfig, [&] (WaveNetConfig& c) { first (c).input_size = 2; },
          "input_size of layer 0 (2) doesn't match input channels of WaveNet (1)" },
        { "condition width", smallConfig, [&] (WaveNetConfig& c) { first (c).condition_size = 2; },
          "condition_size of layer 0 (2) doesn't match input channels of WaveNet (1)" },
        { "head width", twoArrays(),
          [] (WaveNetConfig& c) { c.layer_array_params[1].head1x1_params = { true, 3, 1 }; },
          "head input channels of layer 1 (3) don't match head_size of preceding layer (2)" },
        { "channels after head", twoArrays(), [] (WaveNetConfig& c) { c.layer_array_params[1].channels = 3; },
          "channels of layer 1 (3) doesn't match head_size of preceding layer (2!\n" },
        { "condition model outputs", conditionedConfig(), [&] (WaveNetConfig& c) { first (c).condition_size = 1; },
          "condition_size of layer 0 (1) doesn't match output channels of condition DSP (2!\n" },
        { "condition model inputs", conditionedConfig(), [] (WaveNetConfig& c) { c.in_channels = 2; },
          "input channels of WaveNet (2) don't match input channels of condition DSP (1!\n" },
        { "post-stack head input", smallConfig,
          [] (WaveNetConfig& c) { c.with_head = true; c.head_params = nam::wavenet::HeadParams { 3, 2, 1, { 1 }, {} }; },
          "WaveNet head in_channels (3) must match last layer array head_size (1)" },
        { "head kernel", smallConfig,
          [] (WaveNetConfig& c) { c.with_head = true; c.head_params = nam::wavenet::HeadParams { 1, 2, 1, { 2, 0 }, {} }; },
          "WaveNet Head: kernel_sizes entries must be >= 1" },
        { "head missing", smallConfig, [] (WaveNetConfig& c) { c.with_head = true; },
          "WaveNet: with_head is true but head configuration is missing" },
        { "head unwanted", smallConfig,
          [] (WaveNetConfig& c) { c.head_params = nam::wavenet::HeadParams { 1, 2, 1, { 1 }, {} }; },
          "WaveNet: head configuration provided but with_head is false" },
        { "bottleneck", smallConfig,
          [&] (WaveNetConfig& c) { first (c).layer1x1_params.active = false; first (c).bottleneck = 3; },
          "When layer1x1.active is false, bottleneck (3) must equal channels (2)" },
        { "layer1x1 film", smallConfig,
          [&] (WaveNetConfig& c) { first (c).layer1x1_params.active = false; first (c).layer1x1_post_film_params = { true, true, 1 }; },
          "layer1x1_post_film cannot be active when layer1x1 is not active" },
        { "head1x1 film", smallConfig, [&] (WaveNetConfig& c) { first (c).head1x1_post_film_params = { true, false, 1 }; },
          "Do not use post-head 1x1 FiLM if there is no head 1x1" },
        { "gate width", smallConfig,
          [&] (WaveNetConfig& c) {
              first (c).bottleneck = 0;
              first (c).gating_modes.assign (3, nam::wavenet::GatingMode::Gated);
          },
          "GatingActivation: number of input channels must be positive" },
        { "groups", smallConfig, [&] (WaveNetConfig& c) { first (c).groups_input = 4; },
          "in_channels (2) must be divisible by numGroups (4)" },
        { "film groups", smallConfig, [&] (WaveNetConfig& c) { first (c).conv_post_film_params = { true, true, 0 }; },
          "numGroups (0) must be at least 1" },
        { "dilation", smallConfig, [&] (WaveNetConfig& c) { first (c).dilations[1] = -2; },
          "dilation (-2) must not be negative" },
        { "reach", smallConfig, [&] (WaveNetConfig& c) { first (c).dilations[2] = 1 << 30; },
          "kernel size (3) and dilation (1073741824) reach too far back" },
        { "no arrays", smallConfig, [] (WaveNetConfig& c) { c.layer_array_params.clear(); },
          "WaveNet requires at least one layer array" },
    };
    for (const auto& c : cases)
    {
        WaveNetConfig parsed (c.config, -1.0);
        // Patching after parsing sends each bad shape straight to the builder's checks; 100000
        // zero weights are more than any case needs, so the shape error is reported instead of a
        // weight mismatch.
        c.patch (parsed);
        EXPECT_EQ (constructionError ([&] {
                       std::unique_ptr<nam::DSP> model;
                       parsed.create (model, std::vector<float> (100000, 0.0f), -1.0);
                   }),
                   c.message)
            << c.name;
    }
}

TEST (WaveNet, TheLoaderBuildsTheStoredEmbeddedHeaderThroughTheGeneralPath)
{
    json document { { "version", "0.5.4" }, { "architecture", "WaveNet" }, { "config", a2Document } };
    document["weights"] = randomWeights (12146);
    std::unique_ptr<nam::DSP> model;
    // Loaded as a WaveNet document, the stored config must give a plain WaveNet with the same
    // 6347-sample warm-up as a direct build.
    nam::loadModelFromJson (model, document);
    ASSERT_NE (dynamic_cast<WaveNet*> (model.get()), nullptr);
    EXPECT_EQ (model->warmUpSampleCount(), 6347);
}
} // namespace
