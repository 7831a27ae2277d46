#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>

namespace velmora
{
// The built-in manual: a title, "Close" and the twelve sections in a scrolling text.
class ManualPanel : public juce::Component
{
public:
    // One section of the manual text; a null string counts as empty.
    struct Section
    {
        const char* heading;
        const char* body;
    };
    static constexpr int numSections = 12;
    static const Section sections[numSections];

    ManualPanel();
    ~ManualPanel() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    std::function<void()> onClose;

private:
    class Content : public juce::Component
    {
    public:
        explicit Content (juce::AttributedString textToShow) : text (std::move (textToShow)) {}
        ~Content() override = default;

        void paint (juce::Graphics& g) override;

        juce::AttributedString text;
        juce::TextLayout layout;
    };

    std::unique_ptr<Content> content;
    juce::Viewport viewport;
    juce::Label titleLabel;
    juce::TextButton closeButton;

    friend struct ManualPanelTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ManualPanel)
};
} // namespace velmora
