/*
 * Loads JSON documents for a container of probe sub-models through the model loader and checks how
 * a slim value picks a sub-model, when sub-models are reset, how sample rates and malformed files
 * are rejected, and switching while audio runs on another thread. containerDocument builds the
 * document and loadContainer turns it into a ContainerModel. probe reaches a sub-model's counters,
 * and gainOfOneSample reads which sub-model produced the output. Because probe k has gain k + 1,
 * one frame of 1.0 returns the active index plus one.
 */
#include "NamLoaderTestSupport.h"
#include "ProbeModels.h"
#include "nam/ModelLoader.h"
#include "nam/architectures/ContainerModel.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

using nam::container::ContainerModel;
using nam_test::errorOf;
using nam_test::probeDocument;
using nam_test::ProbeModel;
using nlohmann::json;

namespace
{
// A container of probes with gains 1, 2, 3, ... and the given thresholds.
json containerDocument (const std::vector<double>& thresholds, double sampleRate = -1.0)
{
    // Element k holds probe gain k + 1, so thresholds { 0.3, 0.7, 1.0 } give gains 1, 2 and 3.
    json submodels = json::array();
    for (size_t k = 0; k < thresholds.size(); ++k)
        submodels.push_back ({ { "max_value", thresholds[k] }, { "model", probeDocument ((double) k + 1.0) } });
    // clang-format off
    json document { { "version", "0.5.4" }, { "architecture", "SlimmableContainer" },
                    { "config", { { "submodels", submodels } } }, { "weights", json::array() } };
    // clang-format on
    if (sampleRate >= 0.0)
        document["sample_rate"] = sampleRate;
    return document;
}

// The document is loaded as a whole model and must turn out to be a ContainerModel.
std::unique_ptr<ContainerModel> loadContainer (const json& document) { return nam_test::loadModelAs<ContainerModel> (document); }

// getSubmodel gives a const reference. The dynamic_cast on a reference throws std::bad_cast if the
// sub-model is not a ProbeModel.
ProbeModel& probe (ContainerModel& container, size_t k)
{
    return const_cast<ProbeModel&> (dynamic_cast<const ProbeModel&> (container.getSubmodel (k)));
}

// Processes one frame of 1.0 in place of a full block; with the probes' gains the output names the
// active sub-model.
double gainOfOneSample (nam::DSP& model)
{
    double in = 1.0, out = 0.0;
    double* inputs[] = { &in };
    double* outputs[] = { &out };
    model.process (inputs, outputs, 1);
    return out;
}
} // namespace

TEST (ContainerModel, ThresholdsChooseTheSubmodel)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        std::vector<double> thresholds;
        double value;
        size_t index;
    };
    // Each max_value is an exclusive upper bound: 0.29 picks 0 but 0.3 picks 1. Values above the
    // last threshold, +inf and NaN all fall to the last sub-model, and -inf to the first. For
    // example, { 0.25, 0.5, 2.0 } with 1.0 is below 2.0 only, so it picks index 2.
    const std::vector<Case> cases {
        // clang-format off
        { { 0.3, 0.7, 1.0 }, 0.0, 0 },   { { 0.3, 0.7, 1.0 }, 0.29, 0 }, { { 0.3, 0.7, 1.0 }, 0.3, 1 },
        { { 0.3, 0.7, 1.0 }, 0.69, 1 },  { { 0.3, 0.7, 1.0 }, 0.7, 2 },  { { 0.3, 0.7, 1.0 }, 1.0, 2 },
        { { 0.3, 0.7, 1.0 }, 5.0, 2 },   { { 0.3, 0.7, 1.0 }, -3.0, 0 }, { { 0.3, 0.7, 1.0 }, nan, 2 },
        { { 0.3, 0.7, 1.0 }, inf, 2 },   { { 0.3, 0.7, 1.0 }, -inf, 0 },
        { { 0.5, 1.0 }, 0.49, 0 },       { { 0.5, 1.0 }, 0.5, 1 },       { { 0.5, 1.0 }, 1.5, 1 },
        { { 0.25, 0.5, 2.0 }, 1.0, 2 },  { { 1.0 }, 0.0, 0 },            { { 1.0 }, 7.0, 0 },
    };
    for (const auto& c : cases)
    {
        auto container = loadContainer (containerDocument (c.thresholds));
        // clang-format on
        container->reset (48000.0, 16);
        // The slim value is set after reset, so the chosen probe was already prepared when it is
        // switched to.
        container->setSlimValue (c.value);
        EXPECT_EQ (container->getActiveIndex(), c.index) << c.value;
        // The selection must also reach process: the one-frame gain equals index + 1.
        EXPECT_EQ (gainOfOneSample (*container), (double) c.index + 1.0) << c.value;
    }

    // Breakpoints are every threshold but the last, so a single sub-model has none.
    EXPECT_EQ (loadContainer (containerDocument ({ 0.3, 0.7, 1.0 }))->slimValueBreakpoints(), (std::vector<double> { 0.3, 0.7 }));
    EXPECT_TRUE (loadContainer (containerDocument ({ 1.0 }))->slimValueBreakpoints().empty());
}

