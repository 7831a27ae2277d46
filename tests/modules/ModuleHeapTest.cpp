// Heap calls made by the built modules on the audio thread, seen from a host: the VST3 module
// through JUCE's VST3 hosting, the CLAP module through the tests' CLAP host. Only calls with the
// module on their stack count, so the hosts' own work around each call does not.

#include "HeapCallCounter.h"
#include "clap/ClapTestHost.h"
#include "velmora_host/HostedPlugin.h"

#include <gtest/gtest.h>
#include <cmath>
#include <random>
#include <thread>

namespace
{
using velmora::test::HeapCallScope;
namespace heap = velmora::test::heap;

// The rate and the largest block handed to both hosts when they prepare or activate the module;
// maxBlock also sizes every buffer here, so no block the module gets is ever longer than what it
// was prepared for.
constexpr double sampleRate = 48000.0;
constexpr int maxBlock = 512;
// Blocks run before counting starts; the counts are reset after them, so whatever the module does
// on its first calls is left out and only its steady running is judged.
constexpr int warmUpBlocks = 64;
// Six seconds at 48 kHz. The counted loop stops once at least this many samples have gone through,
// so its last block may carry the total a little past it.
constexpr int countedSamples = 6 * 48000;

// The modules as the counter finds them among the loaded ones.
#if defined(_WIN32)
constexpr const char* vst3ModuleName = "Velmora.vst3";
constexpr const char* clapModuleName = "Velmora.clap";
#else
constexpr const char* vst3ModuleName = "/Velmora.so";
constexpr const char* clapModuleName = "/Velmora.clap";
#endif

// The block sizes a host may send: mostly full blocks, some short ones, a few single samples.
int nextBlockSize (std::mt19937& random)
{
    // Draws 0 to 9 evenly: 0 to 5 (six in ten) give a full block, 6 to 8 (three in ten) a size
    // from 2 to maxBlock, and 9 (one in ten) a single sample.
    const auto pick = std::uniform_int_distribution<int> (0, 9) (random);
    if (pick < 6)
        return maxBlock;
    if (pick < 9)
        return std::uniform_int_distribution<int> (2, maxBlock) (random);
    return 1;
}

// Fills the first numSamples of each channel with noise in [-0.5, 0.5); the caller's engine keeps
// the sequence the same for the same seed.
void fillNoise (std::mt19937& random, float* const* channels, int numChannels, int numSamples)
{
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            channels[c][i] = noise (random);
}

// Runs one process call, inside a counting scope when asked.
template <typename Call>
void runCounted (bool counted, Call&& call)
{
    // An uncounted call returns straight away and no counting scope is ever built for it.
    if (! counted)
        return call();
    // The scope is made just before the call and ends with this function, so counting covers the
    // call and nothing the caller does around it.
    HeapCallScope scope;
    call();
}

// Carries the counts and the stack of the first heap call out of the audio thread, to be checked
// on the test thread after the join.
struct Result
{
    heap::Counts counts;
    std::string stack;
};

Result takeResult()
{
    // Taken on the audio thread right after the counted loop, before anything else can move the
    // counters.
    return { heap::counts(), heap::firstOffendingStack() };
}

// --- VST3 ---------------------------------------------------------------------------------

class Vst3Module : public ::testing::Test
{
protected:
    // The order matters: the plug-in is loaded, set to two channels and prepared before the module
    // is watched and the counts reset, so none of that setting up reaches the counts.
    void SetUp() override
    {
        plugin = std::make_unique<velmora::host::HostedPlugin> (juce::File (VELMORA_VST3_PATH), sampleRate, maxBlock);
        ASSERT_TRUE (plugin->getError().isEmpty()) << plugin->getError();
        ASSERT_TRUE (plugin->setChannels (2));
        plugin->prepare();
        ASSERT_TRUE (heap::watchModule (vst3ModuleName)) << "module not found among the loaded objects";
        heap::resetCounts();
    }
    // Watching stops before the plug-in is released and destroyed.
    void TearDown() override
    {
        heap::unwatchModule();
        plugin->release();
        plugin.reset();
    }

