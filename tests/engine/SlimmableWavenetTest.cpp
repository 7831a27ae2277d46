/*
 * Tests the slimmable WaveNet in four areas: how it reads each layer array's allowed widths from a
 * model file, which malformed files it refuses and with what message, how a slim value of any size
 * maps to widths and breakpoints, and how a selected width is built and staged on the control side
 * and then adopted by the audio path at the next process call. Configs come from helpers that
 * stamp out two-dilation layer arrays, and weight lists of the exact count are found by probing
 * the plain WaveNet loader. Expected outputs come from buildSlimModel, prepared the same way as
 * the model under test, so adopted output must match sample for sample. A final test races two
 * selecting threads against an audio loop and checks that processing neither allocates nor lets a
 * model die on the audio thread.
 */
#include "NamLoaderTestSupport.h"
#include "ProbeModels.h"
#include "engine/NamTestSupport.h"
#include "nam/ModelLoader.h"
#include "nam/architectures/SlimmableWavenet.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

using nam::slimmable_wavenet::SlimmableWavenet;
using nam_test::errorOf;
using nlohmann::json;
using Lists = std::vector<std::vector<int>>;

namespace
{
// Builds one layer array with kernel 3 and dilations 1 and 2, conditioned on one channel; the
// slimmable member is added only for a non-null argument, so a null json gives a plain array.
json arrayOf (int inputs, int channels, int headSize, const json& slimmable)
{
    // clang-format off
    json l { { "input_size", inputs }, { "condition_size", 1 }, { "channels", channels }, { "kernel_size", 3 },
             { "dilations", { 1, 2 } }, { "activation", "Tanh" }, { "head_size", headSize }, { "head_bias", true } };
    // clang-format on
    if (! slimmable.is_null())
        l["slimmable"] = slimmable;
    return l;
}

// Wraps a width list as a slice_channels_uniform method; allowed (nullptr) gives a null
// allowed_channels, which the tests use for an array left at full width.
json allowed (const json& list)
{
    return { { "method", "slice_channels_uniform" }, { "kwargs", { { "allowed_channels", list } } } };
}

// Weights of the right count for a config, drawn from a fixed generator.
std::vector<float> weightsFor (const json& config)
{
    // Count through the plain WaveNet: it names the count it expects in its mismatch message.
    json plain = config;
    // Stripping every slimmable member lets the loader build a plain WaveNet of the same shape,
    // whose mismatch messages carry weight counts.
    for (auto& l : plain["layers"])
        l.erase ("slimmable");
    std::unique_ptr<nam::DSP> probe;
    // Tries lists of growing length n from 1; a list that is too short fails with a "provided"
    // message that neither check matches, so the loop goes on until some length loads.
    for (size_t n = 1;; ++n)
    {
        // clang-format off
        const json document { { "version", "0.5.4" }, { "architecture", "WaveNet" }, { "config", plain },
                              { "weights", std::vector<float> (n, 0.0f) } };
        // clang-format on
        const auto error = errorOf ([&] { nam::loadModelFromJson (probe, document); });
        // An exact length loads without error, and weights are then drawn for that length.
        if (error == "(no error)")
            return velmora::test::randomFloats (n, 3u, 0.4f);
        // A too-long list is reported as "assigned N weights"; 26 is the length of that prefix,
        // and stoul stops at the space after N.
        if (error.rfind ("Weight mismatch: assigned ", 0) == 0)
            return velmora::test::randomFloats ((size_t) std::stoul (error.substr (26)), 3u, 0.4f);
    }
}

json documentOf (const json& config)
{
    // The weights are counted for this config, so callers that swap in another config afterwards
    // must keep the same shape.
    return { { "version", "0.5.4" }, { "architecture", "WaveNet" }, { "config", config }, { "weights", weightsFor (config) } };
}

std::unique_ptr<SlimmableWavenet> loadSlimmable (const json& document) { return nam_test::loadModelAs<SlimmableWavenet> (document); }

// Two arrays of 8: the first allows 2, 4, 6, 8, the second only its full width.
json workedExample()
{
    return { { "layers", { arrayOf (1, 8, 8, allowed ({ 2, 4, 6, 8 })), arrayOf (8, 8, 1, allowed ({ 8 })) } },
             { "head_scale", 0.5 } };
}
} // namespace

