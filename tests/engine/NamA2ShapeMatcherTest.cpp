/*
 * Checks the recognizer that decides whether a WaveNet config has the one fixed layer-array shape
 * that gets a dedicated fast configuration. The helpers write that shape out by hand: 23 kernel
 * sizes, 23 dilations and 23 LeakyReLU activations. a2Config puts them into a complete
 * single-array config. match applies one edit to a fresh copy, runs matchesA2Shape and reduces the
 * result to the channel count reported (0 for a refusal) or the text of an exception that escaped.
 * The tests check that the hand-written lists equal the library tables, which edits are accepted
 * or refused, and that parseWaveNetConfig builds the fast or the general configuration to match.
 */
#include "NamLoaderTestSupport.h"
#include "nam/A2ShapeMatcher.h"
#include "nam/WaveNetConfig.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using nam::wavenet::a2_fast::matchesA2Shape;
using nam_test::errorOf;
using nlohmann::json;

namespace
{
// The fixed shape written out from its description: six fourteen times, two fifteens, six seven
// times; three runs of 1, 3, 7, 17, 41, 101, 239 with 1, 13 between the second and third.
json kernelSizes()
{
    // The 14 + 2 + 7 = 23 entries must equal A2LayerKernelSizes in exactly this order, as the
    // table test below checks.
    json sizes = json::array();
    for (int i = 0; i < 14; ++i)
        sizes.push_back (6);
    sizes.push_back (15);
    sizes.push_back (15);
    for (int i = 0; i < 7; ++i)
        sizes.push_back (6);
    return sizes;
}

json dilations()
{
    // json::insert appends the run's elements one by one rather than nesting the array. The total
    // is 7 + 7 + 2 + 7 = 23, the same count as the kernel sizes.
    const json run = { 1, 3, 7, 17, 41, 101, 239 };
    json all = run;
    all.insert (all.end(), run.begin(), run.end());
    all.push_back (1);
    all.push_back (13);
    all.insert (all.end(), run.begin(), run.end());
    return all;
}

// One LeakyReLU object per layer, 23 in all, each with the given slope. The slope cases pass
// values close to 0.01 to show how closely the matcher compares them.
json leakyActivations (double slope = 0.01)
{
    return json (std::vector<json> (23, json { { "type", "LeakyReLU" }, { "negative_slope", slope } }));
}

// The embedded model's configuration as the builder completes it.
json a2Config (int channels = 8)
{
    // clang-format off
    json layer = {
        { "input_size", 1 }, { "condition_size", 1 }, { "channels", channels }, { "bottleneck", channels },
        { "kernel_sizes", kernelSizes() }, { "dilations", dilations() }, { "activation", leakyActivations() }, { "gated", false },
        { "head", { { "out_channels", 1 }, { "kernel_size", 16 }, { "bias", true } } },
        { "layer1x1", { { "active", true }, { "groups", 1 } } },
    };
    // clang-format on
    return { { "layers", { layer } }, { "head", nullptr }, { "head_scale", 0.01 } };
}

using Change = std::function<void (json& config, json& layer)>;

// One matcher result. A case passes only when both the channel count and the error text agree, so
// a refusal and a thrown error are told apart.
struct Outcome
{
    int channels;         // 0: refused
    std::string error {}; // non-empty: the library error raised instead
};

// Applies the edit to a fresh 8-channel a2Config. The Change gets both the root config and its
// first layer, so one lambda can touch either.
Outcome match (const Change& change)
{
    json config = a2Config();
    change (config, config["layers"][0]);
    // -7 is a sentinel no accepted count takes, so the check below can see whether a refusal still
    // wrote the out-parameter.
    int channels = -7;
    try
    {
        if (! matchesA2Shape (config, channels))
        {
            // A refusal must leave channels as it was. It is reported as 0, apart from any count
            // an acceptance reports.
            EXPECT_EQ (channels, -7) << "written on refusal";
            return { 0 };
        }
        return { channels };
    }
    catch (const std::exception& e)
    {
        // Exceptions are caught instead of failing the test, because some cases expect a library
        // error in place of a refusal; the table lists their texts.
        return { 0, e.what() };
    }
}
} // namespace

TEST (NamA2ShapeMatcher, TablesDescribeTheFixedShape)
{
    // Converting the library tables to json lets them be compared with the hand-written lists
    // element by element, length and order included.
    EXPECT_EQ (json (nam::wavenet::a2_fast::A2LayerKernelSizes), kernelSizes());
    EXPECT_EQ (json (nam::wavenet::a2_fast::A2LayerDilations), dilations());
}

