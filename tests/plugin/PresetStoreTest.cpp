/*
 * Tests PresetBrowser's storage side: reading a preset's name from JSON, loading factory presets
 * from BinaryData, and writing, listing, loading and deleting user presets as .preset files in one
 * folder. The fixture pairs a processor with a browser over a folder inside a temporary directory.
 * Helpers push parameters away from their defaults, snapshot both stored and unstored values, and
 * write raw files. Most tests compare snapshots before and after a call to prove either the exact
 * values a preset sets or that a rejected file or failed save changed nothing, the current preset
 * name included.
 */
#include "presets/PresetBrowser.h"
#include "processor/VelmoraProcessor.h"
#include "support/MessagePump.h"
#include "support/FileSizeLimit.h"
#include "support/ScopedEnvironment.h"

#include <BinaryData.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <optional>
#include <thread>

namespace
{
using velmora::PresetBrowser;
using velmora::PresetInfo;
using velmora::VelmoraProcessor;

// Parameters that presets neither store nor load; tests check that loads and resets leave them as
// they were.
const char* const otherIds[] { "stereoMode", "inputGain", "outputGain" };

// Looks a parameter up by id, recording a failure naming the id when it is missing.
juce::RangedAudioParameter& parameter (VelmoraProcessor& processor, const juce::String& id)
{
    auto* p = processor.parameters.getParameter (id);
    EXPECT_NE (p, nullptr) << id;
    return *p;
}

// Normalised values of every stored parameter plus the three others, keyed by id, so two snapshots
// compare exactly with ==.
std::map<juce::String, float> snapshot (VelmoraProcessor& processor)
{
    std::map<juce::String, float> values;
    for (const auto& id : PresetBrowser::presetParameterIds())
        values[id] = parameter (processor, id).getValue();
    for (const auto* id : otherIds)
        values[id] = parameter (processor, id).getValue();
    return values;
}

class PresetStore : public ::testing::Test
{
protected:
    // Every stored parameter away from its default, and the three that presets leave alone too.
    void setAwayFromDefaults()
    {
        // Each stored parameter goes to whichever end is farther from its default: band1Gain,
        // default 0.5, goes to 1.0, and eqIn, default 1.0, goes to 0.0; the three others all go to
        // 0.
        for (const auto& id : PresetBrowser::presetParameterIds())
        {
            auto& p = parameter (processor, id);
            p.setValueNotifyingHost (p.getDefaultValue() > 0.5f ? 0.0f : 1.0f);
        }
        for (const auto* id : otherIds)
            parameter (processor, id).setValueNotifyingHost (0.0f);
    }

    juce::File write (const juce::String& fileName, const juce::String& text)
    {
        folder.createDirectory();
        auto file = folder.getChildFile (fileName);
        // No Unicode header and no line-ending conversion, so the bytes on disk are exactly the
        // text given, including the nested and padded cases.
        EXPECT_TRUE (file.replaceWithText (text, false, false, nullptr));
        return file;
    }

    // First user preset whose listed name matches exactly, taken from a fresh getUserPresets call.
    std::optional<PresetInfo> userPreset (const juce::String& name)
    {
        for (const auto& preset : browser.getUserPresets())
            if (preset.name == name)
                return preset;
        return std::nullopt;
    }

    // Files only, any extension, one level deep: used to count what saves left behind and to spot
    // leftover temporary files.
    juce::Array<juce::File> filesInFolder() const { return folder.findChildFiles (juce::File::findFiles, false, "*"); }

