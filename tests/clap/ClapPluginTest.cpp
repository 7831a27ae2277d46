/*
 * Drives one plug-in instance through the CLAP extensions a host calls: audio ports and their
 * configurations, parameter info, text conversion, flush, state save and load, tail, latency,
 * activation and processing. The ClapPlugin fixture pairs a TestHost with a PluginInstance and
 * wraps the params and state extensions. Tests name parameters by their string ids, and expectedId
 * turns each one into the CLAP id the plug-in must use. setValues applies edits through a flush,
 * save captures the state through an in-memory stream, and value and text read back through
 * params. The host's recorded calls and counters (takeCalls, flushRequests, valueRescans) show
 * what the plug-in asked of the host.
 */
#include "ClapTestModules.h"
#include "support/CapturedOutput.h"
#include "support/StateBlock.h"
#include "support/TypedGainTexts.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <atomic>
#include <unistd.h>

using namespace velmora::test;

namespace
{
// Parameter ids map to CLAP ids by FNV-1a, 31 bits: hosts store these in their projects.
clap_id expectedId (const std::string& parameterId)
{
    // 2166136261 and 16777619 are the 32-bit FNV-1a offset basis and prime; each byte is XORed in
    // first and then multiplied.
    uint32_t hash = 2166136261u;
    for (char c : parameterId)
    {
        // The cast makes bytes above 127 hash the same whether plain char is signed or not.
        hash ^= static_cast<unsigned char> (c);
        hash *= 16777619u;
    }
    // Clearing the top bit keeps every id below 2^31, so no parameter name can hash to
    // CLAP_INVALID_ID.
    return hash & 0x7fffffffu;
}

class ClapPlugin : public ::testing::Test
{
protected:
    TestHost host;
    PluginInstance instance { velmoraLibrary(), host };

    // Both accessors dereference the returned extension directly; tests that check whether an
    // extension exists call instance.extension themselves, as the port tests do.
    const clap_plugin_params_t& params() const { return *instance.extension<clap_plugin_params_t> (CLAP_EXT_PARAMS); }
    const clap_plugin_state_t& state() const { return *instance.extension<clap_plugin_state_t> (CLAP_EXT_STATE); }

    double value (const std::string& id) const
    {
        // Starts as NaN so that a get_value that fails without writing also shows up in the
        // returned number.
        double result = NAN;
        EXPECT_TRUE (params().get_value (instance.plugin, expectedId (id), &result)) << id;
        return result;
    }

    std::string text (const std::string& id, double plain) const
    {
        // Zero-filled so the returned string is terminated inside the buffer even if value_to_text
        // writes nothing.
        char buffer[CLAP_NAME_SIZE] {};
        EXPECT_TRUE (params().value_to_text (instance.plugin, expectedId (id), plain, buffer, sizeof (buffer)));
        return buffer;
    }

    void setValues (const std::map<std::string, double>& values)
    {
        // All values go through one flush with a fresh queue pair, and any output events are
        // dropped with it.
        EventQueues events;
        for (const auto& [id, plain] : values)
            events.addValue (expectedId (id), plain);
        params().flush (instance.plugin, &events.in, &events.out);
    }

    std::vector<uint8_t> save()
    {
        MemoryOutStream out;
        // A failed save is recorded by the expectation but does not stop the test; whatever bytes
        // were written are still returned.
        EXPECT_TRUE (state().save (instance.plugin, &out.stream));
        return out.bytes;
    }
};

std::vector<uint8_t> bytesOf (const std::string& text)
{
    // Copies the characters without a terminator; used to build blocks that are not valid states.
    return { text.begin(), text.end() };
}
} // namespace

TEST_F (ClapPlugin, AudioPortsAreOneMainStereoPairByDefault)
{
    const auto* ports = instance.extension<clap_plugin_audio_ports_t> (CLAP_EXT_AUDIO_PORTS);
    ASSERT_NE (ports, nullptr);
    // Input and output must look alike: one main stereo port, no 64-bit flag, in_place_pair 0 and
    // their own name.
    for (bool isInput : { true, false })
    {
        ASSERT_EQ (ports->count (instance.plugin, isInput), 1u);
        clap_audio_port_info_t info {};
        ASSERT_TRUE (ports->get (instance.plugin, 0, isInput, &info));
        EXPECT_EQ (info.channel_count, 2u);
        EXPECT_STREQ (info.port_type, CLAP_PORT_STEREO);
        EXPECT_EQ (info.flags & CLAP_AUDIO_PORT_IS_MAIN, static_cast<uint32_t> (CLAP_AUDIO_PORT_IS_MAIN));
        EXPECT_EQ (info.flags & CLAP_AUDIO_PORT_SUPPORTS_64BITS, 0u);
        EXPECT_EQ (info.in_place_pair, 0u);
        EXPECT_STREQ (info.name, isInput ? "Input" : "Output");
        // Index 1 is past the single port on each side.
        EXPECT_FALSE (ports->get (instance.plugin, 1, isInput, &info));
    }
}

