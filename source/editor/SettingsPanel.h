#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <cstdint>
#include <functional>
#include <memory>

namespace velmora
{
class VelmoraProcessor;

// The settings overlay: the instance's gains, the process-wide NAM switch, the update notice,
// "Close" and "?" (a click opens the manual; a long hold is counted by the editor's timer).
class SettingsPanel : public juce::Component,
                      private juce::Timer
{
public:
    explicit SettingsPanel (VelmoraProcessor& processorToShow);
    ~SettingsPanel() override;

    void visibilityChanged() override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    // Shows the update notice once a newer version is known; filled once, never rewritten.
    void refresh();
    // Mirrors the process-wide hybrid flag in the two NAM buttons.
    void refreshNamButtons();

    std::function<void()> onClose;
    std::function<void()> onShowManual;

private:
    void timerCallback() override;
    void onHelpButtonStateChanged();
    void onHelpButtonClicked();
    void setNamHybrid (bool enabled);

    VelmoraProcessor& processor;
    juce::Label titleLabel;
    juce::TextButton closeButton;

public:
    // Read by the editor's timer at every tick to count a hold.
    juce::TextButton helpButton;

private:
    std::int64_t helpPressStartMs = 0;
    bool helpPressArmed = false;
    juce::HyperlinkButton updateLink;
    juce::Label inputLabel;
    juce::Label outputLabel;
    juce::Slider inputSlider;
    juce::Slider outputSlider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> inputAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> outputAttachment;
    juce::Label gainHelpLabel;
    juce::Label namLabel;
    juce::TextButton namOffButton;
    juce::TextButton namOnButton;
    juce::Label namHelpLabel;

    friend struct SettingsPanelTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsPanel)
};
} // namespace velmora
