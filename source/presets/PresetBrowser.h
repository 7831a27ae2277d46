#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace velmora
{
class VelmoraProcessor;

// One entry of a preset list.
struct PresetInfo
{
    juce::String name;         // display name
    bool isFactory = false;    // an embedded factory preset
    juce::String filePath;     // full path of a user preset file; empty for a factory preset
    juce::String resourceName; // resource of a factory preset; empty for a user preset
};

// The preset store of one editor: lists the factory and user presets, applies one to the
// processor, resets, saves and deletes user presets, and remembers the name of the preset
// last loaded or saved. [message thread only]
class PresetBrowser
{
public:
    class NameDialog;

    // A user preset file larger than this is never read: it is listed by its file name and
    // loads nothing (a real preset is about 500 bytes).
    static constexpr size_t maxPresetFileBytes = 256 * 1024;

    // Uses "Velmora/Presets" in the user's application-data folder.
    explicit PresetBrowser (VelmoraProcessor& processor);
    PresetBrowser (VelmoraProcessor& processor, const juce::File& presetsFolder);
    ~PresetBrowser();

    // The 18 parameters a preset holds, in the order a load or a reset sets them.
    static const std::vector<juce::String>& presetParameterIds();

    // The "name" member of a preset text, or an empty string.
    static juce::String presetNameFromJson (const void* data, int numBytes);

    std::vector<PresetInfo> getFactoryPresets() const;
    std::vector<PresetInfo> getUserPresets() const;

    void loadPreset (const PresetInfo& preset);
    void resetToDefaults();
    void saveUserPreset (const juce::String& name);

    // Asks the user in a box over `editor`, then deletes the preset's file (deleteAfterConfirm is
    // the box's callback).
    void confirmAndDeleteUserPreset (const PresetInfo& preset, const juce::Component* editor = nullptr);
    static void deleteAfterConfirm (int result, const PresetInfo& preset, juce::WeakReference<PresetBrowser> browser);

    // Closes and deletes the open name dialog; a save posts this after every attempt.
    void closeNameDialog();
    // The dialog's cancel callback: posts closeNameDialog.
    void cancelSaveDialog();

    // The preset menu: built afresh for every showing and shown asynchronously at the target.
    static constexpr int headerItemId = 65535;
    static constexpr int factoryBaseId = 1000;
    static constexpr int userBaseId = 2000;
    static constexpr int saveItemId = 3000;
    static constexpr int deleteBaseId = 4000;
    static constexpr int noUserPresetsItemId = 4093;
    static constexpr int noPresetsItemId = 4094;
    static constexpr int defaultItemId = 4500;

    // The menu lists at most this many user presets, so that no load or delete id reaches
    // another item's id ("Save Preset" at 3000, "Default" at 4500).
    static constexpr size_t maxListedUserPresets = 500;

    juce::PopupMenu buildMenu() const;
    void showMenu (juce::Component& target);
    // The menu's result callback; holds the browser and the target weakly, so a result that
    // arrives after the editor has gone does nothing.
    static std::function<void (int)> makeMenuCallback (juce::WeakReference<PresetBrowser> browser,
                                                       juce::Component::SafePointer<juce::Component> target);
    void handleMenuResult (int result, juce::Component* target);

    // Opens the name dialog over the parent (the editor).
    void showSaveDialog (juce::Component& parent);
    NameDialog* getNameDialog() const noexcept { return nameDialog.get(); }

    // The file name a preset of this name is saved under, without the extension.
    static juce::String legalPresetFileName (const juce::String& name, const juce::String& fallback);

    const juce::String& getCurrentPresetName() const noexcept { return currentPresetName; }
    const juce::File& getPresetsFolder() const noexcept { return presetsFolder; }

    static juce::File defaultPresetsFolder();

private:
    std::unique_ptr<NameDialog> nameDialog;
    VelmoraProcessor& processor;
    juce::File presetsFolder;
    juce::String currentPresetName;

    bool applyPresetText (const void* data, size_t numBytes);
    void postCloseNameDialog();

    JUCE_DECLARE_WEAK_REFERENCEABLE (PresetBrowser)
    JUCE_DECLARE_NON_COPYABLE (PresetBrowser)
};

// The dialog in which the user names a preset to save; the preset menu opens it.
class PresetBrowser::NameDialog : public juce::Component
{
public:
    NameDialog (juce::Component& parent, const juce::String& initialName,
                std::function<void (const juce::String&)> saveCallback, std::function<void()> cancelCallback);
    ~NameDialog() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    void saveClicked();
    void cancelClicked();

    // Where the box and its parts lie at the dialog's size.
    struct Layout
    {
        juce::Rectangle<int> box, title, field, save, cancel;
        juce::Font titleFont;
    };
    Layout layout();

    juce::Label title;
    juce::TextEditor nameEditor;
    juce::TextButton saveButton { "Save" };
    juce::TextButton cancelButton { "Cancel" };
    std::function<void (const juce::String&)> onSave;
    std::function<void()> onCancel;

    JUCE_DECLARE_NON_COPYABLE (NameDialog)
};
} // namespace velmora