TEST_F (ClapPlugin, MonoThroughAPortConfiguration)
{
    const auto* configs = instance.extension<clap_plugin_audio_ports_config_t> (CLAP_EXT_AUDIO_PORTS_CONFIG);
    const auto* ports = instance.extension<clap_plugin_audio_ports_t> (CLAP_EXT_AUDIO_PORTS);
    ASSERT_NE (configs, nullptr);
    ASSERT_EQ (configs->count (instance.plugin), 2u);
    std::map<uint32_t, clap_id> idByChannels;
    // Config ids are filed by channel count rather than by position, so the test does not depend
    // on the order the configs are listed in.
    for (uint32_t i = 0; i < 2; ++i)
    {
        clap_audio_ports_config_t config {};
        ASSERT_TRUE (configs->get (instance.plugin, i, &config));
        EXPECT_TRUE (config.has_main_input && config.has_main_output);
        EXPECT_EQ (config.main_input_channel_count, config.main_output_channel_count);
        EXPECT_STREQ (config.main_output_port_type, config.main_output_channel_count == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO);
        idByChannels[config.main_output_channel_count] = config.id;
    }
    ASSERT_EQ (idByChannels.count (1), 1u);
    // An id outside the listed configs must be refused.
    EXPECT_FALSE (configs->select (instance.plugin, 99));

    // After the mono config is selected, the output port reports one mono channel even before
    // activation.
    ASSERT_TRUE (configs->select (instance.plugin, idByChannels[1]));
    clap_audio_port_info_t info {};
    ASSERT_TRUE (ports->get (instance.plugin, 0, false, &info));
    EXPECT_EQ (info.channel_count, 1u);
    EXPECT_STREQ (info.port_type, CLAP_PORT_MONO);

    ASSERT_TRUE (instance.activate (48000.0, 1, 512));
    // Selection is refused while active; after the deactivate below, selecting stereo works again
    // and the input port is back to two channels.
    EXPECT_FALSE (configs->select (instance.plugin, idByChannels[2])) << "no layout change while active";
    AudioBlock block (1, 512, false);
    for (uint32_t i = 0; i < 512; ++i)
        block.input[0][i] = 0.25f * std::sin (0.05f * static_cast<float> (i));
    EXPECT_EQ (instance.plugin->process (instance.plugin, &block.process), CLAP_PROCESS_CONTINUE);
    for (uint32_t i = 0; i < 512; ++i)
        ASSERT_TRUE (std::isfinite (block.out (0)[i]));
    instance.deactivate();

    ASSERT_TRUE (configs->select (instance.plugin, idByChannels[2]));
    ASSERT_TRUE (ports->get (instance.plugin, 0, true, &info));
    EXPECT_EQ (info.channel_count, 2u);
}

