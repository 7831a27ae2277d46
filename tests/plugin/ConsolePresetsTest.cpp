/*
 * Tests of console presets: saving the module parameters of every live VelmoraProcessor into one
 * JSON .consolepreset file, applying such a file to the instances in order, and the menu that
 * lists, loads and deletes these files. The fixture keeps the instances alive in a vector and
 * points the presets at a folder inside a temporary one. Helpers give each instance its own
 * distinct values so a mix-up between instances shows, and snapshot the values, gains included,
 * for comparison. SetUp requires the registry to hold no instances, so each test counts only what
 * it makes.
 */
#include "presets/AtomicFile.h"
#include "presets/ConsolePresets.h"
#include "processor/ConsoleRegistry.h"
#include "processor/VelmoraProcessor.h"
#include "support/MenuDump.h"
#include "support/FileSizeLimit.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>

namespace
{
using velmora::ConsoleMenuChoices;
using velmora::ConsolePresets;
using velmora::ConsoleRegistry;
using velmora::VelmoraProcessor;
using velmora::test::dumpMenu;

using Values = std::map<juce::String, float>;

// The text nlohmann writes for the float widened to a double, as the file does: 0.1f becomes
// 0.10000000149011612.
juce::String nlohmann_number (float value)
{
    return nlohmann::json (static_cast<double> (value)).dump();
}

// Sets both main buses to mono or stereo and fails the test when the layout is refused.
void setChannels (VelmoraProcessor& processor, int channels)
{
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    auto layout = processor.getBusesLayout();
    layout.inputBuses.getReference (0) = set;
    layout.outputBuses.getReference (0) = set;
    ASSERT_TRUE (processor.setBusesLayout (layout));
}

class ConsolePresetsTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (ConsoleRegistry::getInstances().empty()); }

    // Only ever adds instances; the tests shrink the list with resize.
    void makeInstances (size_t count)
    {
        while (instances.size() < count)
            instances.push_back (std::make_unique<VelmoraProcessor>());
    }

    static juce::RangedAudioParameter& parameter (VelmoraProcessor& p, const juce::String& id)
    {
        return *p.parameters.getParameter (id);
    }

    // Every stored parameter on a step of its own for instance k.
    static void setDistinct (VelmoraProcessor& p, int k)
    {
        // Module parameter j, in id order, gets step (k + j) mod getNumSteps(): a two-step
        // parameter at j = 0 with k = 3 gets step 1.
        int n = k;
        for (const auto& id : ConsolePresets::moduleParameterIds())
        {
            auto& param = parameter (p, id);
            const auto steps = param.getNumSteps() - 1;
            param.setValueNotifyingHost (param.convertTo0to1 (static_cast<float> ((n++) % (steps + 1))));
        }
    }

    // The input and output gains are taken along with the module parameters, so a comparison also
    // shows whether applying touched them.
    static Values values (VelmoraProcessor& p)
    {
        Values v;
        for (const auto& id : ConsolePresets::moduleParameterIds())
            v[id] = parameter (p, id).getValue();
        for (const auto* id : { "inputGain", "outputGain" })
            v[id] = parameter (p, id).getValue();
        return v;
    }

    // Makes the folder if it is missing and writes the text without a byte order mark.
    juce::File write (const juce::String& fileName, const juce::String& text)
    {
        folder.createDirectory();
        auto file = folder.getChildFile (fileName);
        EXPECT_TRUE (file.replaceWithText (text, false, false, nullptr));
        return file;
    }

    velmora::test::TemporaryFolder temporary;
    juce::File folder = temporary.getFile().getChildFile ("Velmora").getChildFile ("ConsolePresets");
    std::vector<std::unique_ptr<VelmoraProcessor>> instances;
};