    std::unique_ptr<velmora::host::HostedPlugin> plugin;
};

// Checks the counter itself: saving the state is expected to allocate inside the module, so a zero
// here would mean the counter sees nothing and the zero checks of the other test would prove
// nothing.
TEST_F (Vst3Module, CounterSeesTheModulesOwnAllocations)
{
    juce::MemoryBlock state;
    {
        HeapCallScope scope;
        plugin->getInstance().getStateInformation (state);
    }
    EXPECT_GT (heap::counts().allocations, 0u) << "saving the state allocates inside the module";
}

TEST_F (Vst3Module, NoHeapCallOnTheAudioThreadWithAutomationBypassAndVaryingBlocks)
{
    auto& instance = plugin->getInstance();
    auto& parameters = instance.getParameters();
    // The bypass parameter has a schedule of its own below, so the round of automation skips it.
    auto* bypass = instance.getBypassParameter();
    ASSERT_NE (bypass, nullptr);

    Result result;
    // The blocks run on a thread of their own, as a host's audio thread would; seed 7 makes the
    // block sizes, the noise and the parameter values the same on every run.
    std::thread audio ([&] {
        std::mt19937 random (7);
        // One two-channel buffer of maxBlock samples, made before any counting; each block is a
        // view onto its first size samples, so no block needs storage of its own.
        juce::AudioBuffer<float> buffer (2, maxBlock);
        juce::MidiBuffer midi;
        midi.ensureSize (256);
        auto runBlock = [&] (int blockIndex, bool counted) {
            const auto size = nextBlockSize (random);
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, size);
            fillNoise (random, block.getArrayOfWritePointers(), 2, size);
            // Every third block moves one parameter, chosen by the block index in turn: block 6,
            // say, sets parameters[6 % size] to a random value.
            if (blockIndex % 3 == 0)
            {
                auto* parameter = parameters[blockIndex % parameters.size()];
                if (parameter != bypass)
                    parameter->setValue (std::uniform_real_distribution<float> (0.0f, 1.0f) (random));
            }
            // Bypass flips on blocks 50, 147, 244 and so on, once every 97 blocks, switching
            // between on and off.
            if (blockIndex % 97 == 50)
                bypass->setValue (bypass->getValue() < 0.5f ? 1.0f : 0.0f);
            // Only processBlock runs inside the scope; the noise, the parameter changes and
            // clearing the MIDI buffer stay outside it.
            runCounted (counted, [&] { instance.processBlock (block, midi); });
            midi.clear();
            return size;
        };

        int blockIndex = 0;
        // The counted loop goes on from index 64, so the automation and bypass schedules carry on
        // where warm-up left off.
        for (; blockIndex < warmUpBlocks; ++blockIndex)
            runBlock (blockIndex, false);
        heap::resetCounts();
        // Ends by samples rather than by blocks: each run adds the size of the block it sent.
        for (int done = 0; done < countedSamples; ++blockIndex)
            done += runBlock (blockIndex, true);
        result = takeResult();
    });
    // The result is read only after the join, so it is never read while the audio thread is still
    // writing it.
    audio.join();

    EXPECT_EQ (result.counts.allocations, 0u) << "first one from:\n"
                                              << result.stack;
    EXPECT_EQ (result.counts.frees, 0u) << "first one from:\n"
                                        << result.stack;
}

// --- CLAP ---------------------------------------------------------------------------------

// An output queue that takes events without storing them, so the host side never allocates
// inside the plug-in's call.
struct DroppingOutputEvents
{
    // try_push answers true to every event without reading or keeping it; ctx points at this
    // object, though the callback never uses it.
    DroppingOutputEvents()
    {
        events.ctx = this;
        events.try_push = [] (const clap_output_events_t*, const clap_event_header_t*) { return true; };
    }
    clap_output_events_t events {};
};

class ClapModule : public ::testing::Test
{
protected:
    // The library is loaded and its entry initialised once for the whole suite; when init fails
    // the library is dropped, and each test's SetUp then fails with a message.
    static void SetUpTestSuite()
    {
        library = std::make_unique<velmora::test::ClapLibrary> (VELMORA_CLAP_PATH);
        if (! library->entry->init (VELMORA_CLAP_PATH))
            library.reset();
    }
    // deinit runs only when init had succeeded, since a failed init already dropped the library.
    static void TearDownTestSuite()
    {
        if (library != nullptr)
            library->entry->deinit();
        library.reset();
    }