TEST (SlimmableWavenet, AllowedWidthsFromTheFile)
{
    // One file variant: the slimmable member and the width list it must read back as.
    struct Case
    {
        const char* name;
        json slimmable;
        std::vector<int> list;
    };
    // A missing kwargs, a kwargs that is not an object or a kwargs without a list allows every
    // width from 1 to the array's 4 channels; 2.9 truncates to 2, object values are taken in
    // order, a lone number is a one-entry list, and true counts as 1.
    const std::vector<Case> cases {
        { "no kwargs", { { "method", "slice_channels_uniform" } }, { 1, 2, 3, 4 } },
        { "kwargs not an object", { { "method", "slice_channels_uniform" }, { "kwargs", 3 } }, { 1, 2, 3, 4 } },
        { "kwargs without list", { { "method", "slice_channels_uniform" }, { "kwargs", json::object() } }, { 1, 2, 3, 4 } },
        { "list", allowed ({ 2, 4 }), { 2, 4 } },
        { "fractions truncated", allowed ({ 2.9, 4 }), { 2, 4 } },
        { "object values", allowed ({ { "a", 1 }, { "b", 4 } }), { 1, 4 } },
        { "single number", allowed (4), { 4 } },
        { "booleans", allowed ({ true, 4 }), { 1, 4 } },
    };
    for (const auto& c : cases)
    {
        // Each case is a single 4-channel array, so a list ending in 4 also satisfies the
        // full-width rule.
        const json config { { "layers", { arrayOf (1, 4, 1, c.slimmable) } }, { "head_scale", 0.5 } };
        EXPECT_EQ (loadSlimmable (documentOf (config))->getAllowedChannels(), Lists { c.list }) << c.name;
    }

    // A null list leaves its array at full width; a "model" member is the WaveNet config.
    // The "WaveNet" parser routes by the outer layers; the model is then built from "model".
    // clang-format off
    const json nested { { "layers", { arrayOf (1, 4, 1, allowed ({ 4 })) } }, { "model", { { "layers", { arrayOf (1, 4, 4, allowed (nullptr)), arrayOf (4, 4, 1, allowed ({ 2, 4 })) } },
                                     { "head_scale", 0.5 } } } };
    // clang-format on
    json document = documentOf (nested["model"]);
    // Weights are counted from the inner model first, then the whole nested config replaces it, so
    // the outer layers route the parse while the inner ones set the shape.
    document["config"] = nested;
    const auto model = loadSlimmable (document);
    // The null list reads back as empty, while the second array keeps its own list.
    EXPECT_EQ (model->getAllowedChannels(), (Lists { {}, { 2, 4 } }));
    // At slim value 0 the empty-list array stays at its 4 channels and the other takes its
    // smallest entry, 2.
    EXPECT_EQ (model->channelsFor (0.0), (std::vector<int> { 4, 2 }));
}

TEST (SlimmableWavenet, MalformedFiles)
{
    using Change = std::function<void (json & config)>;
    struct Case
    {
        const char* name;
        Change change;
        std::string message;
    };
    // Prefix that nlohmann::json puts on a type_error 302, thrown when a member has the wrong JSON
    // type.
    const std::string te302 = "[json.exception.type_error.302] ";
    // Repeated widths (4, 4) fail like falling ones, so the list must strictly rise; its last
    // entry must be the array's full 8; a null list and an empty list both count as no list; and
    // errors from the WaveNet config checks come through unchanged.
    const std::vector<Case> cases {
        { "empty method after a good one", [] (json& c) { c["layers"][1]["slimmable"] = json::object(); }, "SlimmableWavenet: unsupported slimmable method ''" },
        { "method not text", [] (json& c) { c["layers"][1]["slimmable"] = { { "method", 2 } }; }, te302 + "type must be string, but is number" },
        { "not ascending", [] (json& c) { c["layers"][0]["slimmable"] = allowed ({ 4, 4, 8 }); }, "SlimmableWavenet: allowed_channels must be sorted ascending" },
        { "falling", [] (json& c) { c["layers"][0]["slimmable"] = allowed ({ 6, 4, 8 }); }, "SlimmableWavenet: allowed_channels must be sorted ascending" },
        { "last not full", [] (json& c) { c["layers"][0]["slimmable"] = allowed ({ 2, 4 }); }, "SlimmableWavenet: last allowed_channels entry must equal the full channel count for that array" },
        { "no list anywhere", [] (json& c) { c["layers"][0]["slimmable"] = allowed (nullptr); c["layers"][1]["slimmable"] = allowed (json::array()); }, "SlimmableWavenet: at least one layer array must have allowed_channels" },
        { "text width", [] (json& c) { c["layers"][0]["slimmable"] = allowed ({ "2", 8 }); }, te302 + "type must be number, but is string" },
        { "post-stack head", [] (json& c) { c["head"] = json::parse (R"({"channels": 2, "out_channels": 1, "kernel_sizes": [1], "activation": "Tanh"})"); }, "SlimmableWavenet: post-stack head is not supported" },
        { "grouped FiLM", [] (json& c) { c["layers"][1]["conv_pre_film"] = { { "groups", 2 } }; c["layers"][1]["condition_size"] = 1; }, "SlimmableWavenet: FiLM groups > 1 not supported" },
        { "WaveNet config error", [] (json& c) { c["layers"][0]["channels"] = 0; }, "WaveNet config: layer array 0: channels (0) must be between 1 and 65536" },
    };
    for (const auto& c : cases)
    {
        // Each case starts from a fresh worked example with counted weights, so only its own
        // change can cause the error.
        json document = documentOf (workedExample());
        c.change (document["config"]);
        EXPECT_EQ (errorOf ([&] { loadSlimmable (document); }), c.message) << c.name;
    }

    json shortWeights = documentOf (workedExample());
    // Dropping the first weight makes the list one short, which is reported with the "provided"
    // message; only that prefix is checked.
    shortWeights["weights"].erase (0);
    EXPECT_EQ (errorOf ([&] { loadSlimmable (shortWeights); }).rfind ("Weight mismatch: provided ", 0), 0u);
}

