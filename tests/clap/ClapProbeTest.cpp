// The wrapper's own mechanics, on a probe processor whose output shows what it saw.
#include "ClapTestModules.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace velmora::test;

namespace
{
// Reads the id of the parameter at `index` through the params extension; if get_info fails, the
// failure is recorded and the zeroed info's id is returned.
clap_id idOf (const PluginInstance& instance, uint32_t index)
{
    const auto* params = instance.extension<clap_plugin_params_t> (CLAP_EXT_PARAMS);
    clap_param_info_t info {};
    EXPECT_TRUE (params->get_info (instance.plugin, index, &info));
    return info.id;
}

// Each test gets a fresh host and probe instance. Member order matters: level and latencyStep are
// read from instance, which is declared before them and so is constructed first.
struct Probe : ::testing::Test
{
    TestHost host;
    PluginInstance instance { probeLibrary(), host };
    clap_id level = idOf (instance, 0);
    clap_id latencyStep = idOf (instance, 1);
};
} // namespace

TEST_F (Probe, EventsTakeEffectAtTheirSampleOffsets)
{
    // The block size is 256, and every pass below sends exactly 256 frames.
    ASSERT_TRUE (instance.activate (48000.0, 1, 256));
    struct Case
    {
        const char* name;
        std::vector<std::pair<uint32_t, double>> events; // time, level
    };
    const Case cases[] = {
        { "none", {} },
        { "at start", { { 0, 0.5 } } },
        { "middle", { { 100, 0.25 } } },
        { "several", { { 1, 0.1 }, { 2, 0.2 }, { 255, 0.9 } } },
        { "same time", { { 64, 0.3 }, { 64, 0.7 } } },
        { "past the end", { { 10, 0.4 }, { 300, 0.8 } } },
    };
    // The level carries over across cases and passes, because the probe keeps the last value it
    // got. A pass without events must still show the earlier level; after "at start", for
    // instance, the second pass also begins at 0.5.
    double current = 0.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case runs twice: once with the outputs sharing the input buffers, and once with
        // separate buffers.
        for (bool inPlace : { true, false })
        {
            const double startLevel = current;
            AudioBlock block (2, 256, inPlace);
            for (uint32_t i = 0; i < 256; ++i)
            {
                // Small, distinct ramps per channel, so that a sample that is shifted or swapped
                // between channels shows up.
                block.input[0][i] = 0.001f * static_cast<float> (i % 17);
                block.input[1][i] = -0.002f * static_cast<float> (i % 13);
            }
            // A copy is taken before processing, because an in-place pass overwrites block.input.
            const auto input = block.input;
            EventQueues events;
            for (const auto& [time, value] : c.events)
                events.addValue (level, value, time);
            block.process.in_events = &events.in;
            block.process.out_events = &events.out;
            ASSERT_EQ (instance.plugin->process (instance.plugin, &block.process), CLAP_PROCESS_CONTINUE);

            // The expected level steps to each event's value at exactly its sample. When two
            // events share a time, the later one in the list wins, so "same time" expects 0.7 from
            // sample 64. An event at 300 is past the block, so "past the end" shows 0.4 from
            // sample 10 to the end.
            double expected = startLevel;
            for (uint32_t i = 0; i < 256; ++i)
            {
                for (const auto& [time, value] : c.events)
                    if (time == i)
                        expected = value;
                // Channel 0 is the input plus 1000 times the level, so a level of 0.25 adds 250.
                // Channel 1 is the input doubled and is untouched by events.
                ASSERT_NEAR (block.out (0)[i] - input[0][i], 1000.0 * expected, 1e-3) << "sample " << i;
                ASSERT_FLOAT_EQ (block.out (1)[i], 2.0f * input[1][i]) << "sample " << i;
            }
            // The reported value is the last event's, even one past the block: "past the end"
            // expects 0.8 here, though no sample showed it.
            for (const auto& [time, value] : c.events)
                current = value;
            double reported = -1;
            instance.extension<clap_plugin_params_t> (CLAP_EXT_PARAMS)->get_value (instance.plugin, level, &reported);
            EXPECT_NEAR (reported, current, 1e-6);
        }
    }
}

