/*
 * Tests the model version rule, version parsing, and both loader entry points, using the test
 * architecture that NamLoaderTestSupport registers during static initialisation. That
 * architecture's parser and create record what they receive in lastTestArchitectureCall. Most
 * cases start from testModelDocument and change one key. They then compare the whole exception
 * message or the whole captured stderr, so messages and warnings are pinned exactly. Further tests
 * cover duplicate registration, loading on several threads, and the limits on model nesting and
 * JSON depth.
 */
#include "NamLoaderTestSupport.h"
#include "nam/ModelLoader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using nam_test::errorOf;
using nam_test::testModelDocument;
using nlohmann::json;

namespace
{
// The exact stderr text for a partially supported version, trailing newline included, so tests can
// compare the whole capture.
const std::string partialWarning (const std::string& version)
{
    return "Model config is a partially-supported version " + version + ". Continuing with partial support.\n";
}

size_t countOccurrences (const std::string& text, const std::string& part)
{
    size_t count = 0;
    // The search resumes one past each match, so overlapping matches count: "aa" occurs twice in
    // "aaa".
    for (auto at = text.find (part); at != std::string::npos; at = text.find (part, at + 1))
        ++count;
    return count;
}

// The built model is discarded; only the message, or "(no error)", is returned.
std::string loadError (const json& document)
{
    return errorOf ([&] {
        std::unique_ptr<nam::DSP> model;
        nam::loadModelFromJson (model, document);
    });
}
} // namespace

// A version is three dot-separated decimal parts compared as numbers, so leading zeros pass:
// 00.06.00 is 0.6.0. Versions 0.5.0 through 0.7.0 are fully supported, and 0.7.x with x of 1 or
// more is partial. Anything else is unsupported, including signs, spaces, suffixes and wrong part
// counts.
TEST (NamVersion, SupportRule)
{
    enum Outcome
    {
        Full,
        Partial,
        Unsupported
    };
    // A part of 100000 digits is refused even though every digit is zero, while 0.5.0000000000007
    // passes as 0.5.7.
    const std::vector<std::pair<std::string, Outcome>> cases {
        // clang-format off
        { "0.5.0", Full }, { "0.5.4", Full }, { "0.6.17", Full }, { "0.7.0", Full }, { "00.06.00", Full }, { "0.5.0000000000007", Full },
        { "0.7.1", Partial }, { "0.7.3", Partial }, { "0.7.2000000000", Partial },
        { "0.4.9", Unsupported }, { "0.0.0", Unsupported }, { "0.8.0", Unsupported }, { "1.0.0", Unsupported }, { "1.6.0", Unsupported },
        { "0.5", Unsupported }, { "0.5.0.1", Unsupported }, { "0.5.0-beta", Unsupported }, { "v0.5.0", Unsupported },
        { " 0.5.0", Unsupported }, { "0.5.0 ", Unsupported }, { "0.5.0\n", Unsupported }, { "0. 5.0", Unsupported }, { "", Unsupported },
        { "-0.5.0", Unsupported }, { "0.5.+1", Unsupported }, { "0.5.0" + std::string (100000, '0'), Unsupported },
    };
    for (const auto& [version, outcome] : cases)
    {
        // Captured per case, so each case's stderr is compared on its own.
        testing::internal::CaptureStderr();
        // clang-format on
        const std::string error = errorOf ([&v = version] { nam::checkModelVersion (v); });
        const std::string written = testing::internal::GetCapturedStderr();
        // Cut to 40 characters so the 100000-digit case does not flood the failure output.
        const std::string label = version.substr (0, 40);
        switch (outcome)
        {
            case Full:
                EXPECT_EQ (error, "(no error)") << label;
                EXPECT_EQ (written, "") << label;
                break;
            case Partial:
                EXPECT_EQ (error, "(no error)") << label;
                EXPECT_EQ (written, partialWarning (version)) << label;
                break;
            case Unsupported:
                // Unsupported versions throw this message and write nothing to stderr.
                EXPECT_EQ (error, "Model config is an unsupported version " + version + ".") << label;
                EXPECT_EQ (written, "") << label;
                break;
        }
    }
}

