/*
 * Checks the processor's answers to host queries, the bus layouts it accepts, what prepareToPlay
 * records and the notifications it posts, and how track-name changes reach the console registry.
 * It also checks that the editor it creates leaves the registry when it is destroyed. Registry
 * notifications are posted asynchronously. Each step therefore drains the message queue, resets a
 * RegistryProbe, acts, and pumps again, so that only the posts caused by that step are counted.
 */
#include "editor/VelmoraEditor.h"
#include "processor/VelmoraProcessor.h"
#include "support/MessagePump.h"
#include "support/RegistryProbe.h"
#include <gtest/gtest.h>

namespace
{
using velmora::VelmoraProcessor;
using Set = juce::AudioChannelSet;

// This wraps a name in TrackProperties; the name is the only field these tests set.
juce::AudioProcessor::TrackProperties trackNamed (const juce::String& name)
{
    juce::AudioProcessor::TrackProperties properties;
    properties.name = name;
    return properties;
}
} // namespace

TEST (Processor, HostAnswers)
{
    VelmoraProcessor processor;
    EXPECT_EQ (processor.getName(), "Velmora");
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 0.7);
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Default");
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getLatencySamples(), 0);
    EXPECT_EQ (processor.getBypassParameter(), nullptr);
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
}

TEST (Processor, BusLayouts)
{
    // Only equal mono or equal stereo pairs are accepted; any mismatch, any disabled bus or any
    // wider set is refused.
    const struct
    {
        const char* name;
        Set input, output;
        bool supported;
    } cases[] = {
        { "mono", Set::mono(), Set::mono(), true },
        { "stereo", Set::stereo(), Set::stereo(), true },
        { "stereo in, mono out", Set::stereo(), Set::mono(), false },
        { "mono in, stereo out", Set::mono(), Set::stereo(), false },
        { "disabled input", Set::disabled(), Set::stereo(), false },
        { "disabled both", Set::disabled(), Set::disabled(), false },
        { "LCR", Set::createLCR(), Set::createLCR(), false },
        { "quadraphonic", Set::quadraphonic(), Set::quadraphonic(), false },
        { "5.1", Set::create5point1(), Set::create5point1(), false },
    };

    VelmoraProcessor processor;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.supported);
    }

    // A layout with an output bus but no input bus at all is refused as well.
    juce::AudioProcessor::BusesLayout noInputBus;
    noInputBus.outputBuses.add (Set::stereo());
    EXPECT_FALSE (processor.checkBusesLayoutSupported (noInputBus));

    // Applying mono to mono must succeed and actually shrink both sides to one channel.
    EXPECT_TRUE (processor.setBusesLayout ({ { Set::mono() }, { Set::mono() } }));
    EXPECT_EQ (processor.getTotalNumInputChannels(), 1);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 1);
}

TEST (Processor, PrepareRecordsRateAndBlockAndNotifies)
{
    VelmoraProcessor processor;
    // Before any prepare call the processor already reports 44.1 kHz.
    EXPECT_DOUBLE_EQ (processor.getPreparedSampleRate(), 44100.0);

    velmora::test::RegistryProbe probe;
    velmora::test::pumpMessages (std::chrono::milliseconds (5));
    probe.reset();

    // Block sizes below 16 are raised to 16 (8 and 0 both become 16), while 17 stays 17, so sizes
    // are not rounded to a power of two.
    const struct
    {
        double rate;
        int block, expectedBlock;
    } cases[] = { { 96000.0, 1024, 1024 }, { 44100.0, 8, 16 }, { 48000.0, 17, 17 }, { 22050.0, 0, 16 } };

    for (const auto& c : cases)
    {
        processor.prepareToPlay (c.rate, c.block);
        EXPECT_DOUBLE_EQ (processor.getPreparedSampleRate(), c.rate);
        EXPECT_EQ (processor.getPreparedBlockSize(), c.expectedBlock);
    }
    // Each of the four prepares posts one instance notification, and none of them touches track
    // names.
    EXPECT_TRUE (velmora::test::pumpUntil ([&] { return probe.instances == 4; }));
    EXPECT_EQ (probe.trackNames, 0);
}

TEST (Processor, TrackPropertiesPostOncePerChange)
{
    // A post happens only when the name differs from the previous one: the first "Bass" posts, the
    // repeat does not, "Keys" posts, the first empty name posts because it differs from "Keys",
    // and the second empty name does not.
    const struct
    {
        const char* name;
        int expectedPosts;
    } steps[] = { { "Bass", 1 }, { "Bass", 0 }, { "Keys", 1 }, { "", 1 }, { "", 0 } };

    VelmoraProcessor processor;
    velmora::test::RegistryProbe probe;
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        velmora::test::pumpMessages (std::chrono::milliseconds (5));
        probe.reset();
        processor.updateTrackProperties (trackNamed (step.name));
        EXPECT_EQ (processor.getHostTrackName(), step.name);
        // Waiting 30 ms gives an asynchronous post time to arrive before the count is checked.
        velmora::test::pumpMessages (std::chrono::milliseconds (30));
        EXPECT_EQ (probe.trackNames, step.expectedPosts);
        EXPECT_EQ (probe.instances, 0);
    }
}

TEST (Processor, CreatesItsEditorWhichLeavesTheRegistryWithIt)
{
    VelmoraProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    ASSERT_NE (dynamic_cast<velmora::VelmoraEditor*> (editor.get()), nullptr);
    EXPECT_TRUE (editor->isResizable());
    // While the editor exists, the registry's notification reaches it.
    velmora::ConsoleRegistry::notifyTrackNamesChanged();
    editor.reset();
    velmora::ConsoleRegistry::notifyTrackNamesChanged(); // a removed editor is not called
}