TEST_F (ClapPlugin, ParametersMatchTheLayout)
{
    struct Expected
    {
        const char* id;
        const char* name;
        double min, max, defaultValue;
        bool stepped;
    };
    // Rows are in the order get_info must return them. Stepped parameters count steps from 0 (for
    // example, frequencies 0 to 6 with default 4), while the two gains are continuous from -18 to
    // 18.
    const Expected table[] = {
        { "band1Freq", "Band 1 Freq (Low)", 0, 6, 4, true },
        { "band1Gain", "Band 1 Gain (Low)", 0, 10, 5, true },
        { "band1Shelf", "Band 1 Shelf", 0, 1, 0, true },
        { "band2Freq", "Band 2 Freq (Mid)", 0, 6, 4, true },
        { "band2Gain", "Band 2 Gain (Mid)", 0, 10, 5, true },
        { "band3Freq", "Band 3 Freq (High)", 0, 6, 4, true },
        { "band3Gain", "Band 3 Gain (High)", 0, 10, 5, true },
        { "band3Shelf", "Band 3 Shelf", 0, 1, 0, true },
        { "bandpassIn", "Bandpass Filter", 0, 1, 0, true },
        { "eqIn", "EQ In", 0, 1, 1, true },
        { "band1FreqR", "Band 1 Freq R (Low)", 0, 6, 4, true },
        { "band1GainR", "Band 1 Gain R (Low)", 0, 10, 5, true },
        { "band1ShelfR", "Band 1 Shelf R", 0, 1, 0, true },
        { "band2FreqR", "Band 2 Freq R (Mid)", 0, 6, 4, true },
        { "band2GainR", "Band 2 Gain R (Mid)", 0, 10, 5, true },
        { "band3FreqR", "Band 3 Freq R (High)", 0, 6, 4, true },
        { "band3GainR", "Band 3 Gain R (High)", 0, 10, 5, true },
        { "band3ShelfR", "Band 3 Shelf R", 0, 1, 0, true },
        { "stereoMode", "Stereo Mode", 0, 2, 1, true },
        { "inputGain", "Input", -18, 18, 0, false },
        { "outputGain", "Output", -18, 18, 0, false },
    };
    ASSERT_EQ (params().count (instance.plugin), std::size (table));
    for (uint32_t i = 0; i < std::size (table); ++i)
    {
        const auto& expected = table[i];
        SCOPED_TRACE (expected.id);
        clap_param_info_t info {};
        ASSERT_TRUE (params().get_info (instance.plugin, i, &info));
        EXPECT_EQ (info.id, expectedId (expected.id));
        EXPECT_STREQ (info.name, expected.name);
        EXPECT_STREQ (info.module, "");
        EXPECT_DOUBLE_EQ (info.min_value, expected.min);
        EXPECT_DOUBLE_EQ (info.max_value, expected.max);
        EXPECT_NEAR (info.default_value, expected.defaultValue, 1e-6);
        EXPECT_EQ ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, expected.stepped);
        EXPECT_NE (info.flags & CLAP_PARAM_IS_AUTOMATABLE, 0u);
        // No parameter may be read-only, hidden or flagged as bypass, including eqIn.
        EXPECT_EQ (info.flags & (CLAP_PARAM_IS_READONLY | CLAP_PARAM_IS_HIDDEN | CLAP_PARAM_IS_BYPASS), 0u);
        // A fresh instance must also hold each default as its current value.
        EXPECT_NEAR (value (expected.id), expected.defaultValue, 1e-6);
    }
    clap_param_info_t info {};
    // An index equal to the count is out of range.
    EXPECT_FALSE (params().get_info (instance.plugin, static_cast<uint32_t> (std::size (table)), &info));
    double unused = 0;
    // Since expectedId masks the top bit, CLAP_INVALID_ID belongs to no parameter and must be
    // refused.
    EXPECT_FALSE (params().get_value (instance.plugin, CLAP_INVALID_ID, &unused));
}

TEST_F (ClapPlugin, TextsGoThroughTheParameters)
{
    // Each case must round-trip: the step's text must equal the label, and reading the label back
    // must give the same step. For example, band1Gain step 6 reads "+2 dB" and step 0 reads "-12
    // dB".
    const std::pair<const char*, std::pair<double, const char*>> cases[] = {
        { "band2Freq", { 4, "1.5 kHz" } },
        { "band3Freq", { 4, "12.5 kHz" } },
        { "band1Gain", { 5, "0 dB" } },
        { "band1Gain", { 6, "+2 dB" } },
        { "band1Gain", { 0, "-12 dB" } },
        { "stereoMode", { 2, "Mid/Side" } },
    };
    for (const auto& [id, expected] : cases)
    {
        const auto& [plain, label] = expected;
        EXPECT_EQ (text (id, plain), label) << id;
        double parsed = -1;
        ASSERT_TRUE (params().text_to_value (instance.plugin, expectedId (id), label, &parsed));
        EXPECT_DOUBLE_EQ (parsed, plain) << id;
    }
    double parsed = 0;
    // A continuous gain accepts a bare number with no unit and keeps its fraction.
    ASSERT_TRUE (params().text_to_value (instance.plugin, expectedId ("outputGain"), "-6.5", &parsed));
    EXPECT_NEAR (parsed, -6.5, 1e-5);
    EXPECT_NE (text ("outputGain", -6.5).find ("-6.5"), std::string::npos);

    // What people type reads as the step it names; text naming no step is refused, not
    // answered with the first step.
    // clang-format off
    const std::pair<const char*, std::pair<const char*, double>> typed[] = {
        { "band2Gain", { "6 dB", 8 } },     { "band2Gain", { "-6", 2 } },     { "band2Freq", { "1.5k", 4 } },
        { "band2Freq", { "1500 Hz", 4 } },  { "band1Shelf", { "ON", 1 } },    { "stereoMode", { "mid / side", 2 } },
        { "band2Gain", { "5 dB", -1 } },    { "band2Freq", { "1500 dB", -1 } }, { "stereoMode", { "bogus", -1 } },
        { "band1Shelf", { "bogus", -1 } },  { "band2Gain", { "", -1 } },
    };
    // clang-format on
    for (const auto& [id, entry] : typed)
    {
        const auto& [typedText, plain] = entry;
        double typedValue = -2;
        const bool read = params().text_to_value (instance.plugin, expectedId (id), typedText, &typedValue);
        EXPECT_EQ (read, plain >= 0) << id << " <- " << typedText;
        // The value is only checked when the text was accepted; what a refusal writes is not
        // tested.
        if (read)
        {
            EXPECT_DOUBLE_EQ (typedValue, plain) << id << " <- " << typedText;
        }
    }

    // A buffer too small gets a terminated prefix, never an overrun.
    char tiny[4] = { 'x', 'x', 'x', 'x' };
    // A size of 3 leaves room for two characters of "12.5 kHz" and the terminator; tiny[3] keeping
    // its 'x' shows that nothing was written past the given size.
    ASSERT_TRUE (params().value_to_text (instance.plugin, expectedId ("band3Freq"), 4, tiny, 3));
    EXPECT_EQ (tiny[2], '\0');
    EXPECT_EQ (tiny[3], 'x');
}