    void SetUp() override
    {
        ASSERT_NE (library, nullptr) << "clap_entry init failed";
        instance = std::make_unique<velmora::test::PluginInstance> (*library, host);
        // The block sizes the tests send run from 1 to maxBlock, within the 1 and maxBlock passed
        // here.
        ASSERT_TRUE (instance->activate (sampleRate, 1, maxBlock));
        // Watched only after activation, so loading and activating are left out of the counts, as
        // in the VST3 test.
        ASSERT_TRUE (heap::watchModule (clapModuleName));
        heap::resetCounts();
    }
    void TearDown() override
    {
        heap::unwatchModule();
        instance.reset();
    }

    // Collects the ids of the parameters whose get_info succeeds; an index whose get_info fails is
    // skipped.
    std::vector<clap_id> parameterIds() const
    {
        const auto* params = instance->extension<clap_plugin_params_t> (CLAP_EXT_PARAMS);
        std::vector<clap_id> ids;
        for (uint32_t i = 0; i < params->count (instance->plugin); ++i)
        {
            clap_param_info_t info {};
            if (params->get_info (instance->plugin, i, &info))
                ids.push_back (info.id);
        }
        return ids;
    }

    static inline std::unique_ptr<velmora::test::ClapLibrary> library;
    // host is declared before instance, so the instance is destroyed first whenever it is still
    // left.
    velmora::test::TestHost host;
    std::unique_ptr<velmora::test::PluginInstance> instance;
};

// The same self-check of the counter as for the VST3 module, here through the CLAP state
// extension.
TEST_F (ClapModule, CounterSeesTheModulesOwnAllocations)
{
    const auto* state = instance->extension<clap_plugin_state_t> (CLAP_EXT_STATE);
    ASSERT_NE (state, nullptr);
    velmora::test::MemoryOutStream out;
    {
        HeapCallScope scope;
        ASSERT_TRUE (state->save (instance->plugin, &out.stream));
    }
    EXPECT_GT (heap::counts().allocations, 0u);
}

TEST_F (ClapModule, NoHeapCallOnTheAudioThreadWithAutomationAndVaryingBlocks)
{
    const auto ids = parameterIds();
    ASSERT_FALSE (ids.empty());

    Result result;
    std::thread audio ([&] {
        const auto* plugin = instance->plugin;
        // start_processing and stop_processing are called on this thread, the same one that calls
        // process.
        ASSERT_TRUE (plugin->start_processing (plugin));
        std::mt19937 random (11);
        velmora::test::AudioBlock inPlace (2, maxBlock, true), outOfPlace (2, maxBlock, false);
        velmora::test::EventQueues events;
        // Room for the three events a block adds, reserved before the loop.
        events.inEvents.reserve (8);
        DroppingOutputEvents output;

        auto runBlock = [&] (int blockIndex, bool counted) {
            // Even blocks use the in-place buffers and odd ones the out-of-place buffers, so both
            // ways of passing buffers are counted.
            auto& block = blockIndex % 2 == 0 ? inPlace : outOfPlace;
            const auto size = nextBlockSize (random);
            block.process.frames_count = static_cast<uint32_t> (size);
            fillNoise (random, block.inputPointers.data(), 2, size);
            events.inEvents.clear();
            // Every third block sends three value events for ids in turn from blockIndex, at
            // frames 0, size/3 and 2*size/3; a block of 512 gives 0, 170 and 341, and a single
            // sample puts all three at frame 0.
            if (blockIndex % 3 == 0)
                for (int k = 0; k < 3; ++k)
                    events.addValue (ids[static_cast<std::size_t> (blockIndex + k) % ids.size()],
                                     std::uniform_real_distribution<double> (0.0, 1.0) (random),
                                     static_cast<uint32_t> (k * size / 3));
            // Set again on every block, because either of the two blocks may be the one sent.
            block.process.in_events = &events.in;
            block.process.out_events = &output.events;
            runCounted (counted, [&] { plugin->process (plugin, &block.process); });
            return size;
        };

        int blockIndex = 0;
        for (; blockIndex < warmUpBlocks; ++blockIndex)
            runBlock (blockIndex, false);
        heap::resetCounts();
        for (int done = 0; done < countedSamples; ++blockIndex)
            done += runBlock (blockIndex, true);
        result = takeResult();
        // Stopped only after the result is taken, so stopping is left out of the counts.
        plugin->stop_processing (plugin);
    });
    audio.join();

    EXPECT_EQ (result.counts.allocations, 0u) << "first one from:\n"
                                              << result.stack;
    EXPECT_EQ (result.counts.frees, 0u) << "first one from:\n"
                                        << result.stack;
}
} // namespace