TEST (NamA2ShapeMatcher, AcceptsAndRefuses)
{
    struct Case
    {
        std::string name;
        Change change;
        Outcome expected;
    };
    // Prefix of nlohmann::json's type errors, shared by the cases that expect the matcher to
    // throw.
    const std::string te302 = "[json.exception.type_error.302] ";
    // Each case starts from the completed 8-channel config; {8} means accepted with 8 channels and
    // {0} refused. The config as stored (no bottleneck or layer1x1, one activation string) is
    // refused. Channels 8.0 with bottleneck 8.9 pass, but a float kernel size or dilation refuses.
    // 4294967302 is 2^32 + 6, which a 32-bit wrap would turn into 6, yet it refuses. Of the
    // gating_mode lists, only 23 entries that are all none pass. gated refuses only when it is
    // true.
    const std::vector<Case> cases {
        { "completed embedded config", [] (json&, json&) {}, { 8 } },
        { "as stored", [] (json&, json& l) { l.erase ("bottleneck"); l.erase ("layer1x1"); l["activation"] = "LeakyReLU"; }, { 0 } },
        { "three channels", [] (json&, json& l) { l["channels"] = 3; l["bottleneck"] = 3; }, { 3 } },
        { "four channels", [] (json&, json& l) { l["channels"] = 4; l["bottleneck"] = 4; }, { 0 } },
        { "wider bottleneck", [] (json&, json& l) { l["bottleneck"] = 16; }, { 0 } },
        { "float channels", [] (json&, json& l) { l["channels"] = 8.0; l["bottleneck"] = 8.9; }, { 8 } },
        { "float kernel size", [] (json&, json& l) { l["kernel_sizes"][3] = 6.0; }, { 0 } },
        { "float dilation", [] (json&, json& l) { l["dilations"][0] = 1.0; }, { 0 } },
        { "unsigned kernel size", [] (json&, json& l) { l["kernel_sizes"][3] = 6u; }, { 8 } },
        { "wrapping kernel size", [] (json&, json& l) { l["kernel_sizes"][3] = 4294967302ll; }, { 0 } },
        { "wrong kernel size", [] (json&, json& l) { l["kernel_sizes"][14] = 6; }, { 0 } },
        { "22 kernel sizes", [] (json&, json& l) { l["kernel_sizes"].erase (22); }, { 0 } },
        { "wrong dilation", [] (json&, json& l) { l["dilations"][15] = 12; }, { 0 } },
        { "slope within float tolerance", [] (json&, json& l) { l["activation"] = leakyActivations (0.01000009); }, { 8 } },
        { "slope beyond float tolerance", [] (json&, json& l) { l["activation"] = leakyActivations (0.0100001); }, { 0 } },
        { "slope 0.0101", [] (json&, json& l) { l["activation"] = leakyActivations (0.0101); }, { 0 } },
        { "no slope", [] (json&, json& l) { l["activation"][5].erase ("negative_slope"); }, { 0 } },
        { "other activation", [] (json&, json& l) { l["activation"][22]["type"] = "ReLU"; }, { 0 } },
        { "activation string element", [] (json&, json& l) { l["activation"][0] = "LeakyReLU"; }, { 0 } },
        { "gated true", [] (json&, json& l) { l["gated"] = true; }, { 0 } },
        { "gated absent", [] (json&, json& l) { l.erase ("gated"); }, { 8 } },
        { "gated text", [] (json&, json& l) { l["gated"] = "no"; }, { 8 } },
        { "22 none modes", [] (json&, json& l) { l["gating_mode"] = std::vector<std::string> (22, "none"); }, { 0 } },
        { "23 none modes", [] (json&, json& l) { l["gating_mode"] = std::vector<std::string> (23, "none"); }, { 8 } },
        { "one gated mode", [] (json&, json& l) { auto modes = std::vector<std::string> (23, "none"); modes[4] = "gated"; l["gating_mode"] = modes; }, { 0 } },
        { "mode string", [] (json&, json& l) { l["gating_mode"] = "none"; }, { 0 } },
        { "null secondaries", [] (json&, json& l) { l["secondary_activation"] = json (std::vector<json> (23, nullptr)); }, { 8 } },
        { "secondary activation", [] (json&, json& l) { l["secondary_activation"] = "Sigmoid"; }, { 0 } },
        { "boolean scale", [] (json& c, json&) { c["head_scale"] = true; }, { 0 } },
        { "integer scale", [] (json& c, json&) { c["head_scale"] = 1; }, { 8 } },
        { "tiny scale", [] (json& c, json&) { c["head_scale"] = 5e-6; }, { 8 } },
        { "no scale", [] (json& c, json&) { c.erase ("head_scale"); }, { 0 } },
        { "two arrays", [] (json& c, json& l) { c["layers"].push_back (l); }, { 0 } },
        { "root head", [] (json& c, json&) { c["head"] = json::object(); }, { 0 } },
        { "condition model", [] (json& c, json&) { c["condition_dsp"] = nam_test::testModelDocument(); }, { 0 } },
        { "two input channels", [] (json& c, json&) { c["in_channels"] = 2; }, { 0 } },
        { "head kernel 8", [] (json&, json& l) { l["head"]["kernel_size"] = 8; }, { 0 } },
        { "head without bias", [] (json&, json& l) { l["head"].erase ("bias"); }, { 0 } },
        { "head dilation 2", [] (json&, json& l) { l["head"]["head_dilation"] = 2; }, { 0 } },
        { "active FiLM", [] (json&, json& l) { l["conv_pre_film"] = { { "active", true } }; }, { 0 } },
        { "FiLM true", [] (json&, json& l) { l["head1x1_post_film"] = true; }, { 0 } },
        { "FiLM default active", [] (json&, json& l) { l["activation_post_film"] = json::object(); }, { 8 } },
        { "inactive FiLMs", [] (json&, json& l) { l["conv_post_film"] = false; l["layer1x1_post_film"] = nullptr; l["input_mixin_pre_film"] = { { "active", false } }; }, { 8 } },
        { "FiLM number", [] (json&, json& l) { l["input_mixin_post_film"] = 0; }, { 0 } },
        { "active head1x1", [] (json&, json& l) { l["head1x1"] = { { "active", true } }; }, { 0 } },
        { "inactive head1x1", [] (json&, json& l) { l["head1x1"] = { { "active", false }, { "out_channels", 5 } }; }, { 8 } },
        { "layer1x1 groups 2", [] (json&, json& l) { l["layer1x1"]["groups"] = 2; }, { 0 } },
        { "layer1x1 inactive", [] (json&, json& l) { l["layer1x1"]["active"] = false; }, { 0 } },
        { "grouped input", [] (json&, json& l) { l["groups_input"] = 2; }, { 0 } },
        { "slimmable", [] (json&, json& l) { l["slimmable"] = { { "method", "" } }; }, { 0 } },
        { "null slimmable", [] (json&, json& l) { l["slimmable"] = nullptr; }, { 8 } },
        { "no input size", [] (json&, json& l) { l.erase ("input_size"); }, { 0 } },
        { "bias number", [] (json&, json& l) { l["head"]["bias"] = 1; }, { 0, te302 + "type must be boolean, but is number" } },
        { "textual channels", [] (json&, json& l) { l["channels"] = "8"; }, { 0, te302 + "type must be number, but is string" } },
        { "numeric activation type", [] (json&, json& l) { l["activation"][0]["type"] = 4; }, { 0, te302 + "type must be string, but is number" } },
        { "textual FiLM active", [] (json&, json& l) { l["conv_pre_film"] = { { "active", "no" } }; }, { 0, te302 + "type must be boolean, but is string" } },
        { "layer not an object", [] (json& c, json&) { c["layers"] = { 5 }; }, { 0, "[json.exception.type_error.306] cannot use value() with number" } },
    };
    // Both fields are compared for every case, so an acceptance that also threw, or a refusal with
    // an unexpected error, fails under the case name.
    for (const auto& c : cases)
    {
        const Outcome outcome = match (c.change);
        EXPECT_EQ (outcome.channels, c.expected.channels) << c.name;
        EXPECT_EQ (outcome.error, c.expected.error) << c.name;
    }
}

