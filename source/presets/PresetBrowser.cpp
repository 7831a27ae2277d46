#include "presets/PresetBrowser.h"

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
constexpr const char* untitledName = "Untitled Preset";
constexpr const char* presetExtension = ".preset";

std::vector<PresetInfo> sortedByName (std::vector<PresetInfo> presets)
{
    std::stable_sort (presets.begin(), presets.end(), [] (const PresetInfo& a, const PresetInfo& b)
                      { return a.name.compareNatural (b.name, true) < 0; });
    return presets;
}

// The parsed text, or null when it is not strict JSON.
std::unique_ptr<nlohmann::json> parseStrict (const void* data, size_t numBytes)
{
    const auto* begin = static_cast<const char*> (data);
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
    static const std::vector<juce::String> ids {
        "band1Freq",  "band1Gain",  "band1Shelf",  "band2Freq",  "band2Gain",  "band3Freq",
        "band3Gain",  "band3Shelf", "band1FreqR",  "band1GainR", "band1ShelfR", "band2FreqR",
        "band2GainR", "band3FreqR", "band3GainR",  "band3ShelfR", "bandpassIn", "eqIn" };
    return ids;
}

juce::String PresetBrowser::presetNameFromJson (const void* data, int numBytes)
{
    if (data == nullptr || numBytes <= 0)
        return {};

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
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const juce::String resource (BinaryData::namedResourceList[i]);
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
    if (presetsFolder.getFullPathName().isEmpty() || ! presetsFolder.isDirectory())
        return {};

    std::vector<PresetInfo> presets;
    for (const auto& file : presetsFolder.findChildFiles (juce::File::findFiles, false, juce::String ("*") + presetExtension))
    {
        // What an interrupted save left behind is not a preset.
        if (isAtomicWriteTemporary (file))
            continue;

        juce::MemoryBlock contents;
        juce::String name;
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
        if (value == params->end() || ! value->is_number())
            continue;
        values[i] = static_cast<float> (std::clamp (value->get<double>(), 0.0, 1.0));
        any = true;
    }
    if (! any)
        return false;

    for (size_t i = 0; i < ids.size(); ++i)
        if (auto* parameter = processor.parameters.getParameter (ids[i]))
            parameter->setValueNotifyingHost (values[i].value_or (parameter->getDefaultValue()));
    return true;
}

void PresetBrowser::resetToDefaults()
{
    for (const auto& id : presetParameterIds())
        if (auto* parameter = processor.parameters.getParameter (id))
            parameter->setValueNotifyingHost (parameter->getDefaultValue());
    currentPresetName.clear();
}

void PresetBrowser::saveUserPreset (const juce::String& enteredName)
{
    auto name = enteredName.trim();
    if (name.isEmpty())
        name = untitledName;

    presetsFolder.createDirectory(); // a failure shows as a failed write below
    const auto target = presetsFolder.getChildFile (juce::File::createLegalFileName (name) + presetExtension);

    try
    {
        // nlohmann's object keeps its keys sorted, which is the layout of a user preset file.
        nlohmann::json params = nlohmann::json::object();
        for (const auto& id : presetParameterIds())
            if (auto* parameter = processor.parameters.getParameter (id))
                params[id.toStdString()] = static_cast<double> (parameter->getValue());

        const nlohmann::json preset { { "name", name.toStdString() }, { "params", params } };
        const auto text = preset.dump (2);
        if (writeFileAtomically (target, text.data(), text.size()))
            currentPresetName = name;
    }
    catch (const std::exception&)
    {
        // Nothing was written; the old file stays.
    }

    postCloseNameDialog();
}

void PresetBrowser::confirmAndDeleteUserPreset (const PresetInfo& preset)
{
    if (preset.isFactory)
        return;

    auto options = juce::MessageBoxOptions()
                       .withIconType (juce::MessageBoxIconType::WarningIcon)
                       .withTitle ("Delete Preset")
                       .withMessage ("Delete the user preset \"" + preset.name + "\"? This can't be undone.")
                       .withButton ("Delete")
                       .withButton ("Cancel");
    juce::AlertWindow::showAsync (options, [preset, browser = juce::WeakReference<PresetBrowser> (this)] (int result)
                                  { deleteAfterConfirm (result, preset, browser); });
}

void PresetBrowser::deleteAfterConfirm (int result, const PresetInfo& preset, juce::WeakReference<PresetBrowser> browser)
{
    if (result != 1 || preset.isFactory || ! juce::File::isAbsolutePath (preset.filePath))
        return;

    const bool deleted = juce::File (preset.filePath).deleteFile();
    if (deleted && browser != nullptr && preset.name == browser->currentPresetName)
        browser->currentPresetName.clear();
}

void PresetBrowser::postCloseNameDialog()
{
    juce::MessageManager::callAsync ([browser = juce::WeakReference<PresetBrowser> (this)]
                                     {
                                         if (browser != nullptr)
                                             browser->closeNameDialog();
                                     });
}

void PresetBrowser::closeNameDialog()
{
    if (nameDialog == nullptr)
        return;

    nameDialog->setVisible (false);
    if (auto* parent = nameDialog->getParentComponent())
        parent->removeChildComponent (nameDialog.get());
    nameDialog.reset();
}
} // namespace velmora
