/*
 * Checks the compiled-in model: its JSON header, the weight resource, the name lookup in
 * createEmbeddedModel, the DC mean it reports, and agreement of its fast path with the general
 * WaveNet loader. It also checks the model's use in PhysicsModel's per-channel model slots.
 * storedWeights copies the raw resource bytes into floats, and build wraps createEmbeddedModel so
 * tests get the model by return value. The physics tests also swap in a builder that throws and
 * count heap allocations while audio runs.
 */
#include "dsp/PhysicsModel.h"
#include "engine/NamTestSupport.h"
#include "nam/A2ShapeMatcher.h"
#include "nam/EmbeddedModel.h"
#include "nam/ModelLoader.h"
#include "support/AllocationCounter.h"

#include "VelmoraResources.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace
{
using velmora::test::monoNoise;
using velmora::test::processInBlocks;
using velmora::test::Signal;
using json = nlohmann::json;

std::vector<float> storedWeights()
{
    // The byte size is divided down to whole floats, and memcpy copies the raw resource bytes into
    // them.
    std::vector<float> w (velmora::resources::embeddedModelWeightsSize / sizeof (float));
    std::memcpy (w.data(), velmora::resources::embeddedModelWeights, w.size() * sizeof (float));
    return w;
}

// createEmbeddedModel fills out through its reference; a name it does not know leaves it null (see
// OnlyTheExactNameR03GivesAModel).
std::unique_ptr<nam::DSP> build (const char* name, int blockSize, double* dcMean)
{
    std::unique_ptr<nam::DSP> out;
    nam::createEmbeddedModel (out, name, blockSize, dcMean);
    return out;
}

TEST (EmbeddedModel, HeaderIsTheCompactDocumentOfTheFixedShapeWithoutWeights)
{
    const std::string text = nam::embeddedModelHeader;
    EXPECT_EQ (text.size(), 771u);
    // Compact: writing the parsed document back in its own key order gives the same text.
    EXPECT_EQ (nlohmann::ordered_json::parse (text).dump(), text);

    const auto doc = json::parse (text);
    EXPECT_EQ (doc["version"], "0.5.4");
    EXPECT_EQ (doc["architecture"], "WaveNet");
    EXPECT_FALSE (doc.contains ("weights"));
    EXPECT_FALSE (doc.contains ("sample_rate"));
    // The config-level head is null; the layer carries its own head object.
    EXPECT_TRUE (doc["config"]["head"].is_null());
    EXPECT_EQ (doc["config"]["head_scale"], 0.01);
    ASSERT_EQ (doc["config"]["layers"].size(), 1u);
    const auto& layer = doc["config"]["layers"][0];
    EXPECT_EQ (layer["channels"], 8);
    EXPECT_EQ (layer["activation"], "LeakyReLU");
    EXPECT_EQ (layer["gated"], false);
    EXPECT_EQ (layer["head"], json::parse (R"({"out_channels":1,"kernel_size":16,"bias":true})"));
    EXPECT_EQ (layer["kernel_sizes"].get<std::vector<int>>(),
               std::vector<int> (nam::wavenet::a2_fast::A2LayerKernelSizes.begin(),
                                 nam::wavenet::a2_fast::A2LayerKernelSizes.end()));
    EXPECT_EQ (layer["dilations"].get<std::vector<int>>(),
               std::vector<int> (nam::wavenet::a2_fast::A2LayerDilations.begin(),
                                 nam::wavenet::a2_fast::A2LayerDilations.end()));
    const auto& meta = doc["metadata"];
    EXPECT_EQ (meta["loudness"], -87.54354858398438);
    EXPECT_EQ (meta["input_level_dbu"], 15.9);
    EXPECT_EQ (meta["output_level_dbu"], 17.7);
    EXPECT_EQ (meta["sample_rate"], 48000);

    // As stored it is not the fast shape: it loads through the general WaveNet.
    int channels = -1;
    EXPECT_FALSE (nam::wavenet::a2_fast::matchesA2Shape (doc["config"], channels));
    // A failed match leaves channels untouched.
    EXPECT_EQ (channels, -1);
}

TEST (EmbeddedModel, CompletingTheHeaderGivesTheEightChannelFastShape)
{
    auto doc = json::parse (nam::embeddedModelHeader);
    // Adding the missing layer fields is what lets the header match the fast shape.
    nam::completeA2LayerArrays (doc);
    int channels = 0;
    EXPECT_TRUE (nam::wavenet::a2_fast::matchesA2Shape (doc["config"], channels));
    EXPECT_EQ (channels, 8);
    const auto& layer = doc["config"]["layers"][0];
    EXPECT_EQ (layer["bottleneck"], 8);
    EXPECT_EQ (layer["layer1x1"], json::parse (R"({"active":true,"groups":1})"));
    // The single activation string becomes one object per dilation.
    ASSERT_EQ (layer["activation"].size(), 23u);
    EXPECT_EQ (layer["activation"][22], json::parse (R"({"type":"LeakyReLU","negative_slope":0.01})"));
}

// Only what is missing is added; the activation is spelled out only from the exact string.
TEST (EmbeddedModel, CompletingLayerArraysKeepsWhatIsThere)
{
    struct Case
    {
        const char* layer;
        const char* expected; // null: unchanged
    };
    // In order, the cases show that: a complete layer is left alone; an object activation is kept
    // while bottleneck and layer1x1 are filled in; null dilations give an empty activation list;
    // and a scalar dilation counts as one. A lower-case name, missing dilations, missing channels
    // and a non-object layer are all left unchanged.
    const Case cases[] = {
        { R"({"channels":3,"dilations":[1,2],"bottleneck":16,"layer1x1":{"active":false},"activation":"Tanh"})", nullptr },
        { R"({"channels":3,"dilations":[1,2],"activation":{"type":"LeakyReLU"}})",
          R"({"channels":3,"dilations":[1,2],"activation":{"type":"LeakyReLU"},"bottleneck":3,
              "layer1x1":{"active":true,"groups":1}})" },
        { R"({"channels":2,"dilations":null,"activation":"LeakyReLU"})",
          R"({"channels":2,"dilations":null,"activation":[],"bottleneck":2,"layer1x1":{"active":true,"groups":1}})" },
        { R"({"channels":2,"dilations":5,"activation":"LeakyReLU","bottleneck":1,"layer1x1":1})",
          R"({"channels":2,"dilations":5,"activation":[{"type":"LeakyReLU","negative_slope":0.01}],"bottleneck":1,
              "layer1x1":1})" },
        { R"({"channels":2,"dilations":[1],"activation":"leakyrelu","bottleneck":2,"layer1x1":{}})", nullptr },
        { R"({"channels":2,"activation":"LeakyReLU"})", nullptr },
        { R"({"dilations":[1],"activation":"LeakyReLU"})", nullptr },
        { R"(7)", nullptr },
    };
    for (const auto& c : cases)
    {
        // Each layer is wrapped as the only layer of a minimal document.
        json doc { { "config", { { "layers", json::array ({ json::parse (c.layer) }) } } } };
        nam::completeA2LayerArrays (doc);
        EXPECT_EQ (doc["config"]["layers"][0], json::parse (c.expected != nullptr ? c.expected : c.layer)) << c.layer;
    }
    // Documents without a config object holding a layers array come back exactly as they went in.
    for (const char* text : { R"({"config":{"layers":{"a":1}}})", R"({"config":[1]})", R"({"other":1})", "[]", "null" })
    {
        auto doc = json::parse (text);
        nam::completeA2LayerArrays (doc);
        EXPECT_EQ (doc, json::parse (text)) << text;
    }
}