TEST_F (ClapPlugin, TypedGainsReadTheirNumberOrAreRefused)
{
    for (const auto* id : { "inputGain", "outputGain" })
        for (const auto& c : typedGainTexts)
        {
            double typedValue = NAN;
            const bool read = params().text_to_value (instance.plugin, expectedId (id), c.text, &typedValue);
            EXPECT_EQ (read, c.named) << id << " <- \"" << c.text << "\"";
            if (read && c.named)
            {
                EXPECT_NEAR (typedValue, c.decibels, 1e-4) << id << " <- \"" << c.text << "\"";
            }
        }
}

TEST_F (ClapPlugin, FlushAppliesValuesWithoutEchoingThem)
{
    EventQueues events;
    // One flush carries valid, out-of-range, NaN and invalid-id events together, so the ignored
    // ones must not stop the others from being applied.
    events.addValue (expectedId ("band1Gain"), 9);
    events.addValue (expectedId ("outputGain"), -7.3);
    events.addValue (expectedId ("eqIn"), 0);
    events.addValue (expectedId ("stereoMode"), 7);  // beyond the range: clamped
    events.addValue (expectedId ("band2Gain"), NAN); // ignored
    events.addValue (CLAP_INVALID_ID, 1);            // ignored
    params().flush (instance.plugin, &events.in, &events.out);

    EXPECT_DOUBLE_EQ (value ("band1Gain"), 9);
    EXPECT_NEAR (value ("outputGain"), -7.3, 1e-5);
    EXPECT_DOUBLE_EQ (value ("eqIn"), 0);
    // stereoMode was sent 7 and ends at its maximum of 2.
    EXPECT_DOUBLE_EQ (value ("stereoMode"), 2);
    // band2Gain stays at its default of 5 because the NaN event is dropped.
    EXPECT_DOUBLE_EQ (value ("band2Gain"), 5);
    EXPECT_TRUE (events.outEvents.empty()) << "host changes must not come back as plug-in edits";
    // Applying host values must not ask the host for a flush either.
    EXPECT_EQ (host.flushRequests.load(), 0);
}

