/*
 * Exercises the preset popup menu and its name dialog. dumpMenu flattens buildMenu into lines of
 * "id text": "> " marks a submenu, two spaces indent its items, "---" is a separator and "
 * (disabled)" ends a disabled item. The tests feed handleMenuResult ids as the menu would return
 * them. The fixture writes small user preset files into a temporary folder, and each test then
 * checks the current preset name, parameter values and the dialog. Dialog closes arrive as posted
 * messages, so tests pump the message loop before checking that a dialog has gone.
 */
#include "presets/PresetBrowser.h"
#include "processor/VelmoraProcessor.h"
#include "support/MenuDump.h"
#include "support/MessagePump.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

namespace
{
using velmora::PresetBrowser;
using velmora::VelmoraProcessor;
using velmora::test::dumpMenu;

// Members are built in declaration order, so the temporary folder exists before folder is derived
// from it, and processor and folder exist before browser takes them.
class PresetMenu : public ::testing::Test
{
protected:
    // Writes a two-field preset, e.g. ("b", "beta") gives b.preset holding {"name": "beta",
    // "params": {"band1Gain": 0.5}}; the folder is made here because nothing before a save creates
    // it.
    void writeUserPreset (const juce::String& fileName, const juce::String& name, float band1Gain = 0.5f)
    {
        folder.createDirectory();
        ASSERT_TRUE (folder.getChildFile (fileName + ".preset")
                         .replaceWithText ("{\"name\": \"" + name + "\", \"params\": {\"band1Gain\": " + juce::String (band1Gain) + "}}"));
    }

    // Normalised value in 0..1, the same scale the preset files hold.
    float value (const juce::String& id) { return processor.parameters.getParameter (id)->getValue(); }

    // Runs the message loop for 20 ms so posted messages, such as a dialog's close, are delivered
    // before the next check.
    static void pump() { velmora::test::pumpMessages (std::chrono::milliseconds (20)); }

    velmora::test::TemporaryFolder temporary;
    // Not created on construction; only writeUserPreset or a save makes it, which NameDialogLayout
    // relies on when it checks that nothing was written.
    juce::File folder = temporary.getFile().getChildFile ("Velmora").getChildFile ("Presets");
    VelmoraProcessor processor;
    PresetBrowser browser { processor, folder };
    juce::Component editor;
    juce::TextButton presetButton;

