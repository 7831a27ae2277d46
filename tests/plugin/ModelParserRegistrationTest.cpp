// This binary links the core library the way the plug-in module does and names nothing of the
// architecture code itself: the parsers must arrive with the loader alone.
#include "nam/ModelLoader.h"

#include <gtest/gtest.h>

#include <string>

// An empty layers list parses as JSON and reaches the WaveNet parser, whose own error text is
// expected; any other message would mean the loader never got there.
TEST (ModelParserRegistration, WaveNetParserArrivesWithTheLoader)
{
    const auto document = nlohmann::json::parse (R"({"version": "0.5.4", "architecture": "WaveNet",
                                                    "config": {"layers": [], "head_scale": 1}, "weights": []})");
    std::unique_ptr<nam::DSP> model;
    try
    {
        nam::loadModelFromJson (model, document);
        // Reached only if loading did not throw.
        FAIL() << "an empty WaveNet configuration was accepted";
    }
    catch (const std::exception& e)
    {
        EXPECT_EQ (std::string (e.what()), "WaveNet config requires at least one layer array");
    }
}

TEST (ModelParserRegistration, ContainerParserArrivesWithTheLoader)
{
    const auto document = nlohmann::json::parse (R"({"version": "0.5.4", "architecture": "SlimmableContainer",
                                                    "config": {"submodels": []}, "weights": []})");
    std::unique_ptr<nam::DSP> model;
    try
    {
        nam::loadModelFromJson (model, document);
        FAIL() << "an empty container was accepted";
    }
    catch (const std::exception& e)
    {
        // The container parser's own message proves it was found by architecture name.
        EXPECT_EQ (std::string (e.what()), "SlimmableContainer: 'submodels' must be a non-empty array");
    }
}

// Any error is accepted except the loader's missing-parser message, since an empty config with a
// single weight is expected to fail inside each architecture's own parser.
TEST (ModelParserRegistration, EveryBuiltInArchitectureArrivesWithTheLoader)
{
    for (const char* architecture : { "Linear", "LSTM", "ConvNet", "Sequential" })
    {
        // clang-format off
        const nlohmann::json document { { "version", "0.5.4" }, { "architecture", architecture },
                                        { "config", nlohmann::json::object() }, { "weights", { 1.0 } } };
        // clang-format on
        std::unique_ptr<nam::DSP> model;
        try
        {
            nam::loadModelFromJson (model, document);
            FAIL() << "an empty " << architecture << " configuration was accepted";
        }
        catch (const std::exception& e)
        {
            // npos means the message does not mention a missing registration.
            EXPECT_EQ (std::string (e.what()).find ("No config parser registered"), std::string::npos) << e.what();
        }
    }
}