TEST_F (ClapPlugin, StateRoundTripsByteIdenticalThroughShortReadsAndWrites)
{
    // Values away from their defaults, so the second instance shows that they actually travelled.
    setValues ({ { "band1Freq", 2 }, { "band3Gain", 10 }, { "band3ShelfR", 1 }, { "stereoMode", 0 }, { "inputGain", 4.5 } });

    MemoryOutStream shortWrites (7);
    // The save goes through a stream constructed with 7, and its bytes must equal a save through a
    // plain stream.
    ASSERT_TRUE (state().save (instance.plugin, &shortWrites.stream));
    const auto block = shortWrites.bytes;
    // Byte 4 onward holds a header field (the zero-length case below clears bytes 4 to 7), so a
    // real block needs more than 9 bytes: the magic, that field, content and a final zero.
    ASSERT_GT (block.size(), 9u);
    EXPECT_EQ (std::string (block.begin(), block.begin() + 4), "VC2!");
    EXPECT_EQ (block.back(), 0);
    EXPECT_EQ (save(), block) << "saving twice gives the same bytes";

    TestHost secondHost;
    PluginInstance second (velmoraLibrary(), secondHost);
    const auto& secondState = *second.extension<clap_plugin_state_t> (CLAP_EXT_STATE);
    MemoryInStream shortReads (block, 5);
    // The read goes through a stream constructed with 5, and the second instance must take the
    // state from it.
    ASSERT_TRUE (secondState.load (second.plugin, &shortReads.stream));
    // Any rescan waits for the host's main-thread call, which this test never runs, so both
    // counters must stay at zero.
    EXPECT_EQ (secondHost.valueRescans.load(), 0) << "no rescan from inside the load";
    EXPECT_EQ (secondHost.flushRequests.load(), 0) << "a load is not an edit to record";

    MemoryOutStream again;
    ASSERT_TRUE (secondState.save (second.plugin, &again.stream));
    EXPECT_EQ (again.bytes, block);

    const auto& secondParams = *second.extension<clap_plugin_params_t> (CLAP_EXT_PARAMS);
    // band2Freq was never edited, so its restored value must be the default of 4.
    for (const auto& [id, expected] : std::map<std::string, double> { { "band1Freq", 2 }, { "band3Gain", 10 }, { "band3ShelfR", 1 }, { "stereoMode", 0 }, { "inputGain", 4.5 }, { "band2Freq", 4 } })
    {
        double restored = NAN;
        ASSERT_TRUE (secondParams.get_value (second.plugin, expectedId (id), &restored));
        EXPECT_NEAR (restored, expected, 1e-5) << id;
    }
}

// A host caches the values it shows, and a state it loads (a preset of its own, an undo, a
// duplicated instance) may change them. The plug-in asks for a main-thread call and rescans the
// values from there, once the load is over, and only when the load changed one.
TEST_F (ClapPlugin, AStateLoadThatChangesValuesIsFollowedByOneValuesRescan)
{
    const auto defaults = save();
    setValues ({ { "band2Gain", 8 }, { "stereoMode", 0 } });
    const auto edited = save();
    const auto propertiesOnly = stateBlockOf (R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS console="1" trackName="Bass"/>)");
    // Clears the calls recorded during setup and the edits, so each case sees only what its loads
    // cause.
    host.takeCalls();

    struct Case
    {
        const char* what;
        std::vector<std::vector<uint8_t>> loads;
        bool changesValues;
    };
    // The cases run in order on one instance, each starting from the values the last one left. The
    // first changes the edited values back to the defaults. The second reloads the same values. In
    // the third, two loads change the values and then return them, yet the host gets one request
    // and one rescan. The last two leave the defaults untouched.
    const Case cases[] = {
        { "a state with other values", { defaults }, true },
        { "the state the instance has", { defaults }, false },
        { "two loads before the host's call", { edited, defaults }, true },
        { "properties but no value", { propertiesOnly }, false },
        { "a refused block", { bytesOf ("not a state") }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        for (const auto& block : c.loads)
        {
            MemoryInStream in (block);
            state().load (instance.plugin, &in.stream);
        }
        const auto asked = c.changesValues ? std::vector<std::string> { "request_callback" } : std::vector<std::string> {};
        EXPECT_EQ (host.takeCalls(), asked) << "nothing but the request from inside the load";
        // The extra on_main_thread call after the requested one must add nothing, so each request
        // leads to exactly one rescan.
        host.runMainThreadCall (instance.plugin);
        instance.plugin->on_main_thread (instance.plugin); // a host may call more often than asked
        const auto rescanned = c.changesValues ? std::vector<std::string> { "params.rescan 1" } : std::vector<std::string> {};
        EXPECT_EQ (host.takeCalls(), rescanned);
    }
    // The cases leave the defaults in place, so band2Gain is back at 5.
    EXPECT_DOUBLE_EQ (value ("band2Gain"), 5);
}

TEST_F (ClapPlugin, FailingStreamsReportFailure)
{
    MemoryOutStream failing (SIZE_MAX, 10);
    // A stream that fails partway must make save return false.
    EXPECT_FALSE (state().save (instance.plugin, &failing.stream));

    auto block = save();
    setValues ({ { "band1Gain", 1 } });
    // block was saved before band1Gain was set to 1 and holds its default of 5, so reading 1
    // afterwards shows the failed load applied nothing.
    MemoryInStream failingRead (block, 64, true);
    EXPECT_FALSE (state().load (instance.plugin, &failingRead.stream));
    EXPECT_DOUBLE_EQ (value ("band1Gain"), 1);
}

TEST_F (ClapPlugin, GarbageStateIsRefusedAndChangesNothing)
{
    // Values are moved off their defaults so that a partly applied load would show up in the
    // second save.
    setValues ({ { "band2Gain", 8 }, { "outputGain", 3 } });
    const auto before = save();

    const auto valid = before;
    auto wrongMagic = valid;
    // Changes the first byte of the four-byte magic.
    wrongMagic[0] = 'X';
    auto zeroLength = valid;
    // Clears the four bytes that follow the magic.
    zeroLength[4] = zeroLength[5] = zeroLength[6] = zeroLength[7] = 0;
    // A well-formed block whose root is not the one the plug-in reads; the PARAM inside it must
    // not be applied.
    const auto otherRootBlock = stateBlockOf ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <OTHER><PARAM id=\"band2Gain\" value=\"1\"/></OTHER>");

    const std::pair<const char*, std::vector<uint8_t>> garbage[] = {
        { "empty", {} },
        { "four bytes", bytesOf ("VC2!") },
        { "text", bytesOf ("this is not a state block at all") },
        { "wrong magic", wrongMagic },
        { "zero length", zeroLength },
        { "header only", std::vector<uint8_t> (valid.begin(), valid.begin() + 8) },
        { "cut xml", std::vector<uint8_t> (valid.begin(), valid.begin() + 40) },
        { "other root", otherRootBlock },
        { "noise", std::vector<uint8_t> (1000, 0xa5) },
    };
    for (const auto& [name, bytes] : garbage)
    {
        MemoryInStream in (bytes);
        EXPECT_FALSE (state().load (instance.plugin, &in.stream)) << name;
        // Each refusal must leave the saved bytes exactly as before.
        EXPECT_EQ (save(), before) << name;
    }
    EXPECT_EQ (host.valueRescans.load(), 0);
}