    velmora::test::TemporaryFolder temporary;
    juce::File folder = temporary.getFile().getChildFile ("Velmora").getChildFile ("Presets");
    VelmoraProcessor processor;
    PresetBrowser browser { processor, folder };
};

TEST (PresetBrowserNames, NameFromJson)
{
    struct Case
    {
        std::optional<std::string> text; // nullopt: a null pointer
        juce::String name;
    };
    // Only a whole JSON object with a string name yields that name, with escapes decoded; a null
    // pointer, empty input, a missing or non-string name, an array, trailing text or a comment all
    // give an empty name.
    const Case cases[] {
        { std::nullopt, "" },
        { "", "" },
        { R"({"name": "Lead Vox", "params": {}})", "Lead Vox" },
        { R"({"name": "Gr\u00fc\u00dfe \"x\""})", juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f"
                                                                          "e \"x\"") },
        { R"({"params": {}})", "" },
        { R"({"name": 5})", "" },
        { R"(["name", "x"])", "" },
        { R"({"name": "x"} trailing)", "" },
        { "// comment\n{\"name\": \"x\"}", "" },
        { "not json", "" },
    };
    for (const auto& c : cases)
    {
        const void* data = c.text ? c.text->data() : nullptr;
        // A null pointer is paired with size 10, so the function must not read through it even
        // when given a nonzero length.
        const int size = c.text ? static_cast<int> (c.text->size()) : 10;
        EXPECT_EQ (PresetBrowser::presetNameFromJson (data, size), c.name) << c.text.value_or ("(null)");
    }
}

TEST_F (PresetStore, FactoryPresetsComeInMenuOrder)
{
    const juce::StringArray names { "Air Lift", "BASS", "Bass Tighten", "DRUM BUS", "De-Mud", "EG 1", "EG 2", "FLOOR",
                                    "HAT", "KIK N", "KIK O", "MIX BUS 1", "MIX BUS 2", "MIX BUS 3", "Mix Bus Smile",
                                    "OH", "RACK", "RIDE", "ROM", "SN B", "SN T", "Snare Crack", "Vocal Presence",
                                    "Warm and Dark" };
    // The factory list keeps menu order, with RACK at index 16, which other tests load by index.
    const auto presets = browser.getFactoryPresets();
    ASSERT_EQ (presets.size(), static_cast<size_t> (names.size()));
    for (size_t i = 0; i < presets.size(); ++i)
    {
        EXPECT_EQ (presets[i].name, names[static_cast<int> (i)]);
        EXPECT_TRUE (presets[i].isFactory);
        // Factory entries have no file path; they are found by a BinaryData resource name ending
        // in _preset.
        EXPECT_TRUE (presets[i].filePath.isEmpty());
        EXPECT_TRUE (presets[i].resourceName.endsWith ("_preset"));
    }
    EXPECT_EQ (presets[16].resourceName, "rack_preset");
}

// Each factory preset sets exactly the 18 stored parameters to the values of its text and
// leaves the stereo mode and both gains alone; a reset gives the defaults back.
TEST_F (PresetStore, FactoryPresetsLoadTheirValuesAndResetRestoresDefaults)
{
    for (const auto& preset : browser.getFactoryPresets())
    {
        SCOPED_TRACE (preset.name);
        // Moving everything away first makes any stored value the preset fails to set show up as a
        // mismatch.
        setAwayFromDefaults();
        const auto before = snapshot (processor);

        browser.loadPreset (preset);
        EXPECT_EQ (browser.getCurrentPresetName(), preset.name);

        int size = 0;
        // The expected values come from the same embedded JSON the browser reads, compared within
        // 1e-6 because the file holds doubles and parameters hold floats.
        const auto* data = BinaryData::getNamedResource (preset.resourceName.toRawUTF8(), size);
        const auto params = nlohmann::json::parse (data, data + size).at ("params");
        for (const auto& id : PresetBrowser::presetParameterIds())
            EXPECT_NEAR (parameter (processor, id).getValue(), params.at (id.toStdString()).get<double>(), 1.0e-6) << id;
        for (const auto* id : otherIds)
            EXPECT_EQ (parameter (processor, id).getValue(), before.at (id)) << id;

        // Resetting sets every stored parameter to its default and clears the name, but still
        // leaves the three others alone.
        browser.resetToDefaults();
        EXPECT_TRUE (browser.getCurrentPresetName().isEmpty());
        for (const auto& id : PresetBrowser::presetParameterIds())
            EXPECT_EQ (parameter (processor, id).getValue(), parameter (processor, id).getDefaultValue()) << id;
        for (const auto* id : otherIds)
            EXPECT_EQ (parameter (processor, id).getValue(), before.at (id)) << id;
    }
}