TEST (NamVersion, PartsBeyondTheIntRangeAreOutOfRangeNotUnsupported)
{
    // Each string has a part above the int maximum 2147483647, which throws out_of_range instead
    // of the unsupported message.
    for (const std::string version : { "0.5.99999999999", "99999999999.0.0", "0.7.2147483648" })
    {
        try
        {
            nam::checkModelVersion (version);
            ADD_FAILURE() << version << " accepted";
        }
        catch (const std::out_of_range& e)
        {
            EXPECT_EQ (std::string (e.what()), "Version string out of range: " + version);
        }
    }
}

TEST (NamVersion, ParseVersion)
{
    // parseVersion only splits and converts; a major part of 12 is accepted here even though the
    // version rule refuses it.
    const auto v = nam::parseVersion ("12.0.7");
    EXPECT_EQ (v.major, 12);
    EXPECT_EQ (v.minor, 0);
    EXPECT_EQ (v.patch, 7);

    // A negative part has its own message, and a letter or a missing part gives the invalid-string
    // message. An empty part throws invalid_argument.
    EXPECT_EQ (errorOf ([] { nam::parseVersion ("1.-2.3"); }), "Negative version component: 1.-2.3");
    EXPECT_EQ (errorOf ([] { nam::parseVersion ("a.2.3"); }), "Invalid version string: a.2.3");
    EXPECT_EQ (errorOf ([] { nam::parseVersion ("1.2"); }), "Invalid version string: 1.2");
    EXPECT_THROW (nam::parseVersion ("1.2.3000000000"), std::out_of_range);
    EXPECT_THROW (nam::parseVersion ("1..3"), std::invalid_argument);
}

// The messages also pin the order of checks: an old version is refused before missing weights are
// noticed, and a null or array document fails at its first lookup by key. Architecture names are
// matched case-sensitively.
TEST (NamModelLoader, DocumentErrors)
{
    struct Case
    {
        std::string name;
        std::function<void (json&)> change;
        std::string message;
    };
    const std::vector<Case> cases {
        { "null document", [] (json& d) { d = nullptr; }, "[json.exception.type_error.305] cannot use operator[] with a string argument with null" },
        { "array document", [] (json& d) { d = json::array ({ 1 }); }, "[json.exception.type_error.305] cannot use operator[] with a string argument with array" },
        { "no version", [] (json& d) { d.erase ("version"); }, "Corrupted model file is missing version." },
        { "numeric version", [] (json& d) { d["version"] = 5; }, "[json.exception.type_error.302] type must be string, but is number" },
        { "old version without weights", [] (json& d) { d["version"] = "0.4.9"; d.erase ("weights"); }, "Model config is an unsupported version 0.4.9." },
        { "no config", [] (json& d) { d.erase ("config"); }, "Corrupted model file is missing config." },
        { "no weights", [] (json& d) { d.erase ("weights"); }, "Corrupted model file is missing weights." },
        { "weights not an array", [] (json& d) { d["weights"] = "1,2"; }, "[json.exception.type_error.302] type must be array, but is string" },
        { "weight not a number", [] (json& d) { d["weights"] = { 1, "2" }; }, "[json.exception.type_error.302] type must be number, but is string" },
        { "no architecture", [] (json& d) { d.erase ("architecture"); }, "Corrupted model file is missing architecture." },
        { "numeric architecture", [] (json& d) { d["architecture"] = 1; }, "[json.exception.type_error.302] type must be string, but is number" },
        { "null sample rate", [] (json& d) { d["sample_rate"] = nullptr; }, "[json.exception.type_error.302] type must be number, but is null" },
        { "boolean sample rate", [] (json& d) { d["sample_rate"] = true; }, "[json.exception.type_error.302] type must be number, but is boolean" },
        { "textual loudness", [] (json& d) { d["metadata"] = { { "loudness", "-20" } }; }, "[json.exception.type_error.302] type must be number, but is string" },
        { "boolean output level", [] (json& d) { d["metadata"] = { { "output_level_dbu", false } }; }, "[json.exception.type_error.302] type must be number, but is boolean" },
        { "lower-case WaveNet", [] (json& d) { d["architecture"] = "wavenet"; }, "No config parser registered for architecture: wavenet" },
        { "unknown architecture", [] (json& d) { d["architecture"] = ""; }, "No config parser registered for architecture: " },
    };
    for (const auto& c : cases)
    {
        json document = testModelDocument();
        c.change (document);
        // Each case starts from a fresh document, so changes don't accumulate.
        EXPECT_EQ (loadError (document), c.message) << c.name;
    }
}