TEST_F (ConsolePresetsTest, FileLayoutLineByLine)
{
    // With no modules the text still has both keys, sorted, two-space indent and no newline at the
    // end.
    EXPECT_EQ (ConsolePresets::consolePresetText ("Empty"), "{\n  \"modules\": [],\n  \"name\": \"Empty\"\n}");

    makeInstances (2);
    setChannels (*instances[0], 1);
    setChannels (*instances[1], 2);
    setDistinct (*instances[0], 0);
    setDistinct (*instances[1], 3);

    // The name is trimmed and loses its quotes in the file name, but keeps them, escaped, in the
    // name field checked below.
    ASSERT_TRUE (ConsolePresets::saveConsolePreset ("  Mix \"A\"  ", folder));
    const auto file = folder.getChildFile ("Mix A.consolepreset");
    ASSERT_TRUE (file.existsAsFile());
    const auto text = file.loadFileAsString();
    EXPECT_FALSE (text.endsWith ("\n"));

    // The module parameter ids in the sorted order the file writes them.
    const char* sorted[] { "band1Freq", "band1FreqR", "band1Gain", "band1GainR", "band1Shelf", "band1ShelfR", "band2Freq",
                           "band2FreqR", "band2Gain", "band2GainR", "band3Freq", "band3FreqR", "band3Gain", "band3GainR",
                           "band3Shelf", "band3ShelfR", "bandpassIn", "eqIn", "stereoMode" };
    juce::StringArray expected { "{", "  \"modules\": [" };
    for (size_t m = 0; m < instances.size(); ++m)
    {
        expected.addArray ({ "    {", "      \"params\": {" });
        for (size_t k = 0; k < std::size (sorted); ++k)
            expected.add ("        \"" + juce::String (sorted[k]) + "\": "
                          + nlohmann_number (parameter (*instances[m], sorted[k]).getValue())
                          + (k + 1 < std::size (sorted) ? "," : ""));
        expected.addArray ({ "      }", m + 1 < instances.size() ? "    }," : "    }" });
    }
    expected.addArray ({ "  ],", "  \"name\": \"Mix \\\"A\\\"\"", "}" });

    const auto lines = juce::StringArray::fromLines (text);
    // Five frame lines ("{", the modules line, "],", the name and "}") plus 23 per module: its two
    // opening lines, 19 parameters and the two closing lines.
    EXPECT_EQ (lines.size(), 5 + 23 * 2);
    EXPECT_EQ (lines.joinIntoString ("\n"), expected.joinIntoString ("\n"));

    // Numbers as user preset files write them.
    parameter (*instances[0], "band1Gain").setValueNotifyingHost (0.1f);
    // 1/6 as a float is written 0.1666666716337204, and the whole value 1 of stereoMode as 1.0.
    parameter (*instances[0], "band1Freq").setValueNotifyingHost (1.0f / 6.0f);
    parameter (*instances[0], "stereoMode").setValueNotifyingHost (1.0f);
    const auto again = juce::String (ConsolePresets::consolePresetText ("x"));
    EXPECT_TRUE (again.contains ("\n        \"band1Gain\": 0.10000000149011612,\n"));
    EXPECT_TRUE (again.contains ("\n        \"band1Freq\": 0.1666666716337204,\n"));
    EXPECT_TRUE (again.contains ("\n        \"stereoMode\": 1.0\n"));
}

TEST_F (ConsolePresetsTest, SaveAndApplyToTwoThreeAndFourInstances)
{
    makeInstances (2);
    setChannels (*instances[0], 1);
    setChannels (*instances[1], 2);
    setDistinct (*instances[0], 1);
    setDistinct (*instances[1], 4);
    // The values as saved, to compare with after loading.
    const Values saved[] { values (*instances[0]), values (*instances[1]) };
    ASSERT_TRUE (ConsolePresets::saveConsolePreset ("Two", folder));
    const auto file = folder.getChildFile ("Two.consolepreset");
    const auto text = file.loadFileAsString();

    // At every count the first two instances get the saved values, and any further ones keep their
    // own.
    for (const size_t count : { 2u, 3u, 4u })
    {
        SCOPED_TRACE (count);
        makeInstances (count);
        std::vector<Values> before;
        for (auto& instance : instances)
        {
            setDistinct (*instance, 2);
            before.push_back (values (*instance));
        }

        // Through the menu, as a user loads it.
        ConsolePresets::handleMenuResult (ConsolePresets::userBaseId, ConsolePresets::collectChoices (folder));

        // userBaseId picks the first listed file, here "Two", the only one in the folder.
        for (size_t i = 0; i < count; ++i)
            EXPECT_EQ (values (*instances[i]), i < 2 ? saved[i] : before[i]) << i;
    }

    // The round trip is exact: saving again writes the same bytes.
    instances.resize (2);
    // After dropping back to the two instances that were saved, saving again must give the same
    // text.
    ASSERT_TRUE (ConsolePresets::saveConsolePreset ("Two", folder));
    EXPECT_EQ (file.loadFileAsString(), text);

    // Three modules applied to two instances: the third is ignored.
    makeInstances (3);
    setDistinct (*instances[2], 5);
    // Saved from three instances; the resize then destroys the third, leaving a file with one
    // module more than there are instances.
    ConsolePresets::saveConsolePreset ("Three", folder);
    instances.resize (2);
    for (auto& instance : instances)
        setDistinct (*instance, 0);
    ConsolePresets::applyConsolePreset (folder.getChildFile ("Three.consolepreset").loadFileAsString());
    EXPECT_EQ (values (*instances[0]), saved[0]);
    EXPECT_EQ (values (*instances[1]), saved[1]);
}