TEST_F (PresetStore, SavedDefaultsHaveTheExactFileLayout)
{
    browser.resetToDefaults();
    // The name is trimmed of spaces and the tab; its quotes stay in the stored name, escaped in
    // the JSON, and are dropped from the file name.
    browser.saveUserPreset ("  Flat \"one\"\t ");

    const auto file = folder.getChildFile ("Flat one.preset");
    ASSERT_TRUE (file.existsAsFile());
    // Two-space indentation, the 18 params keys in byte order, each value printed with a double's
    // full digits, and no trailing newline.
    const juce::String expected = "{\n"
                                  "  \"name\": \"Flat \\\"one\\\"\",\n"
                                  "  \"params\": {\n"
                                  "    \"band1Freq\": 0.6666666865348816,\n"
                                  "    \"band1FreqR\": 0.6666666865348816,\n"
                                  "    \"band1Gain\": 0.5,\n"
                                  "    \"band1GainR\": 0.5,\n"
                                  "    \"band1Shelf\": 0.0,\n"
                                  "    \"band1ShelfR\": 0.0,\n"
                                  "    \"band2Freq\": 0.6666666865348816,\n"
                                  "    \"band2FreqR\": 0.6666666865348816,\n"
                                  "    \"band2Gain\": 0.5,\n"
                                  "    \"band2GainR\": 0.5,\n"
                                  "    \"band3Freq\": 0.6666666865348816,\n"
                                  "    \"band3FreqR\": 0.6666666865348816,\n"
                                  "    \"band3Gain\": 0.5,\n"
                                  "    \"band3GainR\": 0.5,\n"
                                  "    \"band3Shelf\": 0.0,\n"
                                  "    \"band3ShelfR\": 0.0,\n"
                                  "    \"bandpassIn\": 0.0,\n"
                                  "    \"eqIn\": 1.0\n"
                                  "  }\n"
                                  "}";
    EXPECT_EQ (file.loadFileAsString(), expected);
    EXPECT_EQ (browser.getCurrentPresetName(), "Flat \"one\"");
}

TEST_F (PresetStore, SaveListLoadRoundTrips)
{
    browser.loadPreset (browser.getFactoryPresets()[16]); // "RACK"
    // Two changes on top of RACK make the saved state differ from the factory one.
    parameter (processor, "band2GainR").setValueNotifyingHost (0.9f);
    parameter (processor, "bandpassIn").setValueNotifyingHost (1.0f);
    const auto saved = snapshot (processor);
    // Saving under a factory name creates a user file and leaves the factory entry as it is.
    browser.saveUserPreset ("RACK");
    EXPECT_TRUE (folder.getChildFile ("RACK.preset").existsAsFile());

    // Both appear, one in each list.
    EXPECT_EQ (browser.getFactoryPresets()[16].name, "RACK");
    const auto user = userPreset ("RACK");
    ASSERT_TRUE (user.has_value());
    EXPECT_FALSE (user->isFactory);
    EXPECT_EQ (user->filePath, folder.getChildFile ("RACK.preset").getFullPathName());

    browser.resetToDefaults();
    browser.loadPreset (*user);
    // Reset leaves stereoMode and both gains alone and the user load sets every stored value, so
    // the whole snapshot, the others included, matches what was saved.
    EXPECT_EQ (snapshot (processor), saved);
    EXPECT_EQ (browser.getCurrentPresetName(), "RACK");
}

