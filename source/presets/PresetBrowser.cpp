/*
 * Lists, applies, saves and deletes the presets of one editor, and shows the menu and naming
 * overlay through which the user reaches them. Factory presets are embedded resources whose names
 * end in "_preset". User presets are ".preset" files in the presets folder. Both kinds are JSON
 * texts with a "name" string and a "params" object. A menu item's id encodes a list index, and
 * when a result arrives the list is read again and the preset is picked at that index. The browser
 * keeps two pieces of state: the name of the preset last loaded or saved, which the menu header
 * shows, and the owned NameDialog. Any close of that dialog is posted rather than done at once.
 */
#include "presets/PresetBrowser.h"

#include "presets/AlertWindows.h"
#include "presets/AtomicFile.h"
#include "processor/VelmoraProcessor.h"

#include <BinaryData.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>

namespace velmora
{
namespace
{
// Used when the entered name is empty after trimming, and as the fallback file name.
constexpr const char* untitledPresetName = "Untitled Preset";
constexpr const char* presetExtension = ".preset";

std::vector<PresetInfo> sortedByName (std::vector<PresetInfo> presets)
{
    // Natural, case-insensitive order puts "Preset 2" before "Preset 10"; the stable sort keeps
    // equal names in the order they were found.
    const auto byName = [] (const PresetInfo& a, const PresetInfo& b) { return a.name.compareNatural (b.name, true) < 0; };
    std::stable_sort (presets.begin(), presets.end(), byName);
    return presets;
}

// The parsed text, or null when it is not strict JSON.
std::unique_ptr<nlohmann::json> parseStrict (const void* data, size_t numBytes)
{
    const auto* begin = static_cast<const char*> (data);
    // With exceptions off, malformed input yields a discarded value instead of throwing.
    auto parsed = std::make_unique<nlohmann::json> (nlohmann::json::parse (begin, begin + numBytes, nullptr, false));
    if (parsed->is_discarded())
        return nullptr;
    return parsed;
}
} // namespace

PresetBrowser::PresetBrowser (VelmoraProcessor& processorToUse)
    : PresetBrowser (processorToUse, defaultPresetsFolder())
{
}

PresetBrowser::PresetBrowser (VelmoraProcessor& processorToUse, const juce::File& folder)
    : processor (processorToUse), presetsFolder (folder)
{
}

PresetBrowser::~PresetBrowser() = default;

juce::File PresetBrowser::defaultPresetsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Velmora/Presets");
}

const std::vector<juce::String>& PresetBrowser::presetParameterIds()
{
    // Built once on the first call; loads and resets set the parameters in this order.
    static const std::vector<juce::String> ids {
        // clang-format off
        "band1Freq",  "band1Gain",  "band1Shelf",  "band2Freq",  "band2Gain",  "band3Freq",
        "band3Gain",  "band3Shelf", "band1FreqR",  "band1GainR", "band1ShelfR", "band2FreqR",
        "band2GainR", "band3FreqR", "band3GainR",  "band3ShelfR", "bandpassIn", "eqIn" };
    return ids;
}

juce::String PresetBrowser::presetNameFromJson (const void* data, int numBytes)
{
    if (data == nullptr || numBytes <= 0)
        return {};

    // Only a JSON object whose "name" member is a string yields a name; any other text or type
    // gives an empty string.
    const auto parsed = parseStrict (data, static_cast<size_t> (numBytes));
    if (parsed == nullptr || ! parsed->is_object())
        return {};

    const auto name = parsed->find ("name");
    if (name == parsed->end() || ! name->is_string())
        return {};
    const auto& text = name->get_ref<const std::string&>();
    return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
}

std::vector<PresetInfo> PresetBrowser::getFactoryPresets() const
{
    std::vector<PresetInfo> presets;
    // The display name of each factory preset comes from the JSON "name" in its resource text.
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const juce::String resource (BinaryData::namedResourceList[i]);
        // clang-format on
        if (! resource.endsWith ("_preset"))
            continue;

        int size = 0;
        const auto* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);
        presets.push_back ({ presetNameFromJson (data, size), true, {}, resource });
    }
    return sortedByName (std::move (presets));
}