TEST (NamModelLoader, RecordReachesTheArchitectureAndMetadataTheModel)
{
    json document = testModelDocument();
    // Integers and booleans count as numbers: 3u becomes 3.0, true becomes 1.0 and false 0.0.
    document["weights"] = { 1.5, -2, 3u, true, false };
    document["sample_rate"] = 44100;
    // The top-level sample_rate, not the one in metadata, reaches the parser, create and the
    // model. A null output level leaves the level unset.
    document["metadata"] = { { "loudness", -18.25 }, { "input_level_dbu", 12.5 }, { "output_level_dbu", nullptr }, { "sample_rate", 96000 } };

    std::unique_ptr<nam::DSP> model;
    nam::loadModelFromJson (model, document);
    ASSERT_NE (model, nullptr);
    const auto& call = nam_test::lastTestArchitectureCall();
    EXPECT_EQ (call.config, document["config"]);
    EXPECT_EQ (call.weights, (std::vector<float> { 1.5f, -2.0f, 3.0f, 1.0f, 0.0f }));
    EXPECT_EQ (call.parsedRate, 44100.0);
    EXPECT_EQ (call.createdRate, 44100.0);
    EXPECT_EQ (model->getExpectedSampleRate(), 44100.0);
    EXPECT_TRUE (model->getHasLoudness());
    EXPECT_EQ (model->getLoudness(), -18.25);
    EXPECT_TRUE (model->getHasInputLevel());
    EXPECT_EQ (model->getInputLevelDbu(), 12.5f);
    EXPECT_FALSE (model->getHasOutputLevel());
}

TEST (NamModelLoader, AbsentOptionalKeys)
{
    // No sample rate means -1; a metadata string is kept but not read; empty weights pass.
    json document = testModelDocument();
    document["weights"] = json::array();
    document["metadata"] = "trained somewhere";
    std::unique_ptr<nam::DSP> model;
    nam::loadModelFromJson (model, document);
    EXPECT_EQ (nam_test::lastTestArchitectureCall().parsedRate, -1.0);
    EXPECT_TRUE (nam_test::lastTestArchitectureCall().weights.empty());
    EXPECT_FALSE (model->getHasLoudness() || model->getHasInputLevel() || model->getHasOutputLevel());
}

TEST (NamModelLoader, RecordRoadTakesTheWeights)
{
    nam::ModelRecord record { "0.6.0", nam_test::testArchitecture, json::object(), json { { "loudness", -3 } }, { 0.5f, 0.25f }, 48000.0 };
    std::unique_ptr<nam::DSP> model;
    // The weights are moved out of the record, leaving it empty, and the integer loudness -3 is
    // read as -3.0.
    nam::loadModelFromRecord (model, record);
    EXPECT_TRUE (record.weights.empty());
    EXPECT_EQ (nam_test::lastTestArchitectureCall().weights, (std::vector<float> { 0.5f, 0.25f }));
    EXPECT_EQ (model->getLoudness(), -3.0);
}

TEST (NamModelLoader, PartiallySupportedDocumentWarnsTwice)
{
    // A partial version writes the warning twice per load and nothing else, since the newline
    // count equals the number of warnings. A fully supported version writes nothing.
    for (const auto& [version, lines] : std::vector<std::pair<std::string, size_t>> { { "0.7.3", 2 }, { "0.7.0", 0 } })
    {
        testing::internal::CaptureStderr();
        std::unique_ptr<nam::DSP> model;
        nam::loadModelFromJson (model, testModelDocument (version));
        const std::string written = testing::internal::GetCapturedStderr();
        EXPECT_EQ (countOccurrences (written, partialWarning (version)), lines) << version;
        EXPECT_EQ (std::count (written.begin(), written.end(), '\n'), (long) lines) << version;
    }
}

TEST (NamModelLoader, SecondRegistrationKeepsTheFirstParser)
{
    // A second registration of the same name throws, and the loader still finds the first parser.
    EXPECT_EQ (errorOf ([] { nam::registerConfigParser (nam_test::testArchitecture, nullptr); }),
               "Config parser already registered for: " + nam_test::testArchitecture);
    std::unique_ptr<nam::DSP> model;
    nam::loadModelFromJson (model, testModelDocument());
    EXPECT_NE (model, nullptr);
}