    // The button is made a child of the sized editor because Save Preset hosts its dialog on the
    // target's parent and sizes it to that parent; a button with no parent opens no dialog.
    void SetUp() override
    {
        editor.setSize (800, 600);
        editor.addAndMakeVisible (presetButton);
    }
};

// Expected factory submenu: a "> Factory" header, then the 24 names in menu order, numbered
// consecutively from factoryBaseId, so the 17th, RACK, is factoryBaseId + 16.
juce::StringArray factoryLines()
{
    juce::StringArray lines { "> Factory" };
    int id = PresetBrowser::factoryBaseId;
    for (const auto* name : { "Air Lift", "BASS", "Bass Tighten", "DRUM BUS", "De-Mud", "EG 1", "EG 2", "FLOOR", "HAT",
                              "KIK N", "KIK O", "MIX BUS 1", "MIX BUS 2", "MIX BUS 3", "Mix Bus Smile", "OH", "RACK",
                              "RIDE", "ROM", "SN B", "SN T", "Snare Crack", "Vocal Presence", "Warm and Dark" })
        lines.add ("  " + juce::String (id++) + " " + name);
    return lines;
}

// With no user files the header is a disabled placeholder, the User submenu holds only a disabled
// hint, and no delete submenu is built.
TEST_F (PresetMenu, ItemsWithoutUserPresets)
{
    juce::StringArray expected { "65535 No preset selected (disabled)", "---" };
    expected.addArray (factoryLines());
    expected.addArray ({ "> User", "  4093 (no user presets yet -- Save Preset) (disabled)", "---", "4500 Default", "3000 Save Preset" });
    EXPECT_EQ (dumpMenu (browser.buildMenu()).joinIntoString ("\n"), expected.joinIntoString ("\n"));
}

TEST_F (PresetMenu, ItemsWithUserPresetsAndTheCurrentName)
{
    writeUserPreset ("b", "beta");
    writeUserPreset ("a", "Alpha");

    // The header names the current preset; nothing is ticked.
    browser.handleMenuResult (PresetBrowser::factoryBaseId + 16, &presetButton);
    // The result id factoryBaseId + 16 picked the 17th factory item, RACK.
    EXPECT_EQ (browser.getCurrentPresetName(), "RACK");

    juce::StringArray expected { "65535 Preset: RACK (disabled)", "---" };
    expected.addArray (factoryLines());
    // User items count up from userBaseId and delete items from deleteBaseId in the same order, so
    // Alpha is 2000 and 4000 although its file was written second; the delete submenu appears only
    // once a user preset exists.
    expected.addArray ({ "> User", "  2000 Alpha", "  2001 beta", "---", "4500 Default", "3000 Save Preset",
                         "> Delete User Preset...", "  4000 Alpha", "  4001 beta" });
    EXPECT_EQ (dumpMenu (browser.buildMenu()).joinIntoString ("\n"), expected.joinIntoString ("\n"));

    // Default clears the name, so the header returns to the placeholder.
    browser.handleMenuResult (PresetBrowser::defaultItemId, &presetButton);
    EXPECT_EQ (dumpMenu (browser.buildMenu())[0], "65535 No preset selected (disabled)");
}

TEST_F (PresetMenu, ResultsDispatchToTheStore)
{
    writeUserPreset ("Mine", "Mine", 0.9f);

    // userBaseId is the first listed user preset, here the only one.
    browser.handleMenuResult (PresetBrowser::userBaseId, &presetButton);
    EXPECT_EQ (browser.getCurrentPresetName(), "Mine");
    EXPECT_FLOAT_EQ (value ("band1Gain"), 0.9f);

    browser.handleMenuResult (PresetBrowser::defaultItemId, &presetButton);
    EXPECT_EQ (browser.getCurrentPresetName(), "");
    // Default puts band1Gain back at its default, 0.5 normalised, as well as clearing the name.
    EXPECT_FLOAT_EQ (value ("band1Gain"), 0.5f);

    // Ids past the lists read now, or of no item, change nothing.
    for (const int id : { 0, 1024, PresetBrowser::userBaseId + 1, 2999, 3001, 4001, 4093, 4094, 4999, 65535, -1 })
    {
        // 2001 and 4001 name a second user entry that does not exist, 4093 is the disabled hint
        // and 65535 the header, while 2999, 3001, 4094 and 4999 fall beside real ids.
        browser.handleMenuResult (id, &presetButton);
        EXPECT_EQ (browser.getCurrentPresetName(), "") << id;
        EXPECT_EQ (browser.getNameDialog(), nullptr) << id;
    }

    // "Save Preset" opens one dialog over the target's parent, and none without a parent.
    juce::TextButton loose;
    // loose was never added to a component, so it has no parent to host the dialog.
    browser.handleMenuResult (PresetBrowser::saveItemId, &loose);
    browser.handleMenuResult (PresetBrowser::saveItemId, nullptr);
    EXPECT_EQ (browser.getNameDialog(), nullptr);
    browser.handleMenuResult (PresetBrowser::saveItemId, &presetButton);
    auto* dialog = browser.getNameDialog();
    ASSERT_NE (dialog, nullptr);
    // A second Save Preset keeps the open dialog instead of stacking another, leaving the editor
    // with the button and one dialog.
    browser.handleMenuResult (PresetBrowser::saveItemId, &presetButton);
    EXPECT_EQ (browser.getNameDialog(), dialog);
    EXPECT_EQ (editor.getNumChildComponents(), 2);
}

// More user presets than the menu lists: no id reaches another item's.
TEST_F (PresetMenu, IdsAtTheUserPresetCap)
{
    // The loop writes cap + 1 files; names padded to four digits sort in numeric order, so p0000
    // to p0499 are the listed ones, which the p0499 checks show makes cap 500.
    const auto cap = static_cast<int> (PresetBrowser::maxListedUserPresets);
    for (int i = 0; i <= cap; ++i)
        writeUserPreset ("p" + juce::String (i).paddedLeft ('0', 4), "p" + juce::String (i).paddedLeft ('0', 4), 0.9f);

    const auto lines = dumpMenu (browser.buildMenu());
    EXPECT_TRUE (lines.contains ("  " + juce::String (PresetBrowser::userBaseId + cap - 1) + " p0499"));
    EXPECT_TRUE (lines.contains ("  " + juce::String (PresetBrowser::deleteBaseId + cap - 1) + " p0499"));
    EXPECT_FALSE (lines.joinIntoString ("\n").contains ("p0500"));
    // With deleteBaseId 4000 and defaultItemId 4500, the last delete id is 4000 + 500 - 1 = 4499,
    // right below Default; the last user id, 2499, stays below Save at 3000.
    EXPECT_EQ (PresetBrowser::deleteBaseId + cap - 1, PresetBrowser::defaultItemId - 1);
    EXPECT_LT (PresetBrowser::userBaseId + cap - 1, PresetBrowser::saveItemId);

    // The first id past the cap loads nothing; "Default" still resets.
    browser.handleMenuResult (PresetBrowser::userBaseId + cap, &presetButton);
    EXPECT_EQ (browser.getCurrentPresetName(), "");
    browser.handleMenuResult (PresetBrowser::userBaseId + cap - 1, &presetButton);
    EXPECT_EQ (browser.getCurrentPresetName(), "p0499");
    browser.handleMenuResult (PresetBrowser::defaultItemId, &presetButton);
    EXPECT_EQ (browser.getCurrentPresetName(), "");
    // Files past the cap are only left out of the menu; all 501 stay on disk.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.preset").size(), cap + 1);
}

TEST_F (PresetMenu, NameDialogLayout)
{
    // Loading RACK first gives the dialog a name to prefill.
    browser.handleMenuResult (PresetBrowser::factoryBaseId + 16, &presetButton);
    browser.showSaveDialog (editor);
    auto* dialog = browser.getNameDialog();
    ASSERT_NE (dialog, nullptr);

    EXPECT_EQ (dialog->getComponentID(), "presetNameDialog");
    EXPECT_EQ (dialog->getParentComponent(), &editor);
    // The dialog is the editor's last child and always on top, covering the whole editor.
    EXPECT_EQ (editor.getIndexOfChildComponent (dialog), editor.getNumChildComponents() - 1);
    EXPECT_TRUE (dialog->isAlwaysOnTop());
    EXPECT_EQ (dialog->getBounds(), editor.getLocalBounds());
    EXPECT_EQ (dialog->title.getText(), "Save Preset");
    EXPECT_EQ (dialog->nameEditor.getText(), "RACK");
    EXPECT_EQ (dialog->nameEditor.getHighlightedRegion(), juce::Range<int> (0, 4)); // typing replaces it

    // W 800, H 600: box 320 wide, inner area from 248, 304 wide.
    EXPECT_EQ (dialog->title.getBounds(), juce::Rectangle<int> (248, 246, 304, 24));
    // The box is centred, (800 - 320) / 2 = 240, with 8 px padding inside, giving the inner x 248
    // and width 320 - 16 = 304.
    EXPECT_EQ (dialog->nameEditor.getBounds(), juce::Rectangle<int> (248, 272, 304, 28));
    // Save sits at the inner area's right edge, 248 + 304 - 90 = 462, and Cancel 8 px to its left,
    // 462 - 8 - 90 = 364.
    EXPECT_EQ (dialog->saveButton.getBounds(), juce::Rectangle<int> (462, 303, 90, 26));
    EXPECT_EQ (dialog->cancelButton.getBounds(), juce::Rectangle<int> (364, 303, 90, 26));

    // Too narrow for the buttons' texts side by side: the box spans all but 8 px at either side
    // (44 wide, inner area from 16, 28 wide) and Cancel goes under Save.
    dialog->setSize (60, 200);
    // Stacked buttons take the whole inner width, Cancel 26 + 4 px below Save.
    EXPECT_EQ (dialog->saveButton.getBounds(), juce::Rectangle<int> (16, 103, 28, 26));
    EXPECT_EQ (dialog->cancelButton.getBounds(), juce::Rectangle<int> (16, 133, 28, 26));
    EXPECT_EQ (dialog->layout().box, juce::Rectangle<int> (8, 44, 44, 142));

    // Return and Escape in the field neither save nor close.
    dialog->nameEditor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    dialog->nameEditor.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    // Pumping gives any posted close a chance to run before checking that the dialog stayed; the
    // folder still does not exist because nothing was saved.
    pump();
    EXPECT_EQ (browser.getNameDialog(), dialog);
    EXPECT_FALSE (folder.exists());

    dialog->cancelClicked();
    EXPECT_EQ (browser.getNameDialog(), dialog); // closed by a posted message
    pump();
    EXPECT_EQ (browser.getNameDialog(), nullptr);
    // Only the button is left once the dialog is removed.
    EXPECT_EQ (editor.getNumChildComponents(), 1);
    EXPECT_FALSE (folder.exists());
}

TEST_F (PresetMenu, NameDialogSavesUnderTheTypedName)
{
    // 300 characters, more than the 128 a file name keeps.
    const auto longName = juce::String::repeatedString ("x", 300);
    struct Case
    {
        juce::String typed, fileName, storedName;
    };
    // The file name is the trimmed text without illegal characters, cut to 128 characters, and
    // falls back to Untitled Preset when nothing is left or it would start with a dot; the stored
    // name is the trimmed text, or Untitled Preset when blank.
    const Case cases[] {
        { "", "Untitled Preset", "Untitled Preset" },
        { "   ", "Untitled Preset", "Untitled Preset" },
        { "  Drums  ", "Drums", "Drums" },
        { "a/b:c?*", "abc", "a/b:c?*" },
        { "???", "Untitled Preset", "???" }, // no legal character left: never a hidden ".preset"
        { ".hidden", "Untitled Preset", ".hidden" },
        { longName, longName.substring (0, 128), longName },
        { "Drums", "Drums", "Drums" }, // an existing name is replaced
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed.substring (0, 20));
        // Each round opens a fresh dialog through the menu path, so the previous one must have
        // closed in the last pump.
        browser.handleMenuResult (PresetBrowser::saveItemId, &presetButton);
        auto* dialog = browser.getNameDialog();
        ASSERT_NE (dialog, nullptr);
        dialog->nameEditor.setText (c.typed);
        dialog->saveClicked();
        pump();
        EXPECT_EQ (browser.getNameDialog(), nullptr);

        const auto file = folder.getChildFile (c.fileName + ".preset");
        ASSERT_TRUE (file.existsAsFile());
        // Reads the name back from the file's bytes rather than from the browser's list.
        EXPECT_EQ (PresetBrowser::presetNameFromJson (file.loadFileAsString().toRawUTF8(),
                                                      static_cast<int> (file.getSize())),
                   c.storedName);
        EXPECT_EQ (browser.getCurrentPresetName(), c.storedName);
    }
    // Repeated saves overwrite, so Untitled Preset, Drums, abc and the 128-character name are the
    // only 4 files.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no).size(), 4);
}