TEST (NamA2ShapeMatcher, ParserCreatesTheFastConfiguration)
{
    // Both accepted counts, 8 and 3, must produce the fast configuration and carry that count.
    for (const int channels : { 8, 3 })
    {
        // The parse result is cast down to find which configuration kind was built; a null cast
        // means the fast path was not taken.
        const auto parsed = nam::wavenet::parseWaveNetConfig (a2Config (channels), -1.0);
        const auto* fast = dynamic_cast<nam::wavenet::a2_fast::A2FastConfig*> (parsed.get());
        ASSERT_NE (fast, nullptr) << channels;
        EXPECT_EQ (fast->channels, channels);
    }

    // layer1x1 groups 2 is one of the refused edits above. The parser therefore builds the general
    // WaveNetConfig, and create_a2_fast_config rejects the same config with its own message.
    json general = a2Config();
    general["layers"][0]["layer1x1"]["groups"] = 2;
    EXPECT_NE (dynamic_cast<nam::wavenet::WaveNetConfig*> (nam::wavenet::parseWaveNetConfig (general, -1.0).get()), nullptr);

    EXPECT_EQ (errorOf ([&] { nam::wavenet::a2_fast::create_a2_fast_config (general); }), "create_a2_fast_config: config does not match A2 shape");
}