// Each module parameter gets its own begin, value and end in turn, not every begin first.
TEST_F (ConsolePresetsTest, EachValueIsOneGesture)
{
    makeInstances (1);
    struct Recorder : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int index, float) override { events.add ("value " + juce::String (index)); }
        void parameterGestureChanged (int index, bool starting) override
        {
            events.add ((starting ? "begin " : "end ") + juce::String (index));
        }
        juce::StringArray events;
    } recorder;

    juce::StringArray expected;
    for (const auto& id : ConsolePresets::moduleParameterIds())
    {
        auto& p = parameter (*instances[0], id);
        p.addListener (&recorder);
        const auto index = juce::String (p.getParameterIndex());
        expected.addArray ({ "begin " + index, "value " + index, "end " + index });
    }

    juce::String params;
    for (const auto& id : ConsolePresets::moduleParameterIds())
        params << (params.isEmpty() ? "" : ",") << "\"" << id << "\": 0";
    // Sets every module parameter to 0 through a file that has no name key.
    ConsolePresets::applyConsolePreset ("{\"modules\": [{\"params\": {" + params + "}}]}");
    EXPECT_EQ (recorder.events.joinIntoString ("\n"), expected.joinIntoString ("\n"));

    for (const auto& id : ConsolePresets::moduleParameterIds())
        parameter (*instances[0], id).removeListener (&recorder);
}

// Broken or odd input changes nothing it cannot read, applies what it can, and never touches the
// input gain.
TEST_F (ConsolePresetsTest, ApplyingIsTolerant)
{
    makeInstances (2);
    const auto start = [&] {
        for (auto& instance : instances)
            for (const auto& id : ConsolePresets::moduleParameterIds())
                parameter (*instance, id).setValueNotifyingHost (0.5f);
    };

    // first and second list what each of the two instances should change to. Worth noting: eqIn 2
    // is clamped to 1 and band2Gain -4 to 0; with modules as an object, nlohmann keeps its keys
    // sorted, so "a" goes to the first instance and "b" to the second; an empty first module
    // changes nothing; inputGain is no module parameter and is skipped.
    struct Case
    {
        const char* what;
        juce::String text;
        std::map<juce::String, float> first, second; // changed values; the rest stay 0.5
    };
    // clang-format off
    const Case cases[] {
        { "empty", "", {}, {} },
        { "not JSON", "{\"modules\": [", {}, {} },
        { "array root", "[{\"params\": {\"eqIn\": 0}}]", {}, {} },
        { "no modules", "{\"name\": \"x\"}", {}, {} },
        { "modules a number", "{\"modules\": 3}", {}, {} },
        { "no stereoMode", "{\"modules\": [{\"params\": {\"band1Gain\": 0.1}}]}", { { "band1Gain", 0.1f } }, {} },
        { "eqIn 2 is 1", "{\"modules\": [{\"params\": {\"eqIn\": 2, \"band2Gain\": -4}}]}",
          { { "eqIn", 1.0f }, { "band2Gain", 0.0f } }, {} },
        { "string skipped", "{\"modules\": [{\"params\": {\"eqIn\": \"0\", \"band3Gain\": 1}}]}", { { "band3Gain", 1.0f } }, {} },
        { "a module of another type", "{\"modules\": [7, {\"params\": {\"eqIn\": 0}}]}", {}, { { "eqIn", 0.0f } } },
        { "params of another type", "{\"modules\": [{\"params\": [1]}, {\"params\": {\"eqIn\": 0}}]}", {}, { { "eqIn", 0.0f } } },
        { "modules an object, key order", "{\"modules\": {\"b\": {\"params\": {\"eqIn\": 1}}, \"a\": {\"params\": {\"eqIn\": 0}}}}",
          { { "eqIn", 0.0f } }, { { "eqIn", 1.0f } } },
        { "more modules than instances", "{\"modules\": [{}, {\"params\": {\"bandpassIn\": 1}}, {\"params\": {\"eqIn\": 0}}]}",
          {}, { { "bandpassIn", 1.0f } } },
        { "unknown ids ignored", "{\"modules\": [{\"params\": {\"inputGain\": 1, \"nope\": 1}}]}", {}, {} },
        { "deep nesting", juce::String::repeatedString ("[", 100000), {}, {} },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        start();
        // Taken before applying, so a change made by the preset would show.
        const auto gain = parameter (*instances[0], "inputGain").getValue();
        ConsolePresets::applyConsolePreset (c.text);
        for (size_t i = 0; i < 2; ++i)
        {
            const auto& changed = i == 0 ? c.first : c.second;
            for (const auto& id : ConsolePresets::moduleParameterIds())
            {
                const auto it = changed.find (id);
                EXPECT_FLOAT_EQ (parameter (*instances[i], id).getValue(), it != changed.end() ? it->second : 0.5f) << i << " " << id;
            }
        }
        EXPECT_EQ (parameter (*instances[0], "inputGain").getValue(), gain);
    }

    // An oversized file is never read.
    start();
    // Padding the name makes the file larger than maxFileBytes, so loading it from the menu must
    // leave eqIn at 0.5.
    juce::String big ("{\"modules\": [{\"params\": {\"eqIn\": 0}}], \"name\": \"");
    big << juce::String::repeatedString ("x", static_cast<int> (ConsolePresets::maxFileBytes)) << "\"}";
    write ("Big.consolepreset", big);
    ConsolePresets::handleMenuResult (ConsolePresets::userBaseId, ConsolePresets::collectChoices (folder));
    EXPECT_EQ (parameter (*instances[0], "eqIn").getValue(), 0.5f);
}