TEST (ContainerModel, SwitchingResetsTheChosenSubmodelOnce)
{
    auto container = loadContainer (containerDocument ({ 0.3, 0.7, 1.0 }));
    // A freshly loaded container starts on the last sub-model.
    EXPECT_EQ (container->getActiveIndex(), 2u);
    EXPECT_EQ (container->getInChannels(), 1);
    EXPECT_EQ (container->getOutChannels(), 1);

    // Before any reset: the container's expected rate (-1 without "sample_rate") and size 0.
    container->setSlimValue (1.0);
    // Choosing the sub-model already active does not reset it.
    EXPECT_EQ (probe (*container, 2).resets.load(), 0);
    container->setSlimValue (0.5);
    // Switching to index 1 resets it once with the container's unprepared values: rate -1 and size
    // 0.
    EXPECT_EQ (probe (*container, 1).resets.load(), 1);
    EXPECT_EQ (probe (*container, 1).lastResetRate.load(), -1.0);
    EXPECT_EQ (probe (*container, 1).lastResetSize.load(), 0);
    container->setSlimValue (0.6);
    // 0.6 still lies below 0.7, so index 1 stays active and gets no second reset.
    EXPECT_EQ (probe (*container, 1).resets.load(), 1);

    // reset reaches the active sub-model only; the others get its values when chosen.
    container->reset (48000.0, 256);
    EXPECT_EQ (probe (*container, 1).resets.load(), 2);
    EXPECT_EQ (probe (*container, 0).resets.load(), 0);
    // Sub-model 0 is reset when chosen, with the rate and size that reset handed the container
    // earlier.
    container->setSlimValue (0.0);
    EXPECT_EQ (probe (*container, 0).lastResetRate.load(), 48000.0);
    EXPECT_EQ (probe (*container, 0).lastResetSize.load(), 256);
    EXPECT_EQ (gainOfOneSample (*container), 1.0);

    // The flag reaches every sub-model, not only the active one.
    container->setWarmUpOnReset (false);
    for (size_t k = 0; k < 3; ++k)
        EXPECT_FALSE (probe (*container, k).getWarmUpOnReset());
}

TEST (ContainerModel, SampleRatesOfTheSubmodels)
{
    // Builds a two-probe container with an optional container rate and a rate for each probe, and
    // returns the load error text. Differing probe rates pass when the container has none, and a
    // probe rate of -1 passes against 48000. The message prints six significant digits, so
    // 96000.25 shows as 96000.2.
    const auto withRates = [] (double containerRate, double first, double second) {
        json document = containerDocument ({ 0.5, 1.0 }, containerRate);
        document["config"]["submodels"][0]["model"] = probeDocument (1.0, first);
        document["config"]["submodels"][1]["model"] = probeDocument (2.0, second);
        return errorOf ([&] { loadContainer (document); });
    };
    EXPECT_EQ (withRates (-1.0, 44100.0, 48000.0), "(no error)");
    EXPECT_EQ (withRates (48000.0, 48000.0, 44100.0), "ContainerModel: submodel sample rate mismatch (expected 48000, got 44100)");
    EXPECT_EQ (withRates (48000.0, -1.0, 48000.0), "(no error)");
    EXPECT_EQ (withRates (44100.5, 44100.5, 96000.25), "ContainerModel: submodel sample rate mismatch (expected 44100.5, got 96000.2)");
}