// Hosts may hand back a root whose case they changed; it loads as the VST3 loads it, and in a
// Debug module without tripping JUCE's assertion on a case-only tag match.
TEST_F (ClapPlugin, LowerCaseStateRootLoadsWithoutAnAssertion)
{
    // The root is the lower-case form of the one the plug-in writes.
    const auto block = stateBlockOf ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <parameters><PARAM id=\"band2Gain\" value=\"4\"/></parameters>");
    bool loaded = false;
    // stderr is where JUCE logs a failed assertion.
    const auto logged = outputDuring ({ STDERR_FILENO }, [&] {
        MemoryInStream in (block);
        loaded = state().load (instance.plugin, &in.stream);
    });
    EXPECT_TRUE (loaded);
    EXPECT_DOUBLE_EQ (value ("band2Gain"), 4);
    EXPECT_EQ (logged.find ("Assertion"), std::string::npos) << logged;
}

TEST_F (ClapPlugin, TailIsSevenTenthsOfASecondAtTheActiveRate)
{
    const auto* tail = instance.extension<clap_plugin_tail_t> (CLAP_EXT_TAIL);
    ASSERT_NE (tail, nullptr);
    for (double rate : { 44100.0, 96000.0 })
    {
        ASSERT_TRUE (instance.activate (rate, 1, 256));
        // The tail is 0.7 seconds in frames, rounded: 30870 at 44100 Hz and 67200 at 96000 Hz.
        EXPECT_EQ (tail->get (instance.plugin), static_cast<uint32_t> (std::lround (0.7 * rate)));
        instance.deactivate();
    }
}

