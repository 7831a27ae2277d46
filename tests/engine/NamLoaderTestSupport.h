#pragma once

#include "nam/ModelLoader.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

// A trivial architecture registered by the engine tests, so that the loader can be exercised
// end to end without any real model.
namespace nam_test
{
inline const std::string testArchitecture = "LoaderTestArchitecture";

struct TestArchitectureCall
{
    nlohmann::json config;
    std::vector<float> weights;
    double parsedRate = 0.0;
    double createdRate = 0.0;
};

// What the test parser and create received last on this thread.
TestArchitectureCall& lastTestArchitectureCall();

// A complete document of the test architecture.
nlohmann::json testModelDocument (const std::string& version = "0.5.4");

// The message of the exception the action throws, or "(no error)".
std::string errorOf (const std::function<void()>& action);
} // namespace nam_test
