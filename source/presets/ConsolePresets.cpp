/*
 * Saves, lists, loads and deletes console presets. These are JSON files holding, for each
 * registered Velmora instance in registry order, the normalised values of a fixed list of
 * parameters. consolePresetText builds this text from ConsoleRegistry and saveConsolePreset writes
 * it atomically. applyConsolePreset pairs the saved modules with the current instances by
 * position. collectChoices gathers user files and built-in resources, buildMenu gives each choice
 * an id in a separate range, and handleMenuResult maps the chosen id back to a save window, a load
 * or a delete question.
 */
#include "presets/ConsolePresets.h"

#include "presets/AlertWindows.h"
#include "presets/AtomicFile.h"
#include "presets/PresetBrowser.h"
#include "processor/ConsoleRegistry.h"
#include "processor/VelmoraProcessor.h"

#include <BinaryData.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace velmora
{
namespace
{
constexpr const char* extension = ".consolepreset";
constexpr const char* untitledConsoleName = "Untitled Console";

// With exceptions disabled, bad text gives a discarded value instead of throwing, and callers
// check is_discarded.
nlohmann::json parseStrict (const char* begin, size_t numBytes)
{
    return nlohmann::json::parse (begin, begin + numBytes, nullptr, false);
}

// The save window, which puts the keyboard into its name field as soon as the system has shown
// it: a window of its own appears some time after it was asked for, and until then no field of
// it can take the keyboard.
class SaveWindow : public ScaledAlertWindow, private juce::Timer
{
public:
    explicit SaveWindow (PopupPlacement where)
        : ScaledAlertWindow ("Save console preset", "Name for this setup of all your Velmora modules:",
                             juce::MessageBoxIconType::NoIcon, where)
    {
        addTextEditor ("name", {}, {});
        addButton ("Save", 1, juce::KeyPress (juce::KeyPress::returnKey));
        addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
        // Polls every 20 ms until the field has taken the keyboard focus.
        startTimer (20);
    }

private:
    void timerCallback() override
    {
        auto* field = getTextEditor ("name");
        // Two seconds at most: a window that cannot be shown must not keep asking for the focus.
        if (field == nullptr || field->hasKeyboardFocus (false) || ++ticks > 100)
            stopTimer();
        else if (field->isShowing())
            field->grabKeyboardFocus();
    }

    int ticks = 0;
};

// Only numeric entries for listed ids are applied. Parameters missing from the file, or with
// non-numeric values, keep their current values.
void applyModule (const nlohmann::json& module, VelmoraProcessor& instance)
{
    if (! module.is_object())
        return;
    const auto params = module.find ("params");
    if (params == module.end() || ! params->is_object())
        return;

    for (const auto& id : ConsolePresets::moduleParameterIds())
    {
        const auto value = params->find (id.toStdString());
        if (value == params->end() || ! value->is_number())
            continue;
        auto* parameter = instance.parameters.getParameter (id);
        if (parameter == nullptr)
            continue;

        // One short gesture per value, so a host that records automation sees each change.
        parameter->beginChangeGesture();
        // Values are normalised, so the clamp turns 1.3 into 1.0 and -0.2 into 0.0.
        parameter->setValueNotifyingHost (static_cast<float> (std::clamp (value->get<double>(), 0.0, 1.0)));
        parameter->endChangeGesture();
    }
}
} // namespace

const std::vector<juce::String>& ConsolePresets::moduleParameterIds()
{
    // The same list decides what is written and what is read back. Keys in a file that are not
    // listed are ignored, and a listed id that an older file lacks leaves its parameter unchanged.
    static const std::vector<juce::String> ids {
        // clang-format off
        "band1Freq",  "band1Gain",   "band1Shelf", "band2Freq",  "band2Gain",  "band3Freq",  "band3Gain",
        "band3Shelf", "bandpassIn",  "eqIn",       "band1FreqR", "band1GainR", "band1ShelfR", "band2FreqR",
        "band2GainR", "band3FreqR",  "band3GainR", "band3ShelfR", "stereoMode" };
    return ids;
}

juce::File ConsolePresets::defaultFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Velmora/ConsolePresets");
}

juce::File ConsolePresets::presetFile (const juce::String& name)
{
    return presetFile (name, defaultFolder());
}

juce::File ConsolePresets::presetFile (const juce::String& name, const juce::File& folder)
{
    // The file name is the legal form of the preset name plus ".consolepreset", with "Untitled
    // Console" as the fallback name.
    return folder.getChildFile (PresetBrowser::legalPresetFileName (name, untitledConsoleName) + extension);
}