TEST_F (Probe, CrossedAndMissingBuffersReadTheInputFirst)
{
    ASSERT_TRUE (instance.activate (48000.0, 1, 64));
    // The host hands the outputs over crossed: out L is in R's memory and out R is in L's.
    std::vector<float> a (64), b (64);
    for (uint32_t i = 0; i < 64; ++i)
    {
        a[i] = 0.01f * static_cast<float> (i);
        b[i] = -0.5f + 0.001f * static_cast<float> (i);
    }
    // Copies are kept because processing overwrites a and b.
    const auto inL = a, inR = b;
    float* inputs[] = { a.data(), b.data() };
    float* outputs[] = { b.data(), a.data() };
    AudioBlock block (2, 64, false);
    block.inBuffer.data32 = inputs;
    block.outBuffer.data32 = outputs;
    ASSERT_EQ (instance.plugin->process (instance.plugin, &block.process), CLAP_PROCESS_CONTINUE);
    // Output L (in b) must carry input L, and output R (in a) twice input R. Both hold only if the
    // inputs are read before either output is written.
    for (uint32_t i = 0; i < 64; ++i)
    {
        ASSERT_FLOAT_EQ (b[i], inL[i]);
        ASSERT_FLOAT_EQ (a[i], 2.0f * inR[i]);
    }

    // A host that gives no input port: the processor sees silence.
    AudioBlock noInput (2, 64, false);
    // Filling with 9 shows that the output is actually written as silence, not left as it was.
    noInput.output[0].assign (64, 9.0f);
    noInput.process.audio_inputs_count = 0;
    ASSERT_EQ (instance.plugin->process (instance.plugin, &noInput.process), CLAP_PROCESS_CONTINUE);
    for (uint32_t i = 0; i < 64; ++i)
        ASSERT_EQ (noInput.out (0)[i], 0.0f);
}

