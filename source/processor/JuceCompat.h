#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Differences between the JUCE versions the product builds with, kept in one place.
namespace velmora::juceCompat
{
// The host's track name, or an empty string when the host gave none.
inline juce::String trackNameOf (const juce::AudioProcessor::TrackProperties& properties)
{
#if JUCE_MAJOR_VERSION >= 8
    return properties.name.value_or (juce::String());
#else
    return properties.name;
#endif
}
} // namespace velmora::juceCompat