TEST_F (ClapPlugin, ActivationAtUnusualRatesWorksOrFailsCleanly)
{
    enum Expect
    {
        works,
        worksOrFailsCleanly,
        fails
    };
    // clang-format off
    const std::pair<double, Expect> rates[] = {
        { 22050.0, works }, { 44100.5, works }, { 47999.9, works }, { 88200.0, works }, { 192000.0, works },
        { 8000.0, worksOrFailsCleanly }, { 11025.0, worksOrFailsCleanly }, { 384000.0, worksOrFailsCleanly },
        { 768000.0, worksOrFailsCleanly },
        { 0.0, fails }, { -48000.0, fails }, { NAN, fails }, { INFINITY, fails }, { 999.0, fails }, { 1.0e300, fails },
    };
    // clang-format on
    for (const auto& [rate, expect] : rates)
    {
        SCOPED_TRACE (rate);
        const bool activated = instance.activate (rate, 1, 128);
        // Rates marked works must activate and rates marked fails must not; the rest may go either
        // way, but if they activate they must process.
        if (expect != worksOrFailsCleanly)
        {
            ASSERT_EQ (activated, expect == works);
        }
        if (! activated)
            continue;
        AudioBlock block (2, 128, true);
        for (uint32_t i = 0; i < 128; ++i)
            block.input[0][i] = block.input[1][i] = 0.5f * std::sin (0.3f * static_cast<float> (i));
        EXPECT_EQ (instance.plugin->process (instance.plugin, &block.process), CLAP_PROCESS_CONTINUE);
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < 128; ++i)
                ASSERT_TRUE (std::isfinite (block.out (c)[i]));
        instance.deactivate();
    }
    // A maximum of 0 frames is refused, as is a minimum of 64 above a maximum of 32.
    EXPECT_FALSE (instance.activate (48000.0, 1, 0)) << "no frames";
    EXPECT_FALSE (instance.activate (48000.0, 64, 32)) << "minimum above maximum";
    // After all the refusals above, an ordinary activation must still succeed.
    EXPECT_TRUE (instance.activate (48000.0, 1, 128)) << "a refused activation leaves the instance usable";
}

TEST_F (ClapPlugin, ProcessRefusesWhatTheHostDidNotAnnounce)
{
    AudioBlock early (2, 64, true);
    // Processing is refused before any activation.
    EXPECT_EQ (instance.plugin->process (instance.plugin, &early.process), CLAP_PROCESS_ERROR) << "not active";

    ASSERT_TRUE (instance.activate (48000.0, 1, 64));
    AudioBlock tooLong (2, 65, true);
    // 65 frames is one more than the announced maximum of 64.
    EXPECT_EQ (instance.plugin->process (instance.plugin, &tooLong.process), CLAP_PROCESS_ERROR);

    AudioBlock doubles (2, 64, true);
    // With no 32-bit output buffer the call is refused; the ports do not declare 64-bit support.
    doubles.outBuffer.data32 = nullptr;
    EXPECT_EQ (instance.plugin->process (instance.plugin, &doubles.process), CLAP_PROCESS_ERROR);

    // No audio ports at all, or no events: still a valid call.
    AudioBlock silent (2, 64, true);
    silent.process.audio_inputs_count = 0;
    silent.process.audio_outputs_count = 0;
    // Zero audio ports on both sides is still a valid call and continues.
    EXPECT_EQ (instance.plugin->process (instance.plugin, &silent.process), CLAP_PROCESS_CONTINUE);
}

TEST_F (ClapPlugin, ProcessesTestSignalWithEventsAtSeveralRatesAndBlockSizes)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (uint32_t maxFrames : { 1u, 64u, 480u, 4096u })
        {
            SCOPED_TRACE (std::to_string (rate) + " Hz, " + std::to_string (maxFrames));
            ASSERT_TRUE (instance.activate (rate, 1, maxFrames));
            // A quarter second of frames, for example 12000 at 48000 Hz.
            const auto total = static_cast<uint32_t> (rate * 0.25);
            double energy = 0.0;
            uint32_t done = 0;
            for (int blockIndex = 0; done < total; ++blockIndex)
            {
                // Block lengths vary up to the announced maximum, as hosts' do.
                const uint32_t frames = std::min (total - done, maxFrames - static_cast<uint32_t> (blockIndex % 3) * (maxFrames / 4));
                AudioBlock block (2, frames, blockIndex % 2 == 0);
                for (uint32_t i = 0; i < frames; ++i)
                {
                    const auto phase = 2.0 * M_PI * 440.0 * (done + i) / rate;
                    block.input[0][i] = static_cast<float> (0.3 * std::sin (phase));
                    block.input[1][i] = static_cast<float> (0.3 * std::cos (phase));
                }
                EventQueues events;
                // band2Gain moves at frame 0 through steps 0 to 10, and outputGain moves mid-block
                // through 0 to -6 dB.
                events.addValue (expectedId ("band2Gain"), blockIndex % 11, 0);
                events.addValue (expectedId ("outputGain"), -(blockIndex % 7), frames / 2);
                block.process.in_events = &events.in;
                block.process.out_events = &events.out;
                ASSERT_EQ (instance.plugin->process (instance.plugin, &block.process), CLAP_PROCESS_CONTINUE);
                EXPECT_TRUE (events.outEvents.empty());
                for (uint32_t c = 0; c < 2; ++c)
                    for (uint32_t i = 0; i < frames; ++i)
                    {
                        ASSERT_TRUE (std::isfinite (block.out (c)[i]));
                        // Energy is only summed over the second half, so the start-up latency does
                        // not count against the signal.
                        if (done + i > total / 2)
                            energy += block.out (c)[i] * block.out (c)[i];
                    }
                if (done + frames >= total)
                {
                    // On the last block the values read back must be the ones that block's events
                    // set.
                    EXPECT_DOUBLE_EQ (value ("band2Gain"), blockIndex % 11);
                    EXPECT_NEAR (value ("outputGain"), -(blockIndex % 7), 1e-5);
                }
                done += frames;
            }
            EXPECT_GT (energy, 1e-3) << "the signal comes through";
            instance.deactivate();
        }
}