std::vector<PresetInfo> PresetBrowser::getUserPresets() const
{
    // An unset or missing folder gives an empty list, and the folder is not created here.
    if (presetsFolder.getFullPathName().isEmpty() || ! presetsFolder.isDirectory())
        return {};

    std::vector<PresetInfo> presets;
    // Only direct children matching "*.preset" are considered.
    for (const auto& file : presetsFolder.findChildFiles (juce::File::findFiles, false, juce::String ("*") + presetExtension))
    {
        // What an interrupted save left behind is not a preset.
        if (isAtomicWriteTemporary (file))
            continue;

        juce::MemoryBlock contents;
        juce::String name;
        // A file that cannot be read is left out. A file that is too large stays in the list under
        // its file name. For example, "Bright.preset" without a "name" member is listed as
        // "Bright".
        switch (readWholeFile (file, maxPresetFileBytes, contents))
        {
            case ReadResult::failed:
                continue;
            case ReadResult::tooLarge:
                break;
            case ReadResult::read:
                name = presetNameFromJson (contents.getData(), static_cast<int> (contents.getSize()));
                break;
        }

        if (name.isEmpty())
            name = file.getFileNameWithoutExtension();
        presets.push_back ({ name, false, file.getFullPathName(), {} });
    }
    return sortedByName (std::move (presets));
}

void PresetBrowser::loadPreset (const PresetInfo& preset)
{
    // The current name changes only when some value was actually applied. A user preset whose path
    // is not absolute, whose file is missing or whose file cannot be read changes nothing.
    bool applied = false;
    if (preset.isFactory)
    {
        int size = 0;
        const auto* data = BinaryData::getNamedResource (preset.resourceName.toRawUTF8(), size);
        applied = data != nullptr && size > 0 && applyPresetText (data, static_cast<size_t> (size));
    }
    else
    {
        if (preset.filePath.isEmpty() || ! juce::File::isAbsolutePath (preset.filePath))
            return;

        const juce::File file (preset.filePath);
        juce::MemoryBlock contents;
        if (! file.existsAsFile() || readWholeFile (file, maxPresetFileBytes, contents) != ReadResult::read)
            return;
        applied = contents.getSize() > 0 && applyPresetText (contents.getData(), contents.getSize());
    }

    if (applied)
        currentPresetName = preset.name;
}

// Sets the 18 parameters from a preset text; false (and nothing changed) when the text has
// no usable value.
bool PresetBrowser::applyPresetText (const void* data, size_t numBytes)
{
    // Works in two passes. All values are gathered first, so a text holding none of the 18 ids
    // leaves every parameter as it was. Only then are all 18 set.
    const auto parsed = parseStrict (data, numBytes);
    if (parsed == nullptr || ! parsed->is_object())
        return false;

    const auto params = parsed->find ("params");
    if (params == parsed->end() || ! params->is_object())
        return false;

    const auto& ids = presetParameterIds();
    std::vector<std::optional<float>> values (ids.size());
    bool any = false;
    for (size_t i = 0; i < ids.size(); ++i)
    {
        const auto value = params->find (ids[i].toStdString());
        // A value that is not a JSON number, such as the string "0.5", counts as missing.
        if (value == params->end() || ! value->is_number())
            continue;
        // Values are normalized, so 1.7 becomes 1.0 and -0.2 becomes 0.0.
        values[i] = static_cast<float> (std::clamp (value->get<double>(), 0.0, 1.0));
        any = true;
    }
    if (! any)
        return false;

    // An id the text lacks goes to its default; an id the processor has no parameter for is
    // skipped.
    for (size_t i = 0; i < ids.size(); ++i)
        if (auto* parameter = processor.parameters.getParameter (ids[i]))
            parameter->setValueNotifyingHost (values[i].value_or (parameter->getDefaultValue()));
    return true;
}

void PresetBrowser::resetToDefaults()
{
    // After the reset the name is cleared, so the menu header reads "No preset selected".
    for (const auto& id : presetParameterIds())
        if (auto* parameter = processor.parameters.getParameter (id))
            parameter->setValueNotifyingHost (parameter->getDefaultValue());
    currentPresetName.clear();
}

void PresetBrowser::saveUserPreset (const juce::String& enteredName)
{
    auto name = enteredName.trim();
    if (name.isEmpty())
        name = untitledPresetName;

    presetsFolder.createDirectory(); // a failure shows as a failed write below
    // Two names that give the same legal file name share one file, and the later save replaces it.
    const auto target = presetsFolder.getChildFile (legalPresetFileName (name, untitledPresetName) + presetExtension);

    try
    {
        // nlohmann's object keeps its keys sorted, which is the layout of a user preset file.
        nlohmann::json params = nlohmann::json::object();
        // Stores the normalized value, which is what applyPresetText reads back and clamps to
        // 0..1.
        for (const auto& id : presetParameterIds())
            if (auto* parameter = processor.parameters.getParameter (id))
                params[id.toStdString()] = static_cast<double> (parameter->getValue());

        const nlohmann::json preset { { "name", name.toStdString() }, { "params", params } };
        // dump throws on invalid UTF-8, which the catch below covers.
        const auto text = preset.dump (2);
        // The current name follows only a write that succeeded.
        if (writeFileAtomically (target, text.data(), text.size()))
            currentPresetName = name;
    }
    catch (const std::exception&)
    {
        // Nothing was written; the old file stays.
    }

    // Called after every attempt, whether or not it succeeded. The close is posted because this
    // runs inside the Save button's click callback, and destroying the dialog there would delete
    // the button while its handler is still running.
    postCloseNameDialog();
}