TEST_F (PresetStore, SavedNamesAndTheirFiles)
{
    struct Case
    {
        juce::String entered;
        juce::String fileName;
        juce::String storedName;
    };
    // File names keep the trimmed text minus illegal characters, so the slashes vanish and
    // x/../../escape stays inside the folder; non-ASCII letters and, off Windows, a newline are
    // kept; the stored name is the trimmed text, otherwise intact.
    const Case cases[] {
        { "", "Untitled Preset.preset", "Untitled Preset" },
        { " \t ", "Untitled Preset.preset", "Untitled Preset" },
        { "a?b", "ab.preset", "a?b" },
        { "  Lead Vox  ", "Lead Vox.preset", "Lead Vox" },
        { "x/../../escape", "x....escape.preset", "x/../../escape" },
        { juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f"
                                  "e \xe2\x98\x83"),
          juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f"
                                  "e \xe2\x98\x83.preset"),
          juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f"
                                  "e \xe2\x98\x83") },
        { "line\nbreak", "line\nbreak.preset", "line\nbreak" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.entered.toStdString());
#if JUCE_WINDOWS
        // Windows allows no control character in a file name: the save is refused, nothing changes.
        if (c.fileName.containsAnyOf ("\n"))
        {
            const auto before = browser.getCurrentPresetName();
            browser.saveUserPreset (c.entered);
            EXPECT_FALSE (folder.getChildFile (c.fileName).exists());
            EXPECT_EQ (browser.getCurrentPresetName(), before);
            continue;
        }
#endif
        browser.saveUserPreset (c.entered);
        const auto file = folder.getChildFile (c.fileName);
        ASSERT_TRUE (file.existsAsFile());
        // The file's parent must be the presets folder itself, so no path part of the entered text
        // survived.
        EXPECT_EQ (file.getParentDirectory(), folder);
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        EXPECT_EQ (PresetBrowser::presetNameFromJson (bytes.getData(), static_cast<int> (bytes.getSize())), c.storedName);
        EXPECT_EQ (browser.getCurrentPresetName(), c.storedName);
        EXPECT_TRUE (userPreset (c.storedName).has_value());
    }
}

TEST_F (PresetStore, SavingOverAnExistingNameReplacesIt)
{
    browser.resetToDefaults();
    // ab and a?b both map to ab.preset, so the second save replaces the first file and the entry
    // is listed under the newer name, a?b, with its band1Gain of 1.0.
    browser.saveUserPreset ("ab");
    parameter (processor, "band1Gain").setValueNotifyingHost (1.0f);
    browser.saveUserPreset ("a?b");

    ASSERT_EQ (filesInFolder().size(), 1);
    const auto presets = browser.getUserPresets();
    ASSERT_EQ (presets.size(), 1u);
    EXPECT_EQ (presets[0].name, "a?b");

    browser.resetToDefaults();
    browser.loadPreset (presets[0]);
    EXPECT_EQ (parameter (processor, "band1Gain").getValue(), 1.0f);
}

// A save that cannot complete leaves the old file whole, no temporary file and the name.
TEST_F (PresetStore, FailedSavesKeepTheOldFileAndTheName)
{
    browser.resetToDefaults();
    browser.saveUserPreset ("Keep");
    const auto keep = folder.getChildFile ("Keep.preset");
    const auto oldText = keep.loadFileAsString();
    // A changed value, so a save that completed would alter Keep.preset's text.
    parameter (processor, "band3Gain").setValueNotifyingHost (0.0f);

    // The target's name is taken by a folder: the rename fails.
    folder.getChildFile ("Dir.preset").getChildFile ("inside").create();
    // The directory stays with its file inside, and the current name stays Keep from the last
    // successful save.
    browser.saveUserPreset ("Dir");
    EXPECT_TRUE (folder.getChildFile ("Dir.preset").getChildFile ("inside").existsAsFile());
    EXPECT_EQ (browser.getCurrentPresetName(), "Keep");

    // The write fails half-way (the file-size limit stands in for a full disk).
#if VELMORA_TEST_HAS_FILE_SIZE_LIMIT
    velmora::test::withFileSizeLimit (64, [&] { browser.saveUserPreset ("Keep"); });
    // A write cut off at 64 bytes must leave the old text whole, and no saving_ file behind, which
    // the loop at the end checks.
    EXPECT_EQ (keep.loadFileAsString(), oldText);
    EXPECT_EQ (browser.getCurrentPresetName(), "Keep");
#endif

    // The folder cannot be made: a file stands where it would be.
    const auto blocked = temporary.getFile().getChildFile ("blocked");
    ASSERT_TRUE (blocked.create());
    // blocked is a plain file, so its Presets child folder can never be made; the save must leave
    // the name empty and the list empty.
    PresetBrowser blockedBrowser (processor, blocked.getChildFile ("Presets"));
    blockedBrowser.saveUserPreset ("Nowhere");
    EXPECT_TRUE (blockedBrowser.getCurrentPresetName().isEmpty());
    EXPECT_TRUE (blockedBrowser.getUserPresets().empty());

    // A read-only folder (permissions do not bind the superuser).
    if (velmora::test::readOnlyFoldersRefuseWrites())
    {
        ASSERT_TRUE (folder.setReadOnly (true, false));
        browser.saveUserPreset ("Keep");
        // Read-only is undone right after the one save; the old text must still be unchanged.
        folder.setReadOnly (false, false);
        EXPECT_EQ (keep.loadFileAsString(), oldText);
    }

    // A file starting with saving_ would be a temporary left by one of the failed saves above.
    for (const auto& file : filesInFolder())
        EXPECT_FALSE (file.getFileName().startsWith ("saving_")) << file.getFileName();
}

