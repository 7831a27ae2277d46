#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace velmora
{
class ManualPanel : public juce::Component
{
public:
    ManualPanel();

    void paint (juce::Graphics& g) override;
    void resized() override;

    std::function<void()> onClose;

private:
    juce::TextButton closeButton { "Close" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ManualPanel)
};
} // namespace velmora
