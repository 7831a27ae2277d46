#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace velmora
{
class BrickBreaker : public juce::Component
{
public:
    BrickBreaker();

    void showIntro();
    void paint (juce::Graphics& g) override;
    void resized() override;

    std::function<void()> onClose;

private:
    juce::TextButton closeButton { "Close" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrickBreaker)
};
} // namespace velmora
