#include "ClapTestModules.h"
#include "support/RunCommand.h"
#include <gtest/gtest.h>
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
        ASSERT_TRUE (velmora->entry->init (VELMORA_CLAP_PATH));
#ifdef VELMORA_CLAP_PROBE_PATH
        probe = std::make_unique<ClapLibrary> (VELMORA_CLAP_PROBE_PATH);
        ASSERT_TRUE (probe->entry->init (VELMORA_CLAP_PROBE_PATH));
#endif
    }
    void TearDown() override
    {
        if (probe != nullptr)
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
#ifndef VELMORA_VST3_HOST
    // Builds without the VST3 module leave the cases that call this out.
    (void) arguments;
    output = "this build has no VST3 module or host";
    return false;
#else
    const auto run = runCommand (VELMORA_VST3_HOST, std::string ("info '") + VELMORA_VST3_PATH + "' " + arguments);
    output = run.output;
    return run.status == 0;
#endif
}
} // namespace velmora::test

#ifdef __linux__
// The address sanitizer reads these before the environment's options. Its guess at the size of a
// loaded module's thread-local block, from the 16 bytes before the block, can take the allocator's
// own header for one, and the leak check at exit then dies scanning an unmapped range. No pointer in
// the blocks of the modules loaded here is the only one to its memory, so they need no scan.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new velmora::test::ClapModules());
    return RUN_ALL_TESTS();
}
