#pragma once

#include "presets/AlertWindows.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>
#include <vector>

namespace velmora
{
// The lists a console-preset menu was built from, kept by its result callback.
struct ConsoleMenuChoices
{
    struct Entry
    {
        juce::String name; // file name without the extension
        juce::File file;   // the listed file itself, which loading and deleting address
    };

    juce::File folder;
    std::vector<Entry> user;
    std::vector<std::pair<juce::String, juce::String>> builtIn; // display name, resource name
};

// Console presets: the settings of every instance in console order, saved as one file and
// applied back to the instances. Static functions only. [message thread only]
class ConsolePresets
{
public:
    // A file larger than this is never read (a real one is under 1 KiB per instance).
    static constexpr size_t maxFileBytes = 4 * 1024 * 1024;

    // Menu ids. The menu lists at most maxListedUserPresets user console presets, so the load
    // and delete blocks never reach each other or the built-ins.
    static constexpr int saveItemId = 1;
    static constexpr int noUserPresetsItemId = -1;
    static constexpr int userBaseId = 1000;
    static constexpr int deleteBaseId = 2000;
    static constexpr int builtInBaseId = 3000;
    static constexpr size_t maxListedUserPresets = 1000;

    static const std::vector<juce::String>& moduleParameterIds();

    // "Velmora/ConsolePresets" in the user's application-data folder.
    static juce::File defaultFolder();
    static juce::File presetFile (const juce::String& name);
    static juce::File presetFile (const juce::String& name, const juce::File& folder);

    // The modal callback of the save window: on result 1 saves under the text of its "name" editor.
    static void saveConsolePreset (juce::AlertWindow* window, int result, const juce::File& folder);
    // Writes the console preset of every instance; false when nothing could be written (the old file stays).
    static bool saveConsolePreset (const juce::String& enteredName, const juce::File& folder);
    // The text a save writes for the instances now registered.
    static std::string consolePresetText (const juce::String& name);

    static void applyConsolePreset (const juce::String& text);

    static ConsoleMenuChoices collectChoices (const juce::File& folder);
    static juce::PopupMenu buildMenu (const ConsoleMenuChoices& choices);
    static void showMenu (juce::Component& target);
    // The windows a result opens go over `editor` and at its scale.
    static void handleMenuResult (int result, const ConsoleMenuChoices& choices, const juce::Component* editor = nullptr);
    static void deleteAfterConfirm (int result, const juce::File& file);

    // Opens the save window for a console preset in the folder.
    static void showSaveWindow (const juce::File& folder, PopupPlacement where = {});
};
} // namespace velmora