TEST_F (ConsolePresetsTest, SavingNamesAndFailures)
{
    makeInstances (1);
    // A blank name saves as "Untitled Console".
    EXPECT_TRUE (ConsolePresets::saveConsolePreset ("   ", folder));
    EXPECT_TRUE (folder.getChildFile ("Untitled Console.consolepreset").existsAsFile());

    ASSERT_TRUE (ConsolePresets::saveConsolePreset ("Keep", folder));
    const auto keep = folder.getChildFile ("Keep.consolepreset");
    const auto oldText = keep.loadFileAsString();
    EXPECT_TRUE (oldText.contains ("\"name\": \"Keep\""));

    // An existing name is replaced.
    parameter (*instances[0], "eqIn").setValueNotifyingHost (0.0f);
    ASSERT_TRUE (ConsolePresets::saveConsolePreset ("Keep", folder));
    EXPECT_NE (keep.loadFileAsString(), oldText);
    const auto newText = keep.loadFileAsString();

    // The write fails half-way (a full disk): the old file stays whole.
    parameter (*instances[0], "eqIn").setValueNotifyingHost (1.0f);
#if VELMORA_TEST_HAS_FILE_SIZE_LIMIT
    // With files limited to 64 bytes the write fails part way, and the file from the last good
    // save must stay whole.
    velmora::test::withFileSizeLimit (64, [&] { EXPECT_FALSE (ConsolePresets::saveConsolePreset ("Keep", folder)); });
    EXPECT_EQ (keep.loadFileAsString(), newText);
#endif

    // A folder that cannot be written keeps the old file.
    if (velmora::test::readOnlyFoldersRefuseWrites())
    {
        // Run only where a read-only folder really refuses writes.
        ASSERT_TRUE (folder.setReadOnly (true));
        EXPECT_FALSE (ConsolePresets::saveConsolePreset ("Keep", folder));
        folder.setReadOnly (false);
        EXPECT_EQ (keep.loadFileAsString(), newText);
    }
    // Only "Untitled Console" and "Keep" are left: no file from a failed save remains.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*").size(), 2);
}

TEST_F (ConsolePresetsTest, MenuItems)
{
    const auto dump = [&] { return dumpMenu (ConsolePresets::buildMenu (ConsolePresets::collectChoices (folder))).joinIntoString ("\n"); };
    // With no files the menu holds the save item (id 1), a separator and a disabled placeholder
    // (id -1).
    const juce::String empty = "1 Save Console Preset...\n---\n-1 (no saved console presets) (disabled)";
    EXPECT_EQ (dump(), empty); // missing folder
    folder.createDirectory();
    EXPECT_EQ (dump(), empty);

    // Only .consolepreset files directly in the folder are listed, without the one from an
    // interrupted save or any in a subfolder, sorted with case ignored; loading ids start at 1000
    // and deleting ids at 2000.
    write ("beta.consolepreset", "{}");
    write ("Alpha.consolepreset", "{}");
    write ("x.preset", "{}");
    write ("saving_0123456789abcdef0123456789abcdef.consolepreset", "{}"); // an interrupted save
    folder.getChildFile ("sub").getChildFile ("c.consolepreset").create();
    EXPECT_EQ (dump(), "1 Save Console Preset...\n---\n1000 Alpha\n1001 beta\n---\n> Delete Console Preset\n"
                       "  2000 Alpha\n  2001 beta");
    EXPECT_TRUE (ConsolePresets::collectChoices (folder).builtIn.empty());
}