TEST (SlimmableWavenet, SelectionValuesAndBreakpoints)
{
    const auto model = loadSlimmable (documentOf (workedExample()));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // clang-format off
    struct Case { double value; int first; };
    // With four widths for the first array, quarters decide its width: below 0.25 gives 2, below
    // 0.5 gives 4, below 0.75 gives 6, and 8 from there on; values out of range clamp to the ends,
    // NaN picks full width, and the second array, allowed only 8, never moves.
    for (const auto& c : std::vector<Case> { { 0.0, 2 }, { 0.24, 2 }, { 0.3, 4 }, { 0.5, 6 }, { 0.75, 8 }, { 1.0, 8 },
                                             { 7.0, 8 }, { -0.5, 2 }, { -inf, 2 }, { inf, 8 }, { nan, 8 } })
        EXPECT_EQ (model->channelsFor (c.value), (std::vector<int> { c.first, 8 })) << c.value;
    // clang-format on
    EXPECT_EQ (model->slimValueBreakpoints(), (std::vector<double> { 0.25, 0.5, 0.75 }));
    // The slimmable model itself reports no warm-up.
    EXPECT_EQ (model->warmUpSampleCount(), 0);

    // The first array's two widths need a break at 0.5 and the second's four at 0.25, 0.5 and
    // 0.75; the shared 0.5 is listed once.
    const json two { { "layers", { arrayOf (1, 8, 8, allowed ({ 4, 8 })), arrayOf (8, 8, 1, allowed ({ 2, 4, 6, 8 })) } }, { "head_scale", 0.5 } };
    EXPECT_EQ (loadSlimmable (documentOf (two))->slimValueBreakpoints(), (std::vector<double> { 0.25, 0.5, 0.75 }));
    const json fixed { { "layers", { arrayOf (1, 8, 8, allowed ({ 8 })), arrayOf (8, 8, 1, allowed (nullptr)) } }, { "head_scale", 0.5 } };
    // A one-entry list and a null list leave nothing to switch between, so there are no
    // breakpoints.
    EXPECT_TRUE (loadSlimmable (documentOf (fixed))->slimValueBreakpoints().empty());
}

