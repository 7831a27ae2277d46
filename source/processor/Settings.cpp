#include "processor/Settings.h"

#include "processor/NestingScan.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace velmora
{
namespace
{
std::filesystem::path toPath (const juce::File& file)
{
    const auto* utf8 = file.getFullPathName().toRawUTF8();
    return std::filesystem::path (std::u8string (reinterpret_cast<const char8_t*> (utf8)));
}

void loadSettingsInto (SettingsState& state)
{
    const auto file = settingsFile();
    // Cached first, so a bad file is not read again until it changes.
    state.settingsModifiedTime = fileModifiedTime (file);

    if (file == juce::File() || ! file.existsAsFile())
        return;

    if (const auto flag = readSettingsText (file.loadFileAsString()))
        state.namHybridEnabled.exchange (*flag);
}
} // namespace

std::optional<bool> readSettingsText (const juce::String& text)
{
    // The file holds one flag; anything nested this deep is not a settings file.
    constexpr int maxNesting = 64;
    if (tarnwick::jsonNestsDeeperThan (text, maxNesting))
        return std::nullopt;

    // JUCE counts an array as an object too.
    const auto document = juce::JSON::parse (text);
    if (document.getDynamicObject() == nullptr)
        return std::nullopt;
    return static_cast<bool> (document.getProperty ("namHybrid", false));
}

SettingsState& settingsState()
{
    struct LoadedSettingsState : SettingsState
    {
        LoadedSettingsState() { loadSettingsInto (*this); }
    };
    static LoadedSettingsState state;
    return state;
}

std::atomic<bool>& namHybridEnabled()
{
    return settingsState().namHybridEnabled;
}

juce::File settingsFile()
{
    if (const char* overridden = std::getenv ("VELMORA_SETTINGS_FILE"))
    {
        const auto path = juce::String::fromUTF8 (overridden);
        if (path.isEmpty())
            return {};
        return juce::File::getCurrentWorkingDirectory().getChildFile (path);
    }

    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Velmora")
        .getChildFile ("settings.json");
}

std::int64_t fileModifiedTime (const juce::File& file)
{
    // JUCE's own reading keeps whole seconds on Linux, too coarse to see an edit made
    // within the second of the last save.
    if (file == juce::File())
        return 0;

#if JUCE_WINDOWS
    // The C++ library's MinGW build reads whole seconds too; JUCE reads Windows' file times to
    // the millisecond (zero for a missing file).
    return file.getLastModificationTime().toMilliseconds();
#else
    std::error_code error;
    const auto written = std::filesystem::last_write_time (toPath (file), error);
    if (error)
        return 0;

    const auto sinceEpoch = std::chrono::file_clock::to_sys (written).time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds> (sinceEpoch).count();
#endif
}

void loadSettings()
{
    loadSettingsInto (settingsState());
}

void saveSettings()
{
    auto& state = settingsState();

    auto* object = new juce::DynamicObject();
    object->setProperty ("namHybrid", state.namHybridEnabled.load());
    const juce::var document (object);

    const auto target = settingsFile();
    if (target == juce::File() || target.getParentDirectory().createDirectory().failed())
        return;

    // A name of its own per save, so two writers never share a temporary file.
    const auto temporary = target.getSiblingFile (target.getFileName() + "." + juce::Uuid().toString() + ".tmp");
    bool written = false;
    {
        juce::FileOutputStream out (temporary, 16384);
        if (! out.openedOk())
            return;

        written = out.writeText (juce::JSON::toString (document, true, 15), false, false, nullptr);
        out.flush();
        written = written && out.getStatus().wasOk();
    }

    // A short write (full disk) must not replace a good file. The rename replaces the old
    // file in one step (JUCE's move deletes it first, and copies when renaming fails).
    std::error_code error;
    if (written)
        std::filesystem::rename (toPath (temporary), toPath (target), error);
    if (! written || error)
    {
        temporary.deleteFile();
        return;
    }

    state.settingsModifiedTime = fileModifiedTime (target);
}

void reloadSettingsIfChanged()
{
    auto& state = settingsState();
    if (fileModifiedTime (settingsFile()) != state.settingsModifiedTime.load())
        loadSettings();
}
} // namespace velmora