// Results and posted closes that arrive after the editor (and its browser) have gone.
TEST (PresetMenuLifetime, LateCallbacksDoNothing)
{
    velmora::test::TemporaryFolder temporary;
    VelmoraProcessor processor;
    auto& gain = *processor.parameters.getParameter ("band1Gain");
    // Set away from its default so a reset or load run by a late callback would show.
    gain.setValueNotifyingHost (1.0f);

    std::function<void (int)> callback;
    {
        juce::Component editor;
        editor.setSize (400, 300);
        juce::TextButton button;
        editor.addAndMakeVisible (button);
        PresetBrowser browser { processor, temporary.getFile() };
        // The callback is made from pointers to a browser and a button that are both destroyed at
        // the end of this block.
        callback = PresetBrowser::makeMenuCallback (&browser, &button);

        browser.showSaveDialog (editor);
        browser.getNameDialog()->saveClicked(); // posts a close that runs after the browser is gone
    }
    // Default, a factory load and Save would each act on a live browser; here none may touch the
    // gain or open anything.
    for (const int id : { PresetBrowser::defaultItemId, PresetBrowser::factoryBaseId, PresetBrowser::saveItemId })
        callback (id);
    // Lets the close posted by saveClicked arrive after its browser is gone.
    velmora::test::pumpMessages (std::chrono::milliseconds (20));
    EXPECT_EQ (gain.getValue(), 1.0f);

    // A browser alive but a target gone: "Save Preset" opens nothing.
    PresetBrowser browser { processor, temporary.getFile() };
    {
        juce::Component editor;
        juce::TextButton button;
        editor.addAndMakeVisible (button);
        // Only the target is destroyed this time; the browser outlives the callback's button.
        callback = PresetBrowser::makeMenuCallback (&browser, &button);
    }
    callback (PresetBrowser::saveItemId);
    EXPECT_EQ (browser.getNameDialog(), nullptr);
}
} // namespace