TEST (EmbeddedModel, WeightsAreTheStreamOfTheEightChannelModelEndingInHeadBiasAndScale)
{
    // The resource size is checked in bytes before any float is read.
    ASSERT_EQ (velmora::resources::embeddedModelWeightsSize, 48584u);
    const auto w = storedWeights();
    ASSERT_EQ (w.size(), size_t (nam::embeddedModelWeightCount));
    // The last float is the one later tests use as the head scale.
    EXPECT_EQ (w[w.size() - 2], -0.040282927f);
    EXPECT_EQ (w.back(), 3.3329059e-06f);
    for (float v : w)
        ASSERT_TRUE (std::isfinite (v));
}

TEST (EmbeddedModel, OnlyTheExactNameR03GivesAModel)
{
    // Names that differ by case, length, padding or a trailing character all fail, and so does the
    // empty string.
    for (const char* name : { "R01", "R04", "", "r03", "R3", "R03 ", "R031", "R0" })
    {
        double dcMean = 123.5;
        // out starts non-null to show that a failed lookup clears it; dcMean starts at a marker
        // value to show it is not written.
        std::unique_ptr<nam::DSP> out = std::make_unique<nam::DSP> (1, 1, 48000.0);
        nam::createEmbeddedModel (out, name, 64, &dcMean);
        EXPECT_EQ (out, nullptr) << '"' << name << '"';
        EXPECT_EQ (dcMean, 123.5) << '"' << name << '"';
    }
    // The terminator comes before the 'x', so the name read is R03 and the trailing byte is
    // ignored.
    const char named[] = { 'R', '0', '3', '\0', 'x' };
    double dcMean = 123.5;
    EXPECT_NE (build (named, 64, &dcMean), nullptr);
}

