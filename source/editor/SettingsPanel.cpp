/*
 * Lays out the settings overlay and keeps it in step with the processor. The input and output
 * sliders are bound to the inputGain and outputGain parameters through attachments. The NAM Off
 * and On pair writes the global hybrid flag and saves the settings, and the update link appears
 * once the processor's update checker reports a latest version. While the panel is visible, a 100
 * ms timer re-reads the link and the flag so changes made elsewhere show. The owner supplies
 * onClose and onShowManual.
 */
#include "editor/SettingsPanel.h"

#include "editor/HostKeyboard.h"

#include "processor/Settings.h"
#include "processor/VelmoraProcessor.h"

namespace velmora
{
namespace
{
const char* const gainHelpText =
    "At 0 dB the plugin is the same level in and out, and the unit hears exactly the level it was "
    "measured at. More Input hits it harder, like the real thing. Double-click to reset.";
const char* const namHelpText =
    "On adds a NAM model on top of the physics model, trained on everything the physics model "
    "doesn't capture. Uses about four times the CPU. Works with EQ IN on and the filter off. "
    "Applies to every Velmora on this computer.";

void setUpHelpLabel (juce::Label& label, const char* text)
{
    label.setFont (juce::Font (13.0f, juce::Font::plain));
    label.setJustificationType (juce::Justification::topLeft);
    label.setColour (juce::Label::textColourId, juce::Colour (0x99ffffff));
    label.setText (text, juce::dontSendNotification);
}

// Takes a row of the nominal height, or what is left when less remains.
juce::Rectangle<int> takeRow (juce::Rectangle<int>& area, int height)
{
    // With 20 units left and 28 asked, this returns the 20 and leaves area empty, so no bounds go
    // negative.
    return area.removeFromTop (std::min (height, area.getHeight()));
}
} // namespace

SettingsPanel::SettingsPanel (VelmoraProcessor& processorToShow) : processor (processorToShow)
{
    titleLabel.setText ("Settings", juce::dontSendNotification);
    titleLabel.setJustificationType (juce::Justification::centred);
    titleLabel.setFont (juce::Font (18.0f, juce::Font::bold));
    addAndMakeVisible (titleLabel);

    closeButton.setButtonText ("Close");
    closeButton.onClick = [this] {
        // When onClose is unset the click does nothing.
        if (onClose)
            onClose();
    };
    addAndMakeVisible (closeButton);

    helpButton.setButtonText ("?");
    helpButton.setComponentID ("settingsManualButton");
    helpButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0x66000000));
    helpButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xccffffff));
    helpButton.onStateChange = [this] { onHelpButtonStateChanged(); };
    helpButton.onClick = [this] { onHelpButtonClicked(); };
    addAndMakeVisible (helpButton);

    inputLabel.setText ("Input", juce::dontSendNotification);
    outputLabel.setText ("Output", juce::dontSendNotification);
    namLabel.setText ("NAM", juce::dontSendNotification);
    for (auto* label : { &inputLabel, &outputLabel, &gainHelpLabel, &namLabel, &namHelpLabel })
        addAndMakeVisible (label);

    updateLink.setFont (juce::Font (13.0f, juce::Font::plain), false, juce::Justification::centredLeft);
    updateLink.setColour (juce::HyperlinkButton::textColourId, juce::Colour (0xffc8a96e));
    addChildComponent (updateLink);

    // The attachment sets the slider's range and value from the parameter, and the binding lasts
    // only as long as the returned attachment is kept.
    const auto attach = [this] (juce::Slider& slider, const char* parameterId) {
        slider.setSliderStyle (juce::Slider::LinearHorizontal);
        slider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 70, 24);
        slider.setTextValueSuffix (" dB");
        // Double-click returns to 0 dB, the level the help text calls unchanged.
        slider.setDoubleClickReturnValue (true, 0.0);
        addAndMakeVisible (slider);
        return std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processor.parameters,
                                                                                       parameterId,
                                                                                       slider);
    };
    inputAttachment = attach (inputSlider, "inputGain");
    outputAttachment = attach (outputSlider, "outputGain");

    setUpHelpLabel (gainHelpLabel, gainHelpText);

    namOffButton.setButtonText ("Off");
    namOnButton.setButtonText ("On");
    for (auto* button : { &namOffButton, &namOnButton })
    {
        // Neither button toggles itself: refreshNamButtons sets both states from the flag, so
        // exactly one shows on.
        button->setClickingTogglesState (false);
        button->setColour (juce::TextButton::buttonColourId, juce::Colour (0xff202026));
        button->setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xfff2eee6));
        button->setColour (juce::TextButton::textColourOffId, juce::Colour (0x99ffffff));
        button->setColour (juce::TextButton::textColourOnId, juce::Colour (0xff000000));
        addAndMakeVisible (button);
    }
    namOffButton.onClick = [this] { setNamHybrid (false); };
    namOnButton.onClick = [this] { setNamHybrid (true); };

    setUpHelpLabel (namHelpLabel, namHelpText);

    for (auto* button : std::initializer_list<juce::Button*> { &closeButton, &helpButton, &updateLink, &namOffButton, &namOnButton })
        HostKeyboard::keepOffKeyboard (*button);
    // A gain's value box is an editable label, which asks for the focus; a click opens its field.
    for (auto* slider : { &inputSlider, &outputSlider })
        for (auto* child : slider->getChildren())
            if (dynamic_cast<juce::Label*> (child) != nullptr)
                HostKeyboard::keepOffKeyboard (*child);

    // Fills the update link and the NAM pair before the panel is first shown.
    refresh();
    refreshNamButtons();
}