TEST_F (ClapPlugin, LatencyEqualsTheVst3sAtTheSameRate)
{
    const auto* latency = instance.extension<clap_plugin_latency_t> (CLAP_EXT_LATENCY);
    ASSERT_NE (latency, nullptr);
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        std::string output;
        // The VST3 build is measured at the same rate and a block of 512; the number after
        // "latency: " (9 characters) is its latency.
        ASSERT_TRUE (runVst3Info ("--rate " + std::to_string (static_cast<int> (rate)) + " --block 512", output)) << output;
        const auto at = output.find ("latency: ");
        ASSERT_NE (at, std::string::npos) << output;
        const auto vst3Latency = std::stoul (output.substr (at + 9));

        ASSERT_TRUE (instance.activate (rate, 1, 512));
        EXPECT_EQ (latency->get (instance.plugin), vst3Latency);
        instance.deactivate();
    }
}

TEST_F (ClapPlugin, ConcurrentAudioThreadAndMainThreadWork)
{
    ASSERT_TRUE (instance.activate (48000.0, 1, 256));
    // Written by the audio thread and read only after join, hence atomic.
    std::atomic<bool> finite { true };
    std::thread audio ([&] {
        const auto* plugin = instance.plugin;
        // A failed ASSERT here only leaves the lambda; the main thread continues.
        ASSERT_TRUE (plugin->start_processing (plugin));
        for (int blockIndex = 0; blockIndex < 1500; ++blockIndex)
        {
            AudioBlock block (2, 256, blockIndex % 2 == 0);
            for (uint32_t i = 0; i < 256; ++i)
                block.input[0][i] = block.input[1][i] = 0.2f * std::sin (0.01f * static_cast<float> (static_cast<uint32_t> (blockIndex) * 256 + i));
            EventQueues events;
            // The band1Gain event offset runs through the whole block, and inputGain sweeps -18 to
            // 18 dB at frame 200.
            events.addValue (expectedId ("band1Gain"), blockIndex % 11, static_cast<uint32_t> (blockIndex % 256));
            events.addValue (expectedId ("inputGain"), (blockIndex % 37) - 18.0, 200);
            block.process.in_events = &events.in;
            block.process.out_events = &events.out;
            if (plugin->process (plugin, &block.process) != CLAP_PROCESS_CONTINUE)
                finite = false;
            for (uint32_t i = 0; i < 256; ++i)
                if (! std::isfinite (block.out (0)[i]) || ! std::isfinite (block.out (1)[i]))
                    finite = false;
        }
        plugin->stop_processing (plugin);
    });

    // The main thread keeps saving, restoring and reading while the audio runs.
    for (int round = 0; round < 150; ++round)
    {
        const auto block = save();
        MemoryInStream in (block);
        EXPECT_TRUE (state().load (instance.plugin, &in.stream));
        EXPECT_FALSE (text ("band1Gain", round % 11).empty());
        const auto gain = value ("inputGain");
        // Whatever the audio thread last sent, inputGain stays within its range of -18 to 18.
        EXPECT_TRUE (gain >= -18.0 && gain <= 18.0);
        host.pump (instance.plugin, std::chrono::milliseconds (1));
    }
    audio.join();
    EXPECT_TRUE (finite.load());
    EXPECT_EQ (host.flushRequests.load(), 0) << "no host change comes back as an edit";
}