TEST (EmbeddedModel, R03IsAOneInOneOutModelSizedAndWarmedForItsBlock)
{
    double dcMean = 0.0;
    const auto model = build ("R03", 16, &dcMean);
    ASSERT_NE (model, nullptr);
    EXPECT_EQ (model->getInChannels(), 1);
    EXPECT_EQ (model->getOutChannels(), 1);
    // The build is already prepared for the block size it was given, so no reset is needed before
    // use.
    EXPECT_EQ (model->getMaxBufferSize(), 16);
    EXPECT_TRUE (model->getHasProcessingSampleRate());
    EXPECT_EQ (model->getProcessingSampleRate(), 48000.0);
    EXPECT_EQ (model->getExpectedSampleRate(), -1.0);
    EXPECT_TRUE (model->getWarmUpOnReset());
    EXPECT_EQ (model->warmUpSampleCount(), 6347);
    ASSERT_TRUE (model->getHasLoudness());
    EXPECT_EQ (model->getLoudness(), -87.54354858398438);
    ASSERT_TRUE (model->getHasInputLevel());
    EXPECT_EQ (model->getInputLevelDbu(), 15.9f);
    ASSERT_TRUE (model->getHasOutputLevel());
    EXPECT_EQ (model->getOutputLevelDbu(), 17.7f);
}

// The DC mean comes from one silent block after the first warm-up; the second warm-up puts the
// state back, so the next silent block gives the same mean again.
TEST (EmbeddedModel, DcMeanIsTheMeanOfTheNextSilentBlockAndBuildsAreEqual)
{
    for (int block : { 9, 16, 64, 566 })
    {
        double dcMean = 0.0, dcMeanAgain = 0.0;
        auto model = build ("R03", block, &dcMean);
        auto again = build ("R03", block, &dcMeanAgain);
        ASSERT_NE (model, nullptr);
        ASSERT_NE (again, nullptr);
        // Two separate objects, yet their DC means below are bit-equal, so construction is
        // repeatable.
        EXPECT_NE (model, again);
        EXPECT_EQ (dcMean, dcMeanAgain);

        const Signal silence (1, std::vector<double> (size_t (block), 0.0));
        const auto out = processInBlocks (*model, silence, block);
        double sum = 0.0;
        for (double v : out[0])
            sum += v;
        EXPECT_EQ (sum / block, dcMean) << "block " << block;
        // A nonzero mean shows that the silent output does carry an offset.
        EXPECT_NE (dcMean, 0.0);

        // 3*block+5 frames, so the last block is partial.
        const auto input = monoNoise (3 * block + 5, 0.5, 17);
        // again also gets one silent block, so both models start the noise from the same state.
        processInBlocks (*again, silence, block);
        EXPECT_EQ (processInBlocks (*model, input, block), processInBlocks (*again, input, block)) << "block " << block;
    }
}

TEST (EmbeddedModel, FastModelEqualsTheStoredHeaderOnTheGeneralPath)
{
    json document = json::parse (nam::embeddedModelHeader);
    document["weights"] = storedWeights();
    std::unique_ptr<nam::DSP> general;
    nam::loadModelFromJson (general, document);
    ASSERT_NE (general, nullptr);
    // Without a reset the loaded model outputs silence (see the ConvNet tests).
    general->reset (48000.0, 64);

    double dcMean = 0.0;
    auto fast = build ("R03", 64, &dcMean);
    const auto input = monoNoise (4096, 1.0, 23);
    const auto expected = processInBlocks (*general, input, 64);
    const auto actual = processInBlocks (*fast, input, 64);

    // The output is tiny by design (the head scale is 3.3e-6): compare before that scale.
    const double scale = double (storedWeights().back());
    for (size_t t = 0; t < input[0].size(); ++t)
        ASSERT_NEAR (actual[0][t] / scale, expected[0][t] / scale, 1e-5) << "frame " << t;
}

// The model is a correction to the physics model: small and bounded however loud the input.
TEST (EmbeddedModel, OutputIsASmallBoundedCorrection)
{
    double dcMean = 0.0;
    auto model = build ("R03", 512, &dcMean);
    // The DC mean itself stays below 1e-5.
    EXPECT_LT (std::abs (dcMean), 1e-5);
    for (double amplitude : { 0.01, 1.0, 64.0 })
    {
        const auto out = processInBlocks (*model, monoNoise (48000, amplitude, 5), 512);
        double peak = 0.0;
        for (double v : out[0])
        {
            ASSERT_TRUE (std::isfinite (v));
            // The peak is measured after removing the DC mean.
            peak = std::max (peak, std::abs (v - dcMean));
        }
        EXPECT_GT (peak, 0.0) << amplitude;
        // The limit grows with amplitude but has a floor of 0.1: at 0.01 it is 1e-4, and at 64 it
        // is 0.064.
        EXPECT_LT (peak, 1e-3 * std::max (amplitude, 0.1)) << "amplitude " << amplitude;
    }
}