void PresetBrowser::confirmAndDeleteUserPreset (const PresetInfo& preset, const juce::Component* editor)
{
    // Factory presets are never deleted.
    if (preset.isFactory)
        return;

    askToDelete (PopupPlacement::over (editor), juce::MessageBoxIconType::WarningIcon, "Delete Preset",
                 "Delete the user preset \"" + preset.name + "\"? This can't be undone.",
                 [preset, browser = juce::WeakReference<PresetBrowser> (this)] (int result) {
                     deleteAfterConfirm (result, preset, browser);
                 });
}

void PresetBrowser::deleteAfterConfirm (int result, const PresetInfo& preset, juce::WeakReference<PresetBrowser> browser)
{
    // Only a confirming result of 1 with an absolute path deletes anything.
    if (result != 1 || preset.isFactory || ! juce::File::isAbsolutePath (preset.filePath))
        return;

    const bool deleted = juce::File (preset.filePath).deleteFile();
    // The header name is cleared only when the deleted preset is the current one.
    if (deleted && browser != nullptr && preset.name == browser->currentPresetName)
        browser->currentPresetName.clear();
}

void PresetBrowser::postCloseNameDialog()
{
    // A close posted after the browser was destroyed does nothing.
    juce::MessageManager::callAsync ([browser = juce::WeakReference<PresetBrowser> (this)] {
        if (browser != nullptr)
            browser->closeNameDialog();
    });
}

juce::String PresetBrowser::legalPresetFileName (const juce::String& name, const juce::String& fallback)
{
    // A name of removed characters only, or one that starts with a dot, would give a hidden
    // file that no list shows: such a preset is saved under the fallback's file name instead.
    auto legal = juce::File::createLegalFileName (name).trim();
    // For example, ".hidden" is saved as "Untitled Preset".
    if (legal.isEmpty() || legal.startsWithChar ('.'))
        return fallback;
    return legal;
}

void PresetBrowser::cancelSaveDialog()
{
    postCloseNameDialog();
}

juce::PopupMenu PresetBrowser::buildMenu() const
{
    const auto factory = getFactoryPresets();
    // Both lists are read afresh for each showing. The cap of 500 keeps user ids in 2000–2499 and
    // delete ids in 4000–4499, below Save (3000) and Default (4500).
    auto user = getUserPresets();
    if (user.size() > maxListedUserPresets)
        user.resize (maxListedUserPresets);

    juce::PopupMenu menu;
    // A disabled header that cannot be chosen.
    menu.addItem (headerItemId, currentPresetName.isEmpty() ? juce::String ("No preset selected") : "Preset: " + currentPresetName,
                  false);
    menu.addSeparator();

    if (! factory.empty())
    {
        juce::PopupMenu factoryMenu;
        // The id is factoryBaseId plus the index in the sorted list, so the third factory preset
        // gets 1002.
        for (size_t i = 0; i < factory.size(); ++i)
            factoryMenu.addItem (factoryBaseId + static_cast<int> (i), factory[i].name);
        menu.addSubMenu ("Factory", factoryMenu);
    }

    juce::PopupMenu userMenu;
    for (size_t i = 0; i < user.size(); ++i)
        userMenu.addItem (userBaseId + static_cast<int> (i), user[i].name);
    if (user.empty())
        userMenu.addItem (noUserPresetsItemId, "(no user presets yet -- Save Preset)", false);
    menu.addSubMenu ("User", userMenu);

    if (factory.empty() && user.empty())
        menu.addItem (noPresetsItemId, "No presets available yet", false);

    menu.addSeparator();
    menu.addItem (defaultItemId, "Default");
    menu.addItem (saveItemId, "Save Preset");

    // The delete ids use the same indices as the load ids, so 4003 deletes the preset that 2003
    // loads.
    if (! user.empty())
    {
        juce::PopupMenu deleteMenu;
        for (size_t i = 0; i < user.size(); ++i)
            deleteMenu.addItem (deleteBaseId + static_cast<int> (i), user[i].name);
        menu.addSubMenu ("Delete User Preset...", deleteMenu);
    }
    return menu;
}