std::string ConsolePresets::consolePresetText (const juce::String& name)
{
    // nlohmann's object keeps its keys sorted, which is the file's layout.
    nlohmann::json root = nlohmann::json::object();
    root["name"] = name.toStdString();
    root["modules"] = nlohmann::json::array();
    for (auto* instance : ConsoleRegistry::getOrderedInstances())
    {
        // getValue gives the normalised value, the same range applyModule clamps to. An instance
        // without a listed parameter simply has no key for it.
        nlohmann::json params = nlohmann::json::object();
        // clang-format on
        for (const auto& id : moduleParameterIds())
            if (auto* parameter = instance->parameters.getParameter (id))
                params[id.toStdString()] = static_cast<double> (parameter->getValue());
        // Each module is an object {"params": {...}}, the shape applyModule looks for.
        root["modules"].push_back ({ { "params", params } });
    }
    return root.dump (2);
}

bool ConsolePresets::saveConsolePreset (const juce::String& enteredName, const juce::File& folder)
{
    // A blank name becomes "Untitled Console" in both the file name and the stored "name".
    auto name = enteredName.trim();
    if (name.isEmpty())
        name = untitledConsoleName;

    folder.createDirectory(); // a failure shows as a failed write below
    // Any std::exception thrown while building or dumping the text becomes a false result, with
    // nothing written.
    try
    {
        const auto text = consolePresetText (name);
        // Flushed to a temporary sibling and renamed over the target: the old file stays whole
        // until the new one is complete.
        return writeFileAtomically (presetFile (name, folder), text.data(), text.size());
    }
    catch (const std::exception&)
    {
        return false;
    }
}

void ConsolePresets::saveConsolePreset (juce::AlertWindow* window, int result, const juce::File& folder)
{
    // Only result 1, the Save button, saves. A null window, which the SafePointer gives once the
    // window is gone, does nothing.
    if (result != 1 || window == nullptr)
        return;
    const auto* editor = window->getTextEditor ("name");
    saveConsolePreset (editor != nullptr ? editor->getText() : juce::String(), folder);
}

void ConsolePresets::applyConsolePreset (const juce::String& text)
{
    if (text.isEmpty())
        return;

    const auto bytes = text.toStdString();
    const auto root = parseStrict (bytes.data(), bytes.size());
    // Unparseable text, or text whose root is not an object, changes nothing.
    if (root.is_discarded() || ! root.is_object())
        return;
    const auto modules = root.find ("modules");
    if (modules == root.end() || ! (modules->is_array() || modules->is_object()))
        return;

    // Module i goes to instance i. Extra modules are dropped, and extra instances keep their
    // values: three modules and two instances apply only the first two.
    const auto instances = ConsoleRegistry::getOrderedInstances();
    size_t i = 0;
    for (const auto& module : *modules) // array elements in order, or member values in key order
    {
        if (i >= instances.size())
            break;
        applyModule (module, *instances[i]);
        ++i;
    }
}

ConsoleMenuChoices ConsolePresets::collectChoices (const juce::File& folder)
{
    ConsoleMenuChoices choices;
    choices.folder = folder;

    // An empty folder path, or one that is not a directory, lists no user presets, and the
    // built-ins are still listed.
    if (folder.getFullPathName().isNotEmpty() && folder.isDirectory())
    {
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, juce::String ("*") + extension))
            if (! isAtomicWriteTemporary (file)) // what an interrupted save left
                choices.user.push_back ({ file.getFileNameWithoutExtension(), file });
        const auto byName = [] (const auto& a, const auto& b) { return a.name.compareIgnoreCase (b.name) < 0; };
        // The sort ignores case and is stable, so names equal apart from case keep the order they
        // were found in. The cap then drops the names that sort last.
        std::stable_sort (choices.user.begin(), choices.user.end(), byName);
        if (choices.user.size() > maxListedUserPresets)
            choices.user.resize (maxListedUserPresets);
    }

    // Built-ins are the resources whose names end in "_consolepreset". A shown name comes from the
    // stripped resource name unless the preset's JSON gives a non-empty name.
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const juce::String resource (BinaryData::namedResourceList[i]);
        if (! resource.endsWith ("_consolepreset"))
            continue;

        auto displayName = resource.upToLastOccurrenceOf ("_consolepreset", false, false);
        int size = 0;
        if (const auto* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size); data != nullptr && size > 0)
            if (const auto name = PresetBrowser::presetNameFromJson (data, size); name.isNotEmpty())
                displayName = name;
        choices.builtIn.emplace_back (displayName, resource);
    }
    // Natural order compares runs of digits by value, so "Preset 2" sorts before "Preset 10".
    const auto byName = [] (const auto& a, const auto& b) { return a.first.compareNatural (b.first, true) < 0; };
    std::stable_sort (choices.builtIn.begin(), choices.builtIn.end(), byName);
    return choices;
}