// Each listed entry keeps its own file: names that map to one legal file name, or a file
// named by hand, reach the right file.
TEST_F (ConsolePresetsTest, EntriesAddressTheirOwnFiles)
{
    makeInstances (1);
    // Two names that differ only by "#"; "a#b" comes first in the list and must reach its own
    // file, not ab's.
    write ("a#b.consolepreset", "{\"modules\": [{\"params\": {\"band1Gain\": 0.1}}]}");
    write ("ab.consolepreset", "{\"modules\": [{\"params\": {\"band1Gain\": 0.9}}]}");
    const auto choices = ConsolePresets::collectChoices (folder);
    ASSERT_EQ (choices.user.size(), 2u);
    ASSERT_EQ (choices.user[0].name, "a#b");

    ConsolePresets::handleMenuResult (ConsolePresets::userBaseId, choices);
    EXPECT_FLOAT_EQ (parameter (*instances[0], "band1Gain").getValue(), 0.1f);

    // The first argument is the answer to the confirmation: 0 keeps the file and 1 deletes it.
    ConsolePresets::deleteAfterConfirm (0, choices.user[0].file);
    EXPECT_TRUE (folder.getChildFile ("a#b.consolepreset").existsAsFile());
    ConsolePresets::deleteAfterConfirm (1, choices.user[0].file);
    EXPECT_FALSE (folder.getChildFile ("a#b.consolepreset").exists());
    EXPECT_TRUE (folder.getChildFile ("ab.consolepreset").existsAsFile());

    // A file gone since the menu opened changes nothing.
    parameter (*instances[0], "band1Gain").setValueNotifyingHost (0.5f);
    // The choices still list the deleted file; loading it changes nothing.
    ConsolePresets::handleMenuResult (ConsolePresets::userBaseId, choices);
    EXPECT_FLOAT_EQ (parameter (*instances[0], "band1Gain").getValue(), 0.5f);
}

TEST_F (ConsolePresetsTest, IdsAtTheListCap)
{
    makeInstances (1);
    // One file more than the cap, c0000 to c1000; only the entry at cap - 1 (c0999) holds 0.9.
    const auto cap = static_cast<int> (ConsolePresets::maxListedUserPresets);
    for (int i = 0; i <= cap; ++i)
        write ("c" + juce::String (i).paddedLeft ('0', 4) + ".consolepreset",
               "{\"modules\": [{\"params\": {\"band1Gain\": " + juce::String (i == cap - 1 ? 0.9 : 0.1) + "}}]}");

    const auto choices = ConsolePresets::collectChoices (folder);
    ASSERT_EQ (choices.user.size(), ConsolePresets::maxListedUserPresets);
    const auto lines = dumpMenu (ConsolePresets::buildMenu (choices));
    // With 1000 listed, c0999 loads at id 1999 and deletes at id 2999, and c1000 is left out.
    EXPECT_TRUE (lines.contains ("1999 c0999"));
    EXPECT_TRUE (lines.contains ("  2999 c0999"));
    EXPECT_FALSE (lines.joinIntoString ("\n").contains ("c1000"));
    // The last delete id stays below the built-in ids, so the two ranges never meet.
    EXPECT_LT (ConsolePresets::deleteBaseId + cap - 1, ConsolePresets::builtInBaseId);

    ConsolePresets::handleMenuResult (1999, choices);
    EXPECT_FLOAT_EQ (parameter (*instances[0], "band1Gain").getValue(), 0.9f);

    // Ids of no entry do nothing.
    parameter (*instances[0], "band1Gain").setValueNotifyingHost (0.5f);
    // Ids that match no entry, including ones just outside each range, change nothing and delete
    // nothing.
    for (const int id : { 0, 2, 999, -1, 3000, 5000 })
        ConsolePresets::handleMenuResult (id, choices);
    EXPECT_FLOAT_EQ (parameter (*instances[0], "band1Gain").getValue(), 0.5f);
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*").size(), cap + 1);
}
} // namespace