void PresetBrowser::showMenu (juce::Component& target)
{
    auto menu = buildMenu();
    // The editor's look, which keeps the focus in the plug-in while the menu shows.
    menu.setLookAndFeel (&target.getLookAndFeel());
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&target), makeMenuCallback (this, &target));
}

std::function<void (int)> PresetBrowser::makeMenuCallback (juce::WeakReference<PresetBrowser> browser,
                                                           juce::Component::SafePointer<juce::Component> target)
{
    // Both handles are captured by value. Either one reads null once its object is destroyed.
    return [browser, target] (int result) {
        if (auto* b = browser.get())
            b->handleMenuResult (result, target.getComponent());
    };
}

void PresetBrowser::handleMenuResult (int result, juce::Component* target)
{
    // An index past the list read now (files removed since the menu opened) does nothing;
    // one past the listed count cannot come from the menu.
    const auto pick = [] (const std::vector<PresetInfo>& list, int index, size_t limit) -> const PresetInfo* {
        const auto i = static_cast<size_t> (index);
        // For example, result 2005 gives index 5; if only four user presets remain, pick returns
        // null and nothing happens.
        return index >= 0 && i < list.size() && i < limit ? &list[i] : nullptr;
    };

    // 0 is what a dismissed PopupMenu returns.
    if (result == 0)
        return;

    // Default (4500) lies inside the delete range 4000–4999, so it must be tested before that
    // range.
    if (result == defaultItemId)
    {
        resetToDefaults();
    }
    else if (result >= factoryBaseId && result < factoryBaseId + 1000)
    {
        const auto factory = getFactoryPresets();
        if (const auto* preset = pick (factory, result - factoryBaseId, factory.size()))
            loadPreset (*preset);
    }
    else if (result >= userBaseId && result < userBaseId + 1000)
    {
        const auto user = getUserPresets();
        if (const auto* preset = pick (user, result - userBaseId, maxListedUserPresets))
            loadPreset (*preset);
    }
    else if (result == saveItemId)
    {
        // The dialog opens over the target's parent, the editor. Choosing Save while a dialog is
        // already open does nothing.
        if (target != nullptr && target->getParentComponent() != nullptr && nameDialog == nullptr)
            showSaveDialog (*target->getParentComponent());
    }
    else if (result >= deleteBaseId && result < deleteBaseId + 1000)
    {
        const auto user = getUserPresets();
        if (const auto* preset = pick (user, result - deleteBaseId, maxListedUserPresets))
            confirmAndDeleteUserPreset (*preset, target != nullptr ? target->getParentComponent() : nullptr);
    }
}

void PresetBrowser::showSaveDialog (juce::Component& parent)
{
    // The callbacks capture the raw browser pointer; the browser owns the dialog through
    // nameDialog.
    nameDialog = std::make_unique<NameDialog> (
        parent, currentPresetName, [this] (const juce::String& name) { saveUserPreset (name); },
        [this] { cancelSaveDialog(); });
}

//==============================================================================
PresetBrowser::NameDialog::NameDialog (juce::Component& parent, const juce::String& initialName,
                                       std::function<void (const juce::String&)> saveCallback,
                                       std::function<void()> cancelCallback)
    : onSave (std::move (saveCallback)), onCancel (std::move (cancelCallback))
{
    setComponentID ("presetNameDialog");
    setAlwaysOnTop (true);

    title.setText ("Save Preset", juce::dontSendNotification);
    title.setJustificationType (juce::Justification::centred);
    title.setFont (juce::Font (15.0f, juce::Font::bold));
    addAndMakeVisible (title);

    nameEditor.setText (initialName, true);
    // With the prefilled current name selected, typing replaces it.
    nameEditor.selectAll();
    addAndMakeVisible (nameEditor);

    saveButton.onClick = [this] { saveClicked(); };
    cancelButton.onClick = [this] { cancelClicked(); };
    // The keys stay in the field: a click on a button leaves no key for the button.
    for (auto* button : { &saveButton, &cancelButton })
    {
        button->setWantsKeyboardFocus (false);
        button->setMouseClickGrabsKeyboardFocus (false);
    }
    addAndMakeVisible (saveButton);
    addAndMakeVisible (cancelButton);

    // The dialog covers the whole parent, so it catches clicks aimed at the editor beneath and
    // dims it in paint.
    setBounds (0, 0, parent.getWidth(), parent.getHeight());
    setVisible (true);
    parent.addChildComponent (this);
    toFront (false);
    // Focus is taken last, after the dialog is visible in its parent, since a component that is
    // not showing cannot take it.
    nameEditor.grabKeyboardFocus();
}

