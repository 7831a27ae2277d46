#include "NamLoaderTestSupport.h"

#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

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

const bool testArchitectureRegistered = [] {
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
    // One record per thread, kept until the process ends rather than in thread_local storage:
    // MinGW's runtime can free a thread's storage before the destructors of what it holds run.
    static std::mutex lock;
    static std::map<std::thread::id, TestArchitectureCall> calls;
    const std::lock_guard<std::mutex> guard (lock);
    return calls[std::this_thread::get_id()];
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
