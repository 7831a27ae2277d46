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

    // Asks the user, then deletes the preset's file (deleteAfterConfirm is the box's callback).
    void confirmAndDeleteUserPreset (const PresetInfo& preset);
    static void deleteAfterConfirm (int result, const PresetInfo& preset, juce::WeakReference<PresetBrowser> browser);

    // Closes and deletes the open name dialog; a save posts this after every attempt.
    void closeNameDialog();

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
    std::function<void (const juce::String&)> onSave;
    std::function<void()> onCancel;
};
} // namespace velmora