TEST (SlimmableWavenet, StagingWithdrawingAndAdopting)
{
    const auto model = loadSlimmable (documentOf (workedExample()));
    EXPECT_EQ (model->getActiveChannels(), (std::vector<int> { 8, 8 }));
    EXPECT_EQ (model->getStagedModel(), nullptr);
    // Value 1.0 selects the active 8 and 8, so nothing is staged.
    model->setSlimValue (1.0);
    EXPECT_EQ (model->getStagedModel(), nullptr);

    // The same widths twice build one model; going back to the active widths withdraws it.
    model->setSlimValue (0.0);
    const nam::DSP* staged = model->getStagedModel();
    ASSERT_NE (staged, nullptr);
    // 0.1 maps to the same widths, 2 and 8, as 0.0, so the staged model is kept rather than
    // rebuilt.
    model->setSlimValue (0.1);
    EXPECT_EQ (model->getStagedModel(), staged);
    model->setSlimValue (1.0);
    EXPECT_EQ (model->getStagedModel(), nullptr);

    // After reset, a staged model is prepared with its rate and size before it is staged.
    model->reset (48000.0, 256);
    model->setSlimValue (0.5);
    ASSERT_NE (model->getStagedModel(), nullptr);
    EXPECT_EQ (model->getStagedModel()->getMaxBufferSize(), 256);
    EXPECT_EQ (model->getStagedModel()->getProcessingSampleRate(), 48000.0);
    // 0.5 selects 6 for the first array, while the second stays at 8.
    EXPECT_EQ (model->getStagedChannels(), (std::vector<int> { 6, 8 }));

    const auto input = velmora::test::monoNoise (256, 0.5, 11u);
    // The first process call adopts the staged model: its widths become active and the stage
    // empties.
    const auto output = velmora::test::processInBlocks (*model, input, 256);
    EXPECT_EQ (model->getActiveChannels(), (std::vector<int> { 6, 8 }));
    EXPECT_EQ (model->getStagedModel(), nullptr);
    // A fresh model of the same widths, prepared the same way, must give identical output, so
    // adoption runs the staged model from its own prepared state.
    auto reference = model->buildSlimModel ({ 6, 8 });
    reference->reset (48000.0, 256);
    EXPECT_EQ (output, velmora::test::processInBlocks (*reference, input, 256));
}

// A WaveNet sizes its condition model without resetting it: the WaveNets of a slimmable one,
// waiting or built later, must be sized alike, and are not reset.
TEST (SlimmableWavenet, SizingAloneReachesEveryModelItRuns)
{
    const auto model = loadSlimmable (documentOf (workedExample()));
    // The 6-and-8 model is staged before any sizing, so setMaxBufferSize has to reach it as well
    // as the active model.
    model->setSlimValue (0.5);
    model->setMaxBufferSize (128);
    EXPECT_EQ (model->getActiveModel()->getMaxBufferSize(), 128);
    EXPECT_EQ (model->getStagedModel()->getMaxBufferSize(), 128);

    // A model staged after sizing gets that size but no sample rate.
    model->setSlimValue (0.0);
    ASSERT_NE (model->getStagedModel(), nullptr);
    EXPECT_EQ (model->getStagedModel()->getMaxBufferSize(), 128);
    EXPECT_FALSE (model->getStagedModel()->getHasProcessingSampleRate());

    const auto input = velmora::test::monoNoise (384, 0.5, 4u);
    const auto output = velmora::test::processInBlocks (*model, input, 128);
    // The reference is only sized, matching what the adopted model received.
    auto reference = model->buildSlimModel ({ 2, 8 });
    reference->setMaxBufferSize (128);
    EXPECT_EQ (output, velmora::test::processInBlocks (*reference, input, 128));
}

// The blocks before the switch are the full model's; from the switch block on the output is
// exactly that of a freshly prepared model of the chosen widths.
TEST (SlimmableWavenet, SwitchTakesEffectAtTheNextBlock)
{
    const auto document = documentOf (workedExample());
    const auto model = loadSlimmable (document);
    model->reset (48000.0, 64);
    const auto input = velmora::test::monoNoise (640, 0.5, 5u);
    // The 640 samples split at 320, giving five blocks of 64 on each side of the switch.
    const auto before = velmora::test::Signal { std::vector<double> (input[0].begin(), input[0].begin() + 320) };
    const auto after = velmora::test::Signal { std::vector<double> (input[0].begin() + 320, input[0].end()) };

    const auto fullPart = velmora::test::processInBlocks (*model, before, 64);
    // 0.3 selects 4 and 8, which is adopted on the first block of the second half.
    model->setSlimValue (0.3);
    const auto slimPart = velmora::test::processInBlocks (*model, after, 64);

    // A second full model, reset alike, shows that the first half was not changed by the later
    // selection.
    auto full = loadSlimmable (document);
    full->reset (48000.0, 64);
    EXPECT_EQ (fullPart, velmora::test::processInBlocks (*full, before, 64));
    // The slim reference starts fresh at the switch, so no history carries over from the
    // full-width blocks.
    auto slim = model->buildSlimModel ({ 4, 8 });
    slim->reset (48000.0, 64);
    EXPECT_EQ (slimPart, velmora::test::processInBlocks (*slim, after, 64));
}

