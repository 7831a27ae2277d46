#include "editor/SettingsPanel.h"

namespace velmora
{
SettingsPanel::SettingsPanel (VelmoraProcessor& processorToShow) : processor (processorToShow)
{
    closeButton.onClick = [this] {
        if (onClose)
            onClose();
    };
    helpButton.setComponentID ("settingsManualButton");
    helpButton.onClick = [this] {
        if (onShowManual)
            onShowManual();
    };
    addAndMakeVisible (closeButton);
    addAndMakeVisible (helpButton);
}

void SettingsPanel::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1e1e20));
}

void SettingsPanel::resized()
{
    auto row = getLocalBounds().reduced (16).removeFromTop (32);
    closeButton.setBounds (row.removeFromRight (std::min (row.getWidth(), 70)));
    helpButton.setBounds (row.removeFromLeft (std::min (row.getWidth(), 40)));
}
} // namespace velmora