PresetBrowser::NameDialog::~NameDialog() = default;

void PresetBrowser::NameDialog::paint (juce::Graphics& g)
{
    // Translucent black over the whole area, then the box with its outline.
    g.fillAll (juce::Colour (0xcc000000));
    const auto box = layout().box.toFloat();
    g.setColour (juce::Colour (0xff1e1e20));
    g.fillRoundedRectangle (box, 6.0f);
    g.setColour (juce::Colour (0xffffe2b0));
    g.drawRoundedRectangle (box, 6.0f, 1.0f);
}

void PresetBrowser::NameDialog::resized()
{
    const auto l = layout();
    title.setBounds (l.title);
    title.setFont (l.titleFont);
    nameEditor.setBounds (l.field);
    saveButton.setBounds (l.save);
    cancelButton.setBounds (l.cancel);
}

PresetBrowser::NameDialog::Layout PresetBrowser::NameDialog::layout()
{
    constexpr int buttonHeight = 26;
    const auto w = getWidth();
    const auto h = getHeight();
    // For w = 400 and h = 300, the box is 320 wide at x 40 and y 94, and the inner width is 304.
    const auto layOutBox = [w, h] (Layout& l, int boxWidth, int boxHeight) {
        l.box = { w / 2 - boxWidth / 2, h / 2 - 56, boxWidth, boxHeight };
        const auto inner = std::max (0, boxWidth - 16);
        l.title = { l.box.getX() + 8, h / 2 - 54, inner, 24 };
        l.field = { l.box.getX() + 8, h / 2 - 28, inner, 28 };
        return inner;
    };

    // Save at the right end of the box and Cancel 8 pixels to its left, where their texts fit.
    Layout l;
    auto inner = layOutBox (l, std::min (w - 40, 320), 112);
    const auto saveWidth = std::min (inner, 90);
    // The min keeps the gap from going negative when less than 8 pixels remain. In the 400-wide
    // example, rest = 304 − 90 − 8 = 206, so Save sits at x 262 and Cancel at x 164, ending 8
    // pixels before Save.
    const auto rest = inner - saveWidth - std::min (inner - saveWidth, 8);
    const auto cancelWidth = std::min (rest, 90);
    l.save = { l.field.getX() + inner - saveWidth, h / 2 + 3, saveWidth, buttonHeight };
    l.cancel = { l.field.getX() + rest - cancelWidth, h / 2 + 3, cancelWidth, buttonHeight };
    const auto fits = [] (juce::TextButton& button, int width) {
        return width >= button.getBestWidthForHeight (buttonHeight);
    };
    // For w = 150, inner is 94, rest is 0 and Cancel gets width 0, which fails the fit. The box is
    // then redone 134 wide, and the inner width becomes 118.
    if (! fits (saveButton, saveWidth) || ! fits (cancelButton, cancelWidth))
    {
        // Too narrow for both (a mono track's editor): the box spans all but 8 pixels at either
        // side, and Cancel sits under Save, both as wide as the box's inside.
        inner = layOutBox (l, std::max (0, std::min (w - 16, 320)), 142);
        l.save = { l.field.getX(), h / 2 + 3, inner, buttonHeight };
        l.cancel = { l.field.getX(), h / 2 + 33, inner, buttonHeight };
    }

    // A title too wide for the box is set smaller rather than cut.
    l.titleFont = juce::Font (15.0f, juce::Font::bold);
    // The room is the title's area minus the label's border.
    const auto room = static_cast<float> (title.getBorderSize().subtractedFrom (l.title).getWidth());
    if (const auto needed = l.titleFont.getStringWidthFloat (title.getText()); needed > room && room > 0.0f)
        l.titleFont.setHeight (std::max (9.0f, 0.98f * 15.0f * room / needed));
    return l;
}

void PresetBrowser::NameDialog::saveClicked()
{
    // The text is trimmed here, and saveUserPreset trims it again.
    if (onSave)
        onSave (nameEditor.getText().trim());
}

void PresetBrowser::NameDialog::cancelClicked()
{
    if (onCancel)
        onCancel();
}

void PresetBrowser::closeNameDialog()
{
    // Does nothing when no dialog is open.
    if (nameDialog == nullptr)
        return;

    // The dialog is hidden and detached from its parent before being destroyed.
    nameDialog->setVisible (false);
    if (auto* parent = nameDialog->getParentComponent())
        parent->removeChildComponent (nameDialog.get());
    nameDialog.reset();
}
} // namespace velmora
