#pragma once

#include "processor/ConsoleRegistry.h"
#include <juce_audio_processors/juce_audio_processors.h>

namespace velmora
{
class VelmoraProcessor;

// The editor window of one instance; for now a titled panel that follows its track name.
class VelmoraEditor : public juce::AudioProcessorEditor,
                      public ConsoleRegistry::Listener,
                      private juce::Timer
{
public:
    explicit VelmoraEditor (VelmoraProcessor& processorToEdit);
    ~VelmoraEditor() override;

    void paint (juce::Graphics& g) override;

    void instancesChanged() override;
    void trackNamesChanged() override;

    const juce::String& getShownTrackName() const noexcept { return shownTrackName; }

    static constexpr int width = 720;
    static constexpr int height = 320;

private:
    void timerCallback() override;
    // Message thread only: the registry may call from the thread that creates a processor.
    void refreshTrackName();

    VelmoraProcessor& velmoraProcessor;
    juce::String shownTrackName;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoraEditor)
};
} // namespace velmora