// Two instances saving the same name at once: the file on disk is always one whole text.
TEST_F (PresetStore, ConcurrentSavesOfOneNameLeaveOneWholeFile)
{
    VelmoraProcessor otherProcessor;
    PresetBrowser other (otherProcessor, folder);
    browser.resetToDefaults();
    other.resetToDefaults();
    // The two processors differ in band1Gain, so their saves produce different texts.
    parameter (otherProcessor, "band1Gain").setValueNotifyingHost (1.0f);

    browser.saveUserPreset ("Shared");
    const auto first = folder.getChildFile ("Shared.preset").loadFileAsString();
    other.saveUserPreset ("Shared");
    const auto second = folder.getChildFile ("Shared.preset").loadFileAsString();
    ASSERT_NE (first, second);

    std::atomic<bool> done { false };
    std::atomic<int> torn { 0 };
    // Reads in a tight loop while both writers run; a moment with no file would read as empty text
    // and count as torn, just like a partial write.
    std::thread reader ([&] {
        const auto target = folder.getChildFile ("Shared.preset");
        while (! done)
        {
            const auto text = target.loadFileAsString();
            if (text != first && text != second)
                ++torn;
        }
    });
    // Each browser saves 200 times, so writes from both instances interleave with the reads.
    std::thread a ([&] { for (int i = 0; i < 200; ++i) browser.saveUserPreset ("Shared"); });
    std::thread b ([&] { for (int i = 0; i < 200; ++i) other.saveUserPreset ("Shared"); });
    a.join();
    b.join();
    done = true;
    reader.join();

    EXPECT_EQ (torn.load(), 0);
    // Only Shared.preset remains, with no temporary file left by either writer.
    EXPECT_EQ (filesInFolder().size(), 1);
    velmora::test::pumpMessages(); // the posted dialog closes
}