juce::PopupMenu ConsolePresets::buildMenu (const ConsoleMenuChoices& choices)
{
    juce::PopupMenu menu;
    menu.addItem (saveItemId, "Save Console Preset...");
    menu.addSeparator();

    if (! choices.builtIn.empty())
    {
        menu.addSectionHeader ("Factory");
        for (size_t j = 0; j < choices.builtIn.size(); ++j)
            menu.addItem (builtInBaseId + static_cast<int> (j), choices.builtIn[j].first);
        // The "Yours" header appears only when there is a Factory section to separate it from.
        menu.addSectionHeader ("Yours");
    }

    if (choices.user.empty())
        menu.addItem (noUserPresetsItemId, "(no saved console presets)", false);

    // Delete items use the same index j as the load items, so both map to choices.user[j].
    juce::PopupMenu deleteMenu;
    for (size_t j = 0; j < choices.user.size(); ++j)
    {
        menu.addItem (userBaseId + static_cast<int> (j), choices.user[j].name);
        deleteMenu.addItem (deleteBaseId + static_cast<int> (j), choices.user[j].name);
    }

    if (! choices.user.empty())
    {
        menu.addSeparator();
        menu.addSubMenu ("Delete Console Preset", deleteMenu);
    }
    return menu;
}

void ConsolePresets::showMenu (juce::Component& target)
{
    // The lambda captures choices by value, so ids resolve against the list that was shown and not
    // a later scan of the folder.
    auto choices = collectChoices (defaultFolder());
    auto menu = buildMenu (choices);
    // The editor's look, which keeps the focus in the plug-in while the menu shows.
    menu.setLookAndFeel (&target.getLookAndFeel());
    // The windows a choice opens go over the editor that holds the target.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&target),
                        [choices, target = juce::Component::SafePointer<juce::Component> (&target)] (int result) {
                            // The target's parent is taken as the editor. If the target was
                            // deleted while the menu was open, the placement falls back to the
                            // default.
                            handleMenuResult (result, choices, target != nullptr ? target->getParentComponent() : nullptr);
                        });
}

void ConsolePresets::handleMenuResult (int result, const ConsoleMenuChoices& choices, const juce::Component* editor)
{
    const auto index = [] (int id, int base) { return static_cast<size_t> (id - base); };

    // These range tests rely on userBaseId < deleteBaseId < builtInBaseId.
    if (result == saveItemId)
    {
        showSaveWindow (choices.folder, PopupPlacement::over (editor));
    }
    else if (result >= userBaseId && result < deleteBaseId)
    {
        // An index past the list is ignored.
        if (const auto j = index (result, userBaseId); j < choices.user.size())
        {
            // A file gone since the menu opened reads as nothing and changes nothing.
            juce::MemoryBlock contents;
            // Files above maxFileBytes, or ones that fail to read, are left unapplied.
            if (readWholeFile (choices.user[j].file, maxFileBytes, contents) == ReadResult::read)
                applyConsolePreset (contents.toString());
        }
    }
    else if (result >= deleteBaseId && result < builtInBaseId)
    {
        if (const auto j = index (result, deleteBaseId); j < choices.user.size())
        {
            // The entry is copied and its file captured by value, so the callback does not depend
            // on choices.
            const auto entry = choices.user[j];
            askToDelete (PopupPlacement::over (editor), juce::MessageBoxIconType::QuestionIcon, "Delete console preset",
                         "Delete \"" + entry.name + "\"? This can't be undone.",
                         [file = entry.file] (int answer) { deleteAfterConfirm (answer, file); });
        }
    }
    else if (result >= builtInBaseId)
    {
        if (const auto j = index (result, builtInBaseId); j < choices.builtIn.size())
        {
            int size = 0;
            // The resource bytes are decoded as UTF-8 with their exact size, since they need not
            // end in a zero.
            if (const auto* data = BinaryData::getNamedResource (choices.builtIn[j].second.toRawUTF8(), size); data != nullptr && size > 0)
                applyConsolePreset (juce::String::fromUTF8 (static_cast<const char*> (data), size));
        }
    }
}

void ConsolePresets::deleteAfterConfirm (int result, const juce::File& file)
{
    // The file is deleted only after the Delete answer, and only if it still exists as a file.
    if (result == 1 && file.existsAsFile())
        file.deleteFile();
}

void ConsolePresets::showSaveWindow (const juce::File& folder, PopupPlacement where)
{
    // The window deletes itself once dismissed. The callback reaches the name field through a
    // SafePointer, and saveConsolePreset ignores a null window.
    auto* window = new SaveWindow (where);
    window->open ([safe = juce::Component::SafePointer<juce::AlertWindow> (window), folder] (int result) {
        saveConsolePreset (safe.getComponent(), result, folder);
    });
}
} // namespace velmora
