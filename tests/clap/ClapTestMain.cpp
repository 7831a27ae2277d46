#include "ClapTestModules.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <memory>

namespace velmora::test
{
namespace
{
std::unique_ptr<ClapLibrary> velmora;
std::unique_ptr<ClapLibrary> probe;

class ClapModules : public ::testing::Environment
{
public:
    void SetUp() override
    {
        velmora = std::make_unique<ClapLibrary> (VELMORA_CLAP_PATH);
        probe = std::make_unique<ClapLibrary> (VELMORA_CLAP_PROBE_PATH);
        ASSERT_TRUE (velmora->entry->init (VELMORA_CLAP_PATH));
        ASSERT_TRUE (probe->entry->init (VELMORA_CLAP_PROBE_PATH));
    }
    void TearDown() override
    {
        probe->entry->deinit();
        velmora->entry->deinit();
        probe.reset();
        velmora.reset();
    }
};
} // namespace

ClapLibrary& velmoraLibrary() { return *velmora; }
ClapLibrary& probeLibrary() { return *probe; }

bool runVst3Info (const std::string& arguments, std::string& output)
{
    const auto command = std::string ("\"") + VELMORA_VST3_HOST + "\" info \"" + VELMORA_VST3_PATH + "\" " + arguments + " 2>/dev/null";
    output.clear();
    auto* pipe = popen (command.c_str(), "r");
    if (pipe == nullptr)
        return false;
    char line[512];
    while (fgets (line, sizeof (line), pipe) != nullptr)
        output += line;
    return pclose (pipe) == 0;
}
} // namespace velmora::test

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new velmora::test::ClapModules());
    return RUN_ALL_TESTS();
}