// The tolerant loading rules, and hostile files that must neither crash nor change anything.
TEST_F (PresetStore, LoadingUserFiles)
{
    // 100000 levels of nested arrays; loading it must neither crash nor change anything.
    const juce::String nested = juce::String::repeatedString ("[", 100000) + juce::String::repeatedString ("]", 100000);
    // A valid preset followed by maxPresetFileBytes spaces, so the file is over the limit even
    // though its JSON is well formed.
    const juce::String oversized = "{\"name\": \"Big\", \"params\": {\"eqIn\": 0}}"
                                   + juce::String::repeatedString (" ", static_cast<int> (PresetBrowser::maxPresetFileBytes));
    // listedAs is the JSON name when it is a non-empty string, otherwise the file name without
    // .preset. A load resets every stored parameter, then applies each numeric value clamped to
    // 0..1; strings and booleans are not taken. A file with no usable stored value, no params
    // object, an oversize or too deep nesting changes nothing.
    struct Case
    {
        const char* fileName;
        juce::String text;
        juce::String listedAs;
        std::map<juce::String, float> changes; // the loaded values; empty: nothing changes
    };
    // clang-format off
    const Case cases[] {
        { "only eqIn.preset", R"({"name": "Only EQ", "params": {"eqIn": 0}})", "Only EQ", { { "eqIn", 0.0f } } },
        { "stereo.preset", R"({"name": "Stereo", "params": {"stereoMode": 0.0}})", "Stereo", {} },
        { "strings.preset", R"({"name": "Strings", "params": {"band1Gain": "1.0", "eqIn": "0"}})", "Strings", {} },
        { "clamped.preset", R"({"params": {"band1Gain": 1.7, "band2Gain": -3, "band3Shelf": 1, "eqIn": true}})",
          "clamped", { { "band1Gain", 1.0f }, { "band2Gain", 0.0f }, { "band3Shelf", 1.0f } } },
        { "empty name.preset", R"({"name": "", "params": {"band1Freq": 0.5}})", "empty name", { { "band1Freq", 0.5f } } },
        { "not json.preset", "PRESET band1Gain=1", "not json", {} },
        { "empty.preset", "", "empty", {} },
        { "array.preset", R"([{"params": {"eqIn": 0}}])", "array", {} },
        { "params array.preset", R"({"name": "P", "params": [0, 1]})", "P", {} },
        { "nested.preset", nested, "nested", {} },
        { "big.preset", oversized, "big", {} },
    };
    // clang-format on

    for (const auto& c : cases)
        write (c.fileName, c.text);
    // A saving_ name with the .preset extension is still skipped, as are other extensions and
    // files in subfolders.
    write ("saving_0123456789abcdef0123456789abcdef.preset", R"({"name": "Interrupted", "params": {"eqIn": 0}})");
    write ("notes.txt", R"({"name": "Not a preset", "params": {"eqIn": 0}})");
    folder.getChildFile ("sub").getChildFile ("deeper.preset").replaceWithText (R"({"name": "Deeper"})");

    const auto listed = browser.getUserPresets();
    // Exactly the 11 cases are listed, one entry each.
    EXPECT_EQ (listed.size(), std::size (cases));
    EXPECT_FALSE (userPreset ("Interrupted").has_value());
    EXPECT_FALSE (userPreset ("Not a preset").has_value());
    EXPECT_FALSE (userPreset ("Deeper").has_value());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fileName);
        const auto preset = userPreset (c.listedAs);
        ASSERT_TRUE (preset.has_value());
        EXPECT_EQ (preset->filePath, folder.getChildFile (c.fileName).getFullPathName());

        // Loading RACK first sets a known current name, so a rejected file shows as the name still
        // being RACK.
        browser.loadPreset (browser.getFactoryPresets()[16]); // "RACK"
        setAwayFromDefaults();
        const auto before = snapshot (processor);
        browser.loadPreset (*preset);

        if (c.changes.empty())
        {
            EXPECT_EQ (snapshot (processor), before);
            EXPECT_EQ (browser.getCurrentPresetName(), "RACK");
            continue;
        }
        EXPECT_EQ (browser.getCurrentPresetName(), c.listedAs);
        for (const auto& id : PresetBrowser::presetParameterIds())
        {
            const auto found = c.changes.find (id);
            // Ids the file does not set must have gone to their defaults.
            const auto expected = found != c.changes.end() ? found->second : parameter (processor, id).getDefaultValue();
            EXPECT_NEAR (parameter (processor, id).getValue(), expected, 1.0e-6f) << id;
        }
        for (const auto* id : otherIds)
            EXPECT_EQ (parameter (processor, id).getValue(), before.at (id)) << id;
    }
}

