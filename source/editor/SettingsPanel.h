#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace velmora
{
class VelmoraProcessor;

class SettingsPanel : public juce::Component
{
public:
    explicit SettingsPanel (VelmoraProcessor& processorToShow);

    void paint (juce::Graphics& g) override;
    void resized() override;

    std::function<void()> onClose;
    std::function<void()> onShowManual;
    juce::TextButton closeButton { "Close" };
    juce::TextButton helpButton { "?" };

private:
    VelmoraProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsPanel)
};
} // namespace velmora
