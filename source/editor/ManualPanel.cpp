#include "editor/ManualPanel.h"

namespace velmora
{
ManualPanel::ManualPanel()
{
    closeButton.setComponentID ("manualCloseButton");
    closeButton.onClick = [this] {
        if (onClose)
            onClose();
    };
    addAndMakeVisible (closeButton);
}

void ManualPanel::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1e1e20));
}

void ManualPanel::resized()
{
    auto row = getLocalBounds().reduced (16).removeFromTop (30);
    closeButton.setBounds (row.removeFromRight (std::min (row.getWidth(), 100)));
}
} // namespace velmora
