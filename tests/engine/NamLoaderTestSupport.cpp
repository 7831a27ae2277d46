#include "NamLoaderTestSupport.h"

#include <exception>
#include <memory>

namespace nam_test
{
namespace
{
class TestConfig : public nam::ModelConfig
{
public:
    void create (std::unique_ptr<nam::DSP>& out, std::vector<float> weights, double expectedSampleRate) override
    {
        lastTestArchitectureCall().weights = std::move (weights);
        lastTestArchitectureCall().createdRate = expectedSampleRate;
        out = std::make_unique<nam::DSP> (1, 1, expectedSampleRate);
    }
};

const bool registered = [] {
    nam::registerConfigParser (testArchitecture, [] (const nlohmann::json& config, double rate) -> std::unique_ptr<nam::ModelConfig> {
        lastTestArchitectureCall().config = config;
        lastTestArchitectureCall().parsedRate = rate;
        return std::make_unique<TestConfig>();
    });
    return true;
}();
} // namespace

TestArchitectureCall& lastTestArchitectureCall()
{
    thread_local TestArchitectureCall call;
    return call;
}

nlohmann::json testModelDocument (const std::string& version)
{
    return { { "version", version }, { "architecture", testArchitecture }, { "config", { { "k", 1 } } }, { "weights", { 1.5, -2, 3 } } };
}
std::string errorOf (const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "(no error)";
}
} // namespace nam_test
