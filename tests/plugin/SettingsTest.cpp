/*
 * Exercises the settings file that holds the process-wide hybrid flag. The tests cover where the
 * file lives, the exact text saveSettings writes, which contents loadSettings accepts, and how
 * reloadSettingsIfChanged compares against the cached modification time. They also check that
 * concurrent saves never let a reader see a broken file. A fixture redirects the file into a fresh
 * temporary folder through an environment variable and restores the flag after each test, because
 * namHybridEnabled is shared by the whole test process. Inputs deep enough to overflow a recursive
 * parser are loaded on a small stack.
 */
#include "processor/Settings.h"
#include "support/ScopedEnvironment.h"
#include "support/SmallStack.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

namespace
{
using namespace velmora;

using test::ScopedEnvironment;
using test::TemporaryFolder;

class SettingsFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        settingsState(); // the process-wide first load happens before the file is redirected
        flagBefore = namHybridEnabled().load();
        // The "nested" folder does not exist yet, so the first save must create it.
        path = folder.getFile().getChildFile ("nested").getChildFile ("settings.json");
        // The optional lets the redirect be built once the path is known, and it is undone when
        // the fixture is destroyed.
        redirect.emplace ("VELMORA_SETTINGS_FILE", path.getFullPathName());
    }

    // Other tests in this process expect the flag as they found it.
    void TearDown() override { namHybridEnabled() = flagBefore; }

    // This writes the text directly, bypassing saveSettings, the way a user editing the file
    // would, and creates the folder if needed.
    void writeByHand (const juce::String& text)
    {
        path.getParentDirectory().createDirectory();
        ASSERT_TRUE (path.replaceWithText (text, false, false, nullptr));
    }

    TemporaryFolder folder;
    juce::File path;
    bool flagBefore = false;
    std::optional<ScopedEnvironment> redirect;
};

// Reads the one file opened, to its end (JUCE's readers take the size from the path,
// which may meanwhile name a newer file).
juce::String fileBytes (const juce::File& file)
{
    std::ifstream in (file.getFullPathName().toStdString(), std::ios::binary);
    return std::string (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
}

TEST_F (SettingsFile, SaveWritesExactTextAndCreatesMissingFolders)
{
    // The missing parent folder must be created by saveSettings itself.
    ASSERT_FALSE (path.getParentDirectory().exists());

    for (const bool value : { true, false })
    {
        namHybridEnabled() = value;
        saveSettings();
        // The bytes must match exactly, including the space after the colon and the absence of a
        // trailing newline.
        EXPECT_EQ (fileBytes (path), value ? R"({"namHybrid": true})" : R"({"namHybrid": false})");
    }

    // Nothing but the settings file is left behind.
    EXPECT_EQ (path.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

TEST_F (SettingsFile, LoadTakesObjectsOnlyAndKeepsFlagOtherwise)
{
    // 65536 opening brackets with no closing ones make a deep array that is never closed.
    const std::string deepArray (65536, '[');
    std::string deepObject;
    // 20000 repetitions of {"a": nest objects just as deeply without ever closing them.
    for (int i = 0; i < 20000; ++i)
        deepObject += R"({"a":)";
    // The string value holds 1000 brackets and an escaped quote, so the parser must track strings
    // and escapes to avoid counting them as nesting.
    const std::string quotedBrackets = R"({"namHybrid": true, "note": ")" + std::string (1000, '[') + R"(\"'[{"})";

    struct Case
    {
        const char* content; // nullptr: no file at all
        bool before;
        bool after;
    };
    // Only a JSON object changes the flag. In an object a missing key reads as false and 1 reads
    // as true, while an array, a bare literal, broken or empty text, or a missing file leaves the
    // flag as it was. Several inputs appear with both starting values to show this.
    const Case cases[] = {
        { R"({"namHybrid": true})", false, true },
        { R"({"namHybrid": false})", true, false },
        { R"({"namHybrid": true, "other": [1, 2]})", false, true },
        { "{}", true, false },
        { R"({"namHybrid": 1})", false, true },
        { "[true]", false, false },
        { "[true]", true, true },
        { "true", false, false },
        { "true", true, true },
        { "not json at all", true, true },
        { R"({"namHybrid": tr)", true, true },
        { "", true, true },
        { nullptr, true, true },
        { nullptr, false, false },
        // The reader recurses per level: this would overflow the stack of any thread.
        { deepArray.c_str(), true, true },
        { deepArray.c_str(), false, false },
        { deepObject.c_str(), true, true },
        // Brackets inside strings do not nest.
        { quotedBrackets.c_str(), false, true },
    };

    for (const auto& c : cases)
    {
        // The file is deleted before each case, so the nullptr cases really see no file.
        path.deleteFile();
        if (c.content != nullptr)
            writeByHand (c.content);

        namHybridEnabled() = c.before;
        test::runOnSmallStack ([] { loadSettings(); });
        EXPECT_EQ (namHybridEnabled().load(), c.after) << (c.content != nullptr ? c.content : "(no file)") << " from " << c.before;
        // After every load, including refused ones, the cached time must equal the file's current
        // time; a missing file gives the same value fileModifiedTime returns for it.
        EXPECT_EQ (settingsState().settingsModifiedTime.load(), fileModifiedTime (path));
    }
}

TEST_F (SettingsFile, FolderInPlaceOfFileChangesNothing)
{
    // A directory sits where the settings file should be.
    ASSERT_TRUE (path.createDirectory());
    namHybridEnabled() = true;
    loadSettings();
    EXPECT_TRUE (namHybridEnabled());

    saveSettings();
    EXPECT_TRUE (path.isDirectory());
    EXPECT_TRUE (namHybridEnabled());
    // findFiles counts only files: the save must leave no settings file and no temporary file
    // behind.
    EXPECT_EQ (path.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, "*"), 0);
}