// Behaves like createEmbeddedModel except for R04, where it throws bad_alloc.
void throwingBuilder (std::unique_ptr<nam::DSP>& out, const char* name, int blockSize, double* dcMean)
{
    if (std::strcmp (name, "R04") == 0)
        throw std::bad_alloc();
    nam::createEmbeddedModel (out, name, blockSize, dcMean);
}

TEST (EmbeddedModelInPhysics, EveryChannelGetsR03InItsSecondSlot)
{
    for (double rate : { 48000.0, 44100.0 })
    {
        velmora::PhysicsModel physics;
        physics.prepare (rate, 512, 2, false);
        EXPECT_EQ (physics.hybridLatency, 11);
        if (rate == 48000.0)
        {
            EXPECT_EQ (physics.getLatencySamples(), 79);
        }
        ASSERT_EQ (physics.channels.size(), 2u);
        for (const auto& channel : physics.channels)
        {
            // Slots 0 and 2 stay empty with a zero DC mean; slot 1 holds R03 sized to the hybrid
            // block, with a nonzero mean.
            EXPECT_EQ (channel.modelSlots[0].model, nullptr);
            EXPECT_EQ (channel.modelSlots[2].model, nullptr);
            EXPECT_EQ (channel.modelSlots[0].dcMean, 0.0);
            ASSERT_NE (channel.modelSlots[1].model, nullptr);
            EXPECT_EQ (channel.modelSlots[1].model->getMaxBufferSize(), physics.hybridBlock);
            EXPECT_NE (channel.modelSlots[1].dcMean, 0.0);
        }
    }

    // A builder that fails outside its own guard leaves that slot empty; prepare goes on.
    velmora::PhysicsModel physics;
    // The bad_alloc has to be caught inside prepare, or EXPECT_NO_THROW fails; slot 2 comes out
    // empty while slot 1 still builds.
    physics.buildModel = &throwingBuilder;
    EXPECT_NO_THROW (physics.prepare (48000.0, 512, 2, true));
    for (const auto& channel : physics.channels)
    {
        EXPECT_NE (channel.modelSlots[1].model, nullptr);
        EXPECT_EQ (channel.modelSlots[2].model, nullptr);
    }
}

TEST (EmbeddedModelInPhysics, HybridAddsASmallCorrectionWithoutAllocating)
{
    for (double rate : { 48000.0, 44100.0 })
    {
        velmora::PhysicsModel on, off;
        on.prepare (rate, 256, 2, true);
        off.prepare (rate, 256, 2, false);
        std::mt19937 rng (3);
        std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
        std::uniform_int_distribution<int> blockSize (1, 256);
        std::vector<float> a (256), b (256);
        double difference = 0.0;
        // Counts allocations from here on, covering every processChannel call and the hybrid
        // toggles.
        velmora::test::AllocationCounter counter;
        for (int call = 0; call < 400; ++call)
        {
            const int n = blockSize (rng);
            // The first 200 calls use slot 1, which holds the model; the rest use slot 2, which is
            // empty.
            const int slot = call < 200 ? 1 : 2;
            for (int ch = 0; ch < 2; ++ch)
            {
                for (int i = 0; i < n; ++i)
                    a[size_t (i)] = b[size_t (i)] = dist (rng);
                on.processChannel (ch, slot, a.data(), n);
                off.processChannel (ch, slot, b.data(), n);
                for (int i = 0; i < n; ++i)
                    difference = std::max (difference, double (std::abs (a[size_t (i)] - b[size_t (i)])));
            }
            // Turning hybrid off at call 150 and back on at 170 exercises the fade in both
            // directions during slot 1's calls.
            if (call == 150)
                on.hybridOn = false; // fades out while audio runs
            if (call == 170)
                on.hybridOn = true;
        }
        EXPECT_EQ (counter.count(), 0u) << rate;
        EXPECT_GT (difference, 0.0) << rate;
        // With inputs within plus or minus 0.5, the correction stays below 1e-3 and is never
        // exactly zero.
        EXPECT_LT (difference, 1e-3) << rate;
    }
}
} // namespace