TEST (NamModelLoader, WaveNetParserIsRegistered)
{
    const json document = { { "version", "0.5.4" }, { "architecture", "WaveNet" }, { "config", { { "layers", json::array() }, { "head_scale", 1 } } }, { "weights", json::array() } };
    // Reaching the WaveNet config check, instead of the missing-parser message, shows the
    // architecture is registered.
    EXPECT_EQ (loadError (document), "WaveNet config requires at least one layer array");
}

TEST (NamModelLoader, ConditionModelsNestedWithoutBoundAreRefused)
{
    const json layer = json::parse (R"({"input_size": 1, "condition_size": 1, "channels": 2, "head_size": 1, "head_bias": false,
                                       "kernel_size": 2, "dilations": [1], "activation": "Tanh"})");
    // Each step wraps the document as the condition_dsp of a new WaveNet config, 40 models deep.
    // That adds only two JSON levels per model, about 80 in all, well under the 512-level limit,
    // so the refusal comes from the 32-model limit.
    json document = testModelDocument();
    // clang-format off
    for (int depth = 0; depth < 40; ++depth)
        document = { { "version", "0.5.4" }, { "architecture", "WaveNet" }, { "weights", json::array() },
                     { "config", { { "condition_dsp", document }, { "layers", { layer } }, { "head_scale", 1 } } } };
    // clang-format on
    EXPECT_EQ (loadError (document), "Model loader: models nested more than 32 deep");
}

TEST (NamModelLoaderConcurrent, LoadsOnSeveralThreads)
{
    std::vector<std::thread> threads;
    // Each thread counts into its own slot, so the vector needs no lock.
    std::vector<int> loaded (4, 0);
    testing::internal::CaptureStderr();
    for (size_t t = 0; t < loaded.size(); ++t)
        threads.emplace_back ([&loaded, t] {
            for (int i = 0; i < 25; ++i)
            {
                std::unique_ptr<nam::DSP> model;
                // Even values of i use the partial version 0.7.1: that is 13 of 25 loads per
                // thread, each warning twice, so 4 × 13 × 2 = 104 warnings in all.
                json document = testModelDocument (i % 2 == 0 ? "0.7.1" : "0.5.0");
                nam::loadModelFromJson (model, document);
                loaded[t] += model != nullptr ? 1 : 0;
            }
        });
    for (auto& thread : threads)
        thread.join();
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ (loaded, std::vector<int> (4, 25));
    EXPECT_EQ (countOccurrences (written, partialWarning ("0.7.1")), 4u * 13u * 2u);
}

TEST (NamModelLoader, DocumentsNestedTooDeeplyAreRefusedBeforeCopying)
{
    // Deep enough to overflow the stack of a recursive copy.
    json deep = json::array();
    // Built from the inside out by moving, which never copies the nested array.
    for (int depth = 0; depth < 100000; ++depth)
        deep = json::array ({ std::move (deep) });

    json document = testModelDocument();
    document["config"] = { { "layers", { { { "channels", 1 } } } } };
    // The swap puts the deep array in place without copying it; the loader must refuse it before
    // any recursive copy of the config.
    document["config"]["layers"][0]["channels"].swap (deep);
    EXPECT_EQ (loadError (document), "Corrupted model file is nested more than 512 levels deep.");

    // The record path applies the same depth limit; the config is swapped in so it is not copied.
    nam::ModelRecord record { "0.5.4", nam_test::testArchitecture, json::object(), nullptr, {}, -1.0 };
    record.config.swap (document["config"]);
    EXPECT_EQ (errorOf ([&] {
                   std::unique_ptr<nam::DSP> model;
                   nam::loadModelFromRecord (model, record);
               }),
               "Corrupted model file is nested more than 512 levels deep.");

    // A model file of ordinary depth is not affected.
    json shallow = testModelDocument();
    // A few levels of ordinary nesting still load.
    shallow["metadata"] = { { "a", { { "b", { { "c", json::array ({ 1, 2 }) } } } } } };
    EXPECT_EQ (loadError (shallow), "(no error)");
}