TEST (ContainerModel, MalformedFiles)
{
    using Change = std::function<void (json & config)>;
    struct Case
    {
        const char* name;
        Change change;
        std::string message;
    };
    // nlohmann's prefix for a value of the wrong type, shared by the boolean and text max_value
    // cases.
    const std::string te302 = "[json.exception.type_error.302] ";
    const std::vector<Case> cases {
        { "config array", [] (json& c) { c = json::array ({ 1 }); }, "[json.exception.type_error.305] cannot use operator[] with a string argument with array" },
        { "config null", [] (json& c) { c = nullptr; }, "SlimmableContainer: 'submodels' must be a non-empty array" },
        { "no submodels", [] (json& c) { c.erase ("submodels"); }, "SlimmableContainer: 'submodels' must be a non-empty array" },
        { "empty submodels", [] (json& c) { c["submodels"] = json::array(); }, "SlimmableContainer: 'submodels' must be a non-empty array" },
        { "submodels object", [] (json& c) { c["submodels"] = json::object ({ { "a", 1 } }); }, "SlimmableContainer: 'submodels' must be a non-empty array" },
        { "element number", [] (json& c) { c["submodels"][0] = 3; }, "[json.exception.type_error.304] cannot use at() with number" },
        { "no max_value", [] (json& c) { c["submodels"][0].erase ("max_value"); }, "[json.exception.out_of_range.403] key 'max_value' not found" },
        { "no model", [] (json& c) { c["submodels"][1].erase ("model"); }, "[json.exception.out_of_range.403] key 'model' not found" },
        { "boolean max_value", [&] (json& c) { c["submodels"][0]["max_value"] = true; }, te302 + "type must be number, but is boolean" },
        { "text max_value", [&] (json& c) { c["submodels"][0]["max_value"] = "0.5"; }, te302 + "type must be number, but is string" },
        { "model without weights", [] (json& c) { c["submodels"][0]["model"].erase ("weights"); }, "Corrupted model file is missing weights." },
        { "model without architecture", [] (json& c) { c["submodels"][0]["model"].erase ("architecture"); }, "Corrupted model file is missing architecture." },
        { "model of unknown kind", [] (json& c) { c["submodels"][0]["model"]["architecture"] = "Nope"; }, "No config parser registered for architecture: Nope" },
        { "equal thresholds", [] (json& c) { c["submodels"][0]["max_value"] = 1.0; }, "ContainerModel: submodels must be sorted by ascending max_value" },
        { "falling thresholds", [] (json& c) { c["submodels"][0]["max_value"] = 2.0; }, "ContainerModel: submodels must be sorted by ascending max_value" },
        { "last below one", [] (json& c) { c["submodels"][1]["max_value"] = 0.99; c["submodels"][0]["max_value"] = 0.2; }, "ContainerModel: last submodel max_value must be >= 1.0" },
        { "single below one", [] (json& c) { c["submodels"].erase (1); c["submodels"][0]["max_value"] = 0.99; }, "ContainerModel: last submodel max_value must be >= 1.0" },
        { "two-channel submodel", [] (json& c) {
              // A one-channel WaveNet whose head_size of 2 gives two outputs, so the container
              // rejects it for its channel counts rather than on parsing.
              c["submodels"][0]["model"] = json::parse (R"({"version": "0.5.4", "architecture": "WaveNet", "config": {
                  "layers": [{"input_size": 1, "condition_size": 1, "channels": 1, "kernel_size": 1, "dilations": [1],
                              "activation": "Tanh", "head_size": 2, "head_bias": false}], "head_scale": 1}})");
              c["submodels"][0]["model"]["weights"] = std::vector<float> (9, 0.1f); },
          "ContainerModel: submodel 0 must have one input and one output channel (has 1 and 2)" },
    };
    // Each case starts from a fresh valid document with thresholds 0.5 and 1.0 and changes only
    // its config.
    for (const auto& c : cases)
    {
        json document = containerDocument ({ 0.5, 1.0 });
        c.change (document["config"]);
        EXPECT_EQ (errorOf ([&] { loadContainer (document); }), c.message) << c.name;
    }
}

// Switching back and forth while blocks run: a sub-model is never reset while the audio thread
// is inside it, every block is exactly one sub-model's output, and nothing is shared unsafely
// (the thread-sanitizer build runs this test).
TEST (ContainerModelConcurrent, SelectingWhileAudioRuns)
{
    // The main thread plays the audio thread, while two threads call setSlimValue concurrently
    // against it and each other.
    auto container = loadContainer (containerDocument ({ 0.3, 0.7, 1.0 }));
    container->reset (48000.0, 64);
    std::atomic<bool> done { false };

    std::thread control ([&] {
        // These values pick indices 0, 1, 2, 1, 0, 2; the second thread alternates between 0 (0.1)
        // and 2 (0.95).
        const double values[] = { 0.0, 0.5, 0.9, 0.5, 0.0, 0.9 };
        for (int i = 0; ! done.load(); ++i)
            container->setSlimValue (values[i % 6]);
    });
    std::thread second ([&] {
        for (int i = 0; ! done.load(); ++i)
            container->setSlimValue (i % 2 == 0 ? 0.1 : 0.95);
    });

    // A constant input of 0.5 makes a block from one probe flat, with gain output / 0.5 of 1, 2 or
    // 3. A block mixing two sub-models would show unequal samples.
    std::vector<double> input (64, 0.5), output (64);
    double* inputs[] = { input.data() };
    double* outputs[] = { output.data() };
    int badBlocks = 0;
    for (int block = 0; block < 20000; ++block)
    {
        container->process (inputs, outputs, 64);
        const double gain = output[0] / 0.5;
        // Counts samples rather than blocks, so one mixed block can add up to 64.
        for (double v : output)
            badBlocks += (v != output[0] || (gain != 1.0 && gain != 2.0 && gain != 3.0)) ? 1 : 0;
    }
    // done must be set before the joins, or the control loops never end and join blocks forever.
    done.store (true);
    control.join();
    second.join();

    EXPECT_EQ (badBlocks, 0);
    int resets = 0;
    for (size_t k = 0; k < 3; ++k)
    {
        // The probe counts resets that overlap its own process call; any nonzero count means a
        // sub-model was reset while audio ran inside it.
        EXPECT_EQ (probe (*container, k).resetsWhileInside.load(), 0) << k;
        resets += probe (*container, k).resets.load();
    }
    // More than three resets show that switching really happened during the run, so the checks
    // above were exercised.
    EXPECT_GT (resets, 3);
}
