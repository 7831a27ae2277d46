#include "editor/VelmoraEditor.h"

#include "processor/VelmoraProcessor.h"
#include <algorithm>

namespace velmora
{
VelmoraEditor::VelmoraEditor (VelmoraProcessor& processorToEdit)
    : juce::AudioProcessorEditor (processorToEdit), velmoraProcessor (processorToEdit)
{
    setSize (width, height);
    refreshTrackName();
    ConsoleRegistry::addListener (this);
    startTimer (16);
}

VelmoraEditor::~VelmoraEditor()
{
    ConsoleRegistry::removeListener (this);
    stopTimer();
}

void VelmoraEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1d1f22));
    g.setColour (juce::Colours::white);
    g.setFont (22.0f);
    g.drawText ("Velmora", getLocalBounds().removeFromTop (60), juce::Justification::centred);
    g.setFont (16.0f);
    g.drawText (shownTrackName, getLocalBounds().withTrimmedTop (60), juce::Justification::centredTop);
}

void VelmoraEditor::instancesChanged()
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        refreshTrackName();
}

void VelmoraEditor::trackNamesChanged()
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        refreshTrackName();
}

void VelmoraEditor::timerCallback()
{
    refreshTrackName();
}

void VelmoraEditor::refreshTrackName()
{
    const auto ordered = ConsoleRegistry::getOrderedInstances();
    const auto found = std::find (ordered.begin(), ordered.end(), &velmoraProcessor);
    const auto index = static_cast<int> (std::distance (ordered.begin(), found));
    auto name = velmoraProcessor.getTrackDisplayName (index);
    if (name != shownTrackName)
    {
        shownTrackName = std::move (name);
        repaint();
    }
}
} // namespace velmora
