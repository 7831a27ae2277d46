#include "editor/BrickBreaker.h"

namespace velmora
{
BrickBreaker::BrickBreaker()
{
    closeButton.setComponentID ("gameCloseButton");
    closeButton.onClick = [this] {
        if (onClose)
            onClose();
    };
    addAndMakeVisible (closeButton);
    setWantsKeyboardFocus (true);
}

void BrickBreaker::showIntro()
{
    setVisible (true);
    toFront (true);
}

void BrickBreaker::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1e1e20));
}

void BrickBreaker::resized()
{
    closeButton.setBounds (getWidth() - 90, 8, 80, 28);
}
} // namespace velmora