TEST (SlimmableWavenet, LayoutThatCannotBeCutRunsAtFullWidthOnly)
{
    json config = workedExample();
    config["layers"][1].erase ("head_size");
    // The last array's head becomes a kernel-3 head, which the slimming build cannot cut.
    config["layers"][1]["head"] = { { "out_channels", 1 }, { "kernel_size", 3 }, { "bias", true } };
    const auto model = loadSlimmable (documentOf (config));
    model->reset (48000.0, 32);
    // The selection fails when the slim model is built, so nothing is staged, and processing
    // carries on at full width.
    EXPECT_EQ (errorOf ([&] { model->setSlimValue (0.0); }),
               "SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head kernel_size > 1 is not implemented)");
    EXPECT_EQ (model->getStagedModel(), nullptr);
    const auto output = velmora::test::processInBlocks (*model, velmora::test::monoNoise (64, 0.5, 2u), 32);
    EXPECT_EQ (model->getActiveChannels(), (std::vector<int> { 8, 8 }));
    // A nonzero last sample shows that the full-width model still produces output after the failed
    // build.
    EXPECT_NE (output[0][63], 0.0);

    // A width below 1 passes the load and fails its build; what was staged before stays.
    json zeroWidth = workedExample();
    // Width 0 passes the load checks, since the list rises and ends at the full 8.
    zeroWidth["layers"][0]["slimmable"] = allowed ({ 0, 4, 8 });
    const auto other = loadSlimmable (documentOf (zeroWidth));
    // A buildable width is staged first, so the failure below can be seen to leave it in place.
    other->setSlimValue (0.5);
    const nam::DSP* staged = other->getStagedModel();
    ASSERT_NE (staged, nullptr);
    EXPECT_EQ (errorOf ([&] { other->setSlimValue (0.0); }), "SlimmableWavenet: width 0 of layer array 0 must be between 1 and its full 8 channels");
    EXPECT_EQ (other->getStagedModel(), staged);
}

// Two control threads select while the audio thread runs: the audio thread adopts without
// allocating, never frees a model (each built WaveNet carries a probe condition model that
// notes the thread it dies on), and the thread-sanitizer build sees no race.
TEST (SlimmableWavenetConcurrent, SelectingWhileAudioRuns)
{
    json config = workedExample();
    config["condition_dsp"] = nam_test::probeDocument (1.0);
    const auto model = loadSlimmable (documentOf (config));
    model->reset (48000.0, 64);
    // The main thread acts as the audio thread; the count is read before the run so that only
    // destructions during it are compared.
    nam_test::setWatchedThread (std::this_thread::get_id());
    const int destroyedBefore = nam_test::probesDestroyedOnWatchedThread();

    std::atomic<bool> done { false };
    // Each selector thread cycles through its values until done is set; values is copied into the
    // thread's lambda because the selector's parameter ends when the selector returns, while model
    // and done are shared by reference.
    const auto selector = [&] (std::vector<double> values) {
        return std::thread ([&, values] {
            for (size_t i = 0; ! done.load(); ++i)
                model->setSlimValue (values[i % values.size()]);
        });
    };
    // The two threads select different values at the same time, so staging and withdrawing overlap
    // with adoption on the audio thread.
    std::thread first = selector ({ 0.0, 0.3, 1.0, 0.6 });
    std::thread second = selector ({ 0.9, 0.1 });

    std::vector<double> input (64), output (64);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = 0.3 * std::sin (0.05 * (double) i);
    double* inputs[] = { input.data() };
    double* outputs[] = { output.data() };
    size_t allocations = 0;
    int notFinite = 0;
    // 3000 blocks of 64 samples give the selectors time to interleave with many process calls.
    for (int block = 0; block < 3000; ++block)
    {
        {
            // The counter covers only the process call; the finite check below runs outside it.
            velmora::test::AllocationCounter counter;
            model->process (inputs, outputs, 64);
            allocations += counter.count();
        }
        for (double v : output)
            notFinite += std::isfinite (v) ? 0 : 1;
    }
    // Both threads are joined before the checks and before model goes out of scope, since they use
    // it by reference.
    done.store (true);
    first.join();
    second.join();

    EXPECT_EQ (nam_test::probesDestroyedOnWatchedThread(), destroyedBefore);
    // Clearing the watched thread keeps later destructions, such as model's own at the end of the
    // test, out of the count.
    nam_test::setWatchedThread (std::thread::id());
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (notFinite, 0);
}