TEST_F (SettingsFile, UncreatableFolderWritesNothing)
{
    // The would-be parent folder is a file.
    writeByHand ("{}");
    // The new path's parent is the file just written, so no folder can be created for it.
    ScopedEnvironment below ("VELMORA_SETTINGS_FILE", path.getChildFile ("settings.json").getFullPathName());

    namHybridEnabled() = true;
    saveSettings();
    // The existing file keeps its exact content, and the in-memory flag is unchanged as well.
    EXPECT_EQ (fileBytes (path), "{}");
    EXPECT_TRUE (namHybridEnabled());
}

TEST_F (SettingsFile, LocationFollowsVariableElseApplicationData)
{
    EXPECT_EQ (settingsFile(), path);

    {
        // A relative value is resolved against the current working directory.
        ScopedEnvironment relative ("VELMORA_SETTINGS_FILE", juce::String ("relative/settings.json"));
        EXPECT_EQ (settingsFile(), juce::File::getCurrentWorkingDirectory().getChildFile ("relative/settings.json"));
    }

#if JUCE_WINDOWS
    // The roaming application-data folder; the test leaves the real settings file alone.
    ScopedEnvironment unset ("VELMORA_SETTINGS_FILE", std::nullopt);
    // The expected location is built from APPDATA plus a Velmora subfolder, and the variable must
    // be set for that.
    const char* appData = std::getenv ("APPDATA");
    ASSERT_NE (appData, nullptr);
    EXPECT_EQ (settingsFile(), juce::File (juce::String::fromUTF8 (appData)).getChildFile ("Velmora\\settings.json"));
#else
    // HOME is pointed into the temporary folder, so the save below never touches a real
    // configuration folder.
    const auto home = folder.getFile().getChildFile ("home");
    ScopedEnvironment newHome ("HOME", home.getFullPathName());
    ScopedEnvironment unset ("VELMORA_SETTINGS_FILE", std::nullopt);
    const auto expected = home.getChildFile (".config/Velmora/settings.json");
    EXPECT_EQ (settingsFile(), expected);

    namHybridEnabled() = true;
    saveSettings();
    EXPECT_EQ (fileBytes (expected), R"({"namHybrid": true})");
#endif
}

TEST_F (SettingsFile, OwnSaveIsNotReloadedButHandEditIs)
{
    namHybridEnabled() = true;
    saveSettings();

    // Only the in-memory value changes: the file's time is the cached one, so no reload.
    namHybridEnabled() = false;
    reloadSettingsIfChanged();
    EXPECT_FALSE (namHybridEnabled());

    // An edit right after the save (well within the same second) is still seen.
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    writeByHand (R"({"namHybrid": true})");
    reloadSettingsIfChanged();
    EXPECT_TRUE (namHybridEnabled());
}

TEST_F (SettingsFile, DeletedFileKeepsFlagAndIsReadWhenBack)
{
    writeByHand (R"({"namHybrid": true})");
    loadSettings();
    ASSERT_TRUE (namHybridEnabled());

    path.deleteFile();
    // With the file deleted the flag is kept, and the cached time drops to 0.
    reloadSettingsIfChanged();
    EXPECT_TRUE (namHybridEnabled());
    EXPECT_EQ (settingsState().settingsModifiedTime.load(), 0);

    writeByHand (R"({"namHybrid": false})");
    // The file comes back with a different time from the cached 0, so it is read again.
    reloadSettingsIfChanged();
    EXPECT_FALSE (namHybridEnabled());
}

TEST_F (SettingsFile, ConcurrentSavesNeverLeaveABrokenFile)
{
    writeByHand (R"({"namHybrid": false})");
    std::atomic<bool> writing { true };
    std::atomic<int> badReads { 0 };
    juce::String badText;

    // The reader keeps re-reading the whole file while the writers run. Any text other than one of
    // the two exact forms counts as a bad read, and the first one is kept for the message.
    std::thread reader ([&] {
        while (writing)
        {
            std::ifstream in (path.getFullPathName().toStdString(), std::ios::binary);
#if JUCE_WINDOWS
            // Windows refuses to open a file while a rename replaces it: no text to judge.
            if (! in.is_open())
                continue;
#endif
            const juce::String text { std::string (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>()) };
            if (text != R"({"namHybrid": true})" && text != R"({"namHybrid": false})")
                if (++badReads == 1)
                    badText = text;
        }
    });

    std::vector<std::thread> writers;
    // Four writers save 100 times each, and the offset w makes their values differ at the same
    // moment.
    for (int w = 0; w < 4; ++w)
        writers.emplace_back ([w] {
            for (int i = 0; i < 100; ++i)
            {
                namHybridEnabled() = (i + w) % 2 == 0;
                saveSettings();
            }
        });
    for (auto& w : writers)
        w.join();
    writing = false;
    reader.join();

    EXPECT_EQ (badReads.load(), 0) << "first bad read: '" << badText << "'";
    // Exactly one file remains: the saves leave no temporary files behind.
    EXPECT_EQ (path.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, "*"), 1);
}
} // namespace