SettingsPanel::~SettingsPanel()
{
    stopTimer();
}

void SettingsPanel::refresh()
{
    const auto& checker = processor.updateChecker;
    const auto latest = checker.getLatestVersion();
    // With no version yet this waits for the timer. Once the link is shown, its text and URL stay
    // as first set.
    if (latest.isEmpty() || updateLink.isVisible())
        return;

    updateLink.setButtonText ("Update available: v" + latest + " (you have v" + checker.getCurrentVersion()
                              + ") - download");
    updateLink.setURL (juce::URL (checker.getUpdateUrl()));
    updateLink.setVisible (true);
}

void SettingsPanel::refreshNamButtons()
{
    const bool enabled = namHybridEnabled().load();
    namOffButton.setToggleState (! enabled, juce::dontSendNotification);
    namOnButton.setToggleState (enabled, juce::dontSendNotification);
}

void SettingsPanel::setNamHybrid (bool enabled)
{
    // The previous value that exchange returns is not used.
    namHybridEnabled().exchange (enabled);
    // Written even when unchanged; a failed write is not reported, the flag in memory stands.
    saveSettings();
    refreshNamButtons();
}

void SettingsPanel::onHelpButtonStateChanged()
{
    if (helpButton.getState() == juce::Button::buttonDown)
    {
        // Each press restarts the hold time that onHelpButtonClicked measures.
        helpPressStartMs = juce::Time::currentTimeMillis();
        helpPressArmed = true;
    }
}

void SettingsPanel::onHelpButtonClicked()
{
    // Only a press seen by onHelpButtonStateChanged is timed; one released after 5000 ms or more,
    // such as 5200 ms, opens nothing.
    if (helpPressArmed)
    {
        helpPressArmed = false;
        // A press this long was a hold for the hidden game, which the editor's timer opens.
        if (juce::Time::currentTimeMillis() - helpPressStartMs > 4999)
            return;
    }
    // Cleared on every path, so a later click without a recorded press is not timed.
    helpPressArmed = false;
    if (onShowManual)
        onShowManual();
}

void SettingsPanel::visibilityChanged()
{
    if (isVisible())
    {
        refresh();
        // Refreshes at once on showing, then every 100 ms until hidden.
        startTimer (100);
    }
    else
    {
        stopTimer();
    }
}

void SettingsPanel::timerCallback()
{
    refresh();
    refreshNamButtons();
}

void SettingsPanel::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1e1e20));
    g.setColour (juce::Colour (0x26ffffff));
    g.drawRect (getLocalBounds().toFloat(), 1.0f);
}

void SettingsPanel::resized()
{
    auto area = getLocalBounds().reduced (16);
    // The size is set again to the panel less 32 each way, but never below 0.
    area.setSize (std::max (0, getWidth() - 32), std::max (0, getHeight() - 32));

    // Close takes up to 70 units on the right, the ? button up to 40 on the left, and the title
    // the rest.
    auto header = takeRow (area, 32);
    closeButton.setBounds (header.removeFromRight (std::min (header.getWidth(), 70)));
    helpButton.setBounds (header.removeFromLeft (std::min (header.getWidth(), 40)));
    titleLabel.setBounds (header);

    // Rows taken and dropped serve as spacing.
    takeRow (area, 16);
    updateLink.setBounds (takeRow (area, 20));
    takeRow (area, 16);
    inputLabel.setBounds (takeRow (area, 20));
    inputSlider.setBounds (takeRow (area, 28));
    takeRow (area, 12);
    outputLabel.setBounds (takeRow (area, 20));
    outputSlider.setBounds (takeRow (area, 28));
    takeRow (area, 8);
    gainHelpLabel.setBounds (takeRow (area, 52));
    takeRow (area, 8);
    namLabel.setBounds (takeRow (area, 20));
    auto namRow = takeRow (area, 28);
    // Off gets the left half and On the rest, including any odd unit.
    namOffButton.setBounds (namRow.removeFromLeft (namRow.getWidth() / 2));
    namOnButton.setBounds (namRow);
    takeRow (area, 6);
    namHelpLabel.setBounds (takeRow (area, 52));
}
} // namespace velmora