TEST_F (PresetStore, UserPresetsSortNaturallyWithCaseSensitivity)
{
    // Saved in scrambled order; the list must come back with digit runs compared as numbers, so EG
    // 2 is before EG 10, and upper case before lower case, so BASS is first and bass last.
    for (const auto* name : { "Mix Bus Smile", "EG 10", "Bass Tighten", "MIX BUS 3", "EG 2", "BASS", "bass" })
        browser.saveUserPreset (name);
    juce::StringArray names;
    for (const auto& preset : browser.getUserPresets())
        names.add (preset.name);
#if JUCE_WINDOWS
    // Windows' file names ignore case: "bass" is saved over "BASS", one preset under either spelling.
    const auto bass = names.indexOf ("bass", true);
    ASSERT_GE (bass, 0);
    names.remove (bass);
    EXPECT_EQ (names, juce::StringArray ({ "Bass Tighten", "EG 2", "EG 10", "MIX BUS 3", "Mix Bus Smile" }));
#else
    EXPECT_EQ (names, juce::StringArray ({ "BASS", "Bass Tighten", "EG 2", "EG 10", "MIX BUS 3", "Mix Bus Smile", "bass" }));
#endif
}

TEST_F (PresetStore, MissingFolderListsNothing)
{
    EXPECT_TRUE (browser.getUserPresets().empty());
    EXPECT_FALSE (folder.exists()); // made by the first save only
    // A default-constructed File names no folder at all; listing still returns nothing.
    PresetBrowser unnamed (processor, juce::File());
    EXPECT_TRUE (unnamed.getUserPresets().empty());
}

TEST_F (PresetStore, LoadingAnEntryThatIsGoneChangesNothing)
{
    browser.resetToDefaults();
    const auto before = snapshot (processor);
    // A directory named like a preset file serves as one of the entries that cannot be loaded.
    folder.getChildFile ("dir.preset").createDirectory();
    // PresetInfo fields are name, isFactory, filePath and resourceName; each path here is empty,
    // missing, a directory or relative, and none may load.
    for (const auto& path : { juce::String(), folder.getChildFile ("gone.preset").getFullPathName(),
                              folder.getChildFile ("dir.preset").getFullPathName(), juce::String ("relative.preset") })
        browser.loadPreset ({ "Gone", false, path, {} });
    // A factory entry whose resource name matches no embedded resource loads nothing either.
    browser.loadPreset ({ "No resource", true, {}, "bass.preset" });
    EXPECT_EQ (snapshot (processor), before);
    EXPECT_TRUE (browser.getCurrentPresetName().isEmpty());
}

TEST_F (PresetStore, DeletingAfterConfirmation)
{
    browser.saveUserPreset ("One");
    browser.saveUserPreset ("Two");
    const auto one = *userPreset ("One");
    const auto two = *userPreset ("Two");
    // Each save makes its preset current, so Two is current here.
    ASSERT_EQ (browser.getCurrentPresetName(), "Two");

    PresetBrowser::deleteAfterConfirm (0, one, &browser); // Cancel
    EXPECT_TRUE (juce::File (one.filePath).existsAsFile());

    PresetBrowser::deleteAfterConfirm (1, one, &browser); // not the current preset
    EXPECT_FALSE (juce::File (one.filePath).existsAsFile());
    EXPECT_EQ (browser.getCurrentPresetName(), "Two");

    // Deleting the current preset also clears the current name.
    PresetBrowser::deleteAfterConfirm (1, two, &browser);
    EXPECT_FALSE (juce::File (two.filePath).existsAsFile());
    EXPECT_TRUE (browser.getCurrentPresetName().isEmpty());

    // Answered after the editor, and with it the browser, has gone.
    juce::WeakReference<PresetBrowser> gone;
    {
        PresetBrowser shortLived (processor, folder);
        shortLived.saveUserPreset ("Three");
        gone = &shortLived;
    }
    const auto three = *userPreset ("Three");
    // With the browser destroyed the weak reference is null, yet the confirmed file is still
    // deleted.
    PresetBrowser::deleteAfterConfirm (1, three, gone);
    EXPECT_FALSE (juce::File (three.filePath).existsAsFile());

    // A factory entry is never deleted.
    browser.confirmAndDeleteUserPreset (browser.getFactoryPresets()[0]);
    // Runs the message loop so anything the call posted is handled before the test ends.
    velmora::test::pumpMessages();
}
} // namespace