TEST_F (Probe, LatencyIsReportedAtActivationAndAChangeWhileActiveAsksForARestart)
{
    const auto* latency = instance.extension<clap_plugin_latency_t> (CLAP_EXT_LATENCY);
    ASSERT_TRUE (instance.activate (48000.0, 1, 64));
    // The probe reports 48 at 48000 Hz. Reactivating at the same rate announces nothing; at 96000
    // Hz it reports 96, with one announcement.
    EXPECT_EQ (latency->get (instance.plugin), 48u);
    EXPECT_EQ (host.latencyChanges.load(), 0) << "the host reads the first figure after activating; it changed nothing";
    instance.deactivate();

    ASSERT_TRUE (instance.activate (48000.0, 1, 64));
    EXPECT_EQ (host.latencyChanges.load(), 0) << "unchanged latency is not announced";
    instance.deactivate();

    ASSERT_TRUE (instance.activate (96000.0, 1, 64));
    EXPECT_EQ (latency->get (instance.plugin), 96u);
    EXPECT_EQ (host.latencyChanges.load(), 1);
    EXPECT_EQ (host.restartRequests.load(), 0);

    AudioBlock block (2, 64, true);
    EventQueues events;
    // Changing latencyStep while active does not change the latency at once. The probe asks the
    // host for a restart, and get still returns 96.
    events.addValue (latencyStep, 1.0, 0);
    block.process.in_events = &events.in;
    ASSERT_EQ (instance.plugin->process (instance.plugin, &block.process), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ (host.restartRequests.load(), 1);
    EXPECT_EQ (latency->get (instance.plugin), 96u) << "the host learns the new value at its restart";
}

TEST_F (Probe, EditorEditsReachTheHostAsGestureAndValueEvents)
{
    const auto* render = instance.extension<clap_plugin_render_t> (CLAP_EXT_RENDER);
    ASSERT_TRUE (render->set (instance.plugin, CLAP_RENDER_OFFLINE));
    // Switching the render mode makes an edit, and the host is asked to flush it.
    EXPECT_GT (host.flushRequests.load(), 0);

    // A host queue that takes one event at a time keeps the rest for later.
    EventQueues events;
    // With a capacity of 1, each flush pushes a single event and the rest stay queued. The
    // capacity is reset before every further flush, since each push uses it up. Four flushes drain
    // the whole edit of level to 0.25.
    events.outCapacity = 1;
    const auto* params = instance.extension<clap_plugin_params_t> (CLAP_EXT_PARAMS);
    params->flush (instance.plugin, &events.in, &events.out);
    ASSERT_EQ (events.outEvents.size(), 1u);
    for (int i = 0; i < 3; ++i)
    {
        events.outCapacity = 1;
        params->flush (instance.plugin, &events.in, &events.out);
    }
    EXPECT_EQ (events.outSummary(), EventQueues::oneEdit (level, 0.25));
}

TEST (ProbeRunLoop, JuceMessagesRunFromTheHostsDescriptorsOrTimers)
{
    // One run offers only descriptors and the other only timers; the plugin registers only with
    // what the host offers.
    for (const auto& [fds, timers] : { std::pair { true, false }, std::pair { false, true } })
    {
        SCOPED_TRACE (fds ? "descriptors" : "timers");
        TestHost host;
        host.offerFds = fds;
        host.offerTimers = timers;
        PluginInstance instance (probeLibrary(), host);
        EXPECT_EQ (host.fds.empty(), ! fds);
        EXPECT_EQ (host.timers.empty(), ! timers);

        const auto* render = instance.extension<clap_plugin_render_t> (CLAP_EXT_RENDER);
        ASSERT_TRUE (render->set (instance.plugin, CLAP_RENDER_REALTIME));
        // In realtime mode the edit is not announced at once. It waits until pumping runs the
        // message loop through the offered descriptors or timers.
        EXPECT_EQ (host.flushRequests.load(), 0) << "the edit waits for the message loop";
        EXPECT_TRUE (host.pumpUntil (instance.plugin, [&] { return host.flushRequests.load() > 0; }));

        EventQueues events;
        instance.extension<clap_plugin_params_t> (CLAP_EXT_PARAMS)->flush (instance.plugin, &events.in, &events.out);
        // Here capacity is not limited, so the whole edit arrives as three events in one flush.
        EXPECT_EQ (events.outEvents.size(), 3u);
    }
}

TEST (ProbeModule, LastDeinitShutsDownAndANewInitStartsAgain)
{
    auto& library = probeLibrary();
    {
        TestHost host;
        PluginInstance instance (library, host);
        ASSERT_TRUE (instance.activate (48000.0, 1, 64));
    }
    // After this deinit, create_plugin returns null until init runs again.
    library.entry->deinit();
    TestHost host;
    const auto* factory = library.factory();
    EXPECT_EQ (factory->create_plugin (factory, &host.host, "com.tarnwick.velmora"), nullptr) << "not initialised";

    ASSERT_TRUE (library.entry->init (VELMORA_CLAP_PROBE_PATH));
    PluginInstance instance (library, host);
    // After a fresh init, the new host is offered descriptors again. The realtime edit reaching
    // the host below shows that the message loop runs as before.
    EXPECT_FALSE (host.fds.empty()) << "JUCE's message queue is back";
    ASSERT_TRUE (instance.activate (44100.0, 1, 64));
    AudioBlock block (2, 64, true);
    EXPECT_EQ (instance.plugin->process (instance.plugin, &block.process), CLAP_PROCESS_CONTINUE);
    const auto* render = instance.extension<clap_plugin_render_t> (CLAP_EXT_RENDER);
    ASSERT_TRUE (render->set (instance.plugin, CLAP_RENDER_REALTIME));
    EXPECT_TRUE (host.pumpUntil (instance.plugin, [&] { return host.flushRequests.load() > 0; }));
}
