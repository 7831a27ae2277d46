#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <cstdint>
#include <optional>

namespace velmora
{
// The one user setting kept outside the host's project, shared by every instance of the module.
struct SettingsState
{
    std::atomic<bool> namHybridEnabled { false };
    // Last-write time of the settings file as last seen here (ms since 1970, 0 = missing).
    std::atomic<std::int64_t> settingsModifiedTime { 0 };
};

// The process-wide state; its first use reads the settings file once.
SettingsState& settingsState();

// Read on the audio thread at every block (lock-free once the state exists).
std::atomic<bool>& namHybridEnabled();

// The settings file, worked out anew at every call.
juce::File settingsFile();

// Last-write time of a file in milliseconds since 1970, 0 when it is missing.
std::int64_t fileModifiedTime (const juce::File& file);

// The flag a settings file's text holds: "namHybrid" of a JSON object (absent: false), or
// nothing for any other text, which leaves the flag as it was.
std::optional<bool> readSettingsText (const juce::String& text);

void loadSettings();
void saveSettings();

// The settings watcher's tick: reloads when the file's time differs from the cached one.
void reloadSettingsIfChanged();
} // namespace velmora
