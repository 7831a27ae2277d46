/*
 * Implements the plug-in's editor window: the header controls, one or more EQ modules drawn from
 * design-unit images and scaled to the window, the overlays, and a console view that lays out
 * every registered instance in banks. rebuildModules drives most changes: it tears down and
 * rebuilds the module list from the console flag and the registry. It then calls
 * applyWindowSizeRule, which sets the window size and runs resized; resized computes the scale,
 * rescales the images and places every control. A 16 ms timer polls for gone instances,
 * channel-count and stereo-mode changes, and key needs. Opening an overlay may enlarge the window,
 * and closing the last one restores it.
 */
#include "editor/VelmoraEditor.h"

#include "editor/StereoModes.h"

#include "processor/VelmoraProcessor.h"
#include <BinaryData.h>
#include <algorithm>
#include <cmath>

namespace velmora
{
namespace
{
// ARGB values: a translucent black fill with near-opaque white text for header buttons, and an
// accent that marks the console toggle's on state and the clear button.
constexpr juce::uint32 headerButtonColour = 0x66000000;
constexpr juce::uint32 headerTextColour = 0xccffffff;
constexpr juce::uint32 accentColour = 0xff4ea6e6;

// Indexed by band b, 0 to 2; used as the prefix of every knob tooltip.
const char* const bandNames[3] = { "Low", "Mid", "High" };
// Frequency in Hz for each band's steps 0 to 6, read by frequencyTooltip; for example, Mid (row 1)
// at step 4 is 1500, shown as "1.5 kHz".
const int frequencySteps[3][7] = { { 30, 40, 50, 100, 200, 300, 400 },
                                   { 200, 400, 600, 800, 1500, 3000, 5000 },
                                   { 2500, 5000, 7000, 10000, 12500, 15000, 20000 } };
// Label in dB for gain steps 0 to 10, with step 5 at 0 dB; the spacing is wider towards the ends
// (3 dB steps past 6 dB).
const int gainStepLabelsDb[11] = { -12, -9, -6, -4, -2, 0, 2, 4, 6, 9, 12 };
// Knob angle in degrees for frequency steps 0 to 6, each 30 degrees further negative; the seam
// between -150 and 180 is crossed between steps 3 and 4, which frequencyDetentDistance wraps over.
const float frequencyDetents[7] = { -60.0f, -90.0f, -120.0f, -150.0f, 180.0f, 150.0f, 120.0f };
// Drawn sizes (design units) of the nine images, in the order of sourceImages.
const float imageDrawnSizes[9] = { 0.0f, 612.4f, 612.4f, 612.4f, 742.2f, 742.2f, 249.7f, 202.4f, 202.4f };

// Indexed [side][band], where side 0 is the left module and side 1 is the right module, whose ids
// end in "R".
const char* const gainIds[2][3] = { { "band1Gain", "band2Gain", "band3Gain" }, { "band1GainR", "band2GainR", "band3GainR" } };
const char* const freqIds[2][3] = { { "band1Freq", "band2Freq", "band3Freq" }, { "band1FreqR", "band2FreqR", "band3FreqR" } };
const char* const lowShelfIds[2] = { "band1Shelf", "band1ShelfR" };
const char* const highShelfIds[2] = { "band3Shelf", "band3ShelfR" };
// The band parameters that the linked stereo mode ties to the left module, in copy order.
const char* const linkedLeftIds[8] = { "band1Freq", "band1Gain", "band1Shelf", "band2Freq",
                                       "band2Gain", "band3Freq", "band3Gain", "band3Shelf" };

// std::round takes halves away from zero (2.5 gives 3, -2.5 gives -3), unlike the halves-to-even
// rounding in gainAngleToStep; the tooltips use this one.
int roundHalfAwayFromZero (double v)
{
    return static_cast<int> (std::round (v));
}

// Sets only the fill and the off-state text colour; the console button adds its on-state colours
// separately.
void styleHeaderButton (juce::TextButton& button, juce::uint32 colour, juce::uint32 textColour)
{
    button.setColour (juce::TextButton::buttonColourId, juce::Colour (colour));
    button.setColour (juce::TextButton::textColourOffId, juce::Colour (textColour));
}

// rebuildModules and toggleSelection set the clear button's text on every call; this skips the
// repaint when the text is the same.
void setTextIfChanged (juce::Button& button, const juce::String& text)
{
    if (button.getButtonText() != text)
    {
        button.setButtonText (text);
        button.repaint();
    }
}
} // namespace

//==============================================================================
int gainAngleToStep (float angle)
{
    // Halves to even, as the knob's detents are symmetric about 0 dB.
    return juce::jlimit (0, 10, static_cast<int> (std::nearbyint (angle / 30.0f)) + 5);
}

// Inverse of gainAngleToStep: step 5 gives 0 degrees, step 0 gives -150 and step 10 gives +150.
// The step is not clamped here.
float gainStepToAngle (int step)
{
    return static_cast<float> (step - 5) * 30.0f;
}

namespace
{
// Shortest angular distance, in the range 0 to 180. Example: angle 170 against detent 4 (180)
// gives 10; against detent 3 (-150), |320| is 320, which is over 180, so the result is 40.
float frequencyDetentDistance (float angle, int detent)
{
    auto dist = std::fmod (std::abs (angle - frequencyDetents[detent]), 360.0f);
    return dist > 180.0f ? 360.0f - dist : dist;
}
} // namespace

// Picks the nearest detent. The strict comparison keeps the lower index on a tie: at 165 degrees,
// detents 4 (180) and 5 (150) are both 15 away, so the result is 4.
int frequencyAngleToStep (float angle)
{
    auto best = std::min (frequencyDetentDistance (angle, 0), 1.0e9f);
    int index = 0;
    for (int i = 1; i < 7; ++i)
    {
        const auto dist = frequencyDetentDistance (angle, i);
        if (best > dist)
            index = i;
        best = std::min (best, dist);
    }
    return index;
}

// Out-of-range steps are clamped to the first or last detent.
float frequencyStepToAngle (int step)
{
    return frequencyDetents[juce::jlimit (0, 6, step)];
}

// The angle is ignored; only a central disc of radius 430 accepts the pointer.
bool gainKnobHitTest (float radius, float)
{
    return radius <= 430.0f;
}

// Accepts the centre disc (radius 176, the same as freq.jumpRadius) or, on the outer ring from 480
// to 610, only within 17 degrees of a detent. Elsewhere it returns false, so the click can reach
// the gain knob, which shares these bounds and is added before it.
bool frequencyRingHitTest (float radius, float angle)
{
    if (radius <= 176.0f)
        return true;
    if (radius < 480.0f || radius > 610.0f)
        return false;
    for (int i = 0; i < 7; ++i)
        if (frequencyDetentDistance (angle, i) <= 17.0f)
            return true;
    return false;
}

// The slider value is rounded to a step and the label table index is clamped to 0 to 10. Value 7
// gives "Low gain: +4 dB"; step 5 shows "0 dB" with no sign, and negative labels carry their own
// minus.
juce::String gainTooltip (const juce::String& bandName, double value)
{
    const auto n = roundHalfAwayFromZero (value);
    const auto dB = gainStepLabelsDb[juce::jlimit (0, 10, n)];
    return bandName + " gain: " + (n >= 6 ? "+" : "") + juce::String (dB) + " dB";
}

// Under 1000 Hz the value shows in Hz. Otherwise it shows in kHz, whole numbers without a decimal:
// 10000 gives "10 kHz" and 2500 gives "2.5 kHz".
juce::String frequencyTooltip (const juce::String& bandName, const int (&table)[7], double value)
{
    const auto f = table[juce::jlimit (0, 6, roundHalfAwayFromZero (value))];
    juce::String text;
    if (f < 1000)
        text = juce::String (f) + " Hz";
    else
    {
        const auto k = static_cast<float> (f) / 1000.0f;
        text = (k == std::floor (k) ? juce::String (static_cast<int> (k)) : juce::String (k, 1)) + " kHz";
    }
    return bandName + " frequency: " + text;
}

//==============================================================================
VelmoraEditor::Module::~Module()
{
    // Every control is taken off whatever parent holds it, so the parent's child list no longer
    // points at it while the module's members are destroyed.
    juce::Component* controls[] = { &gain[0], &gain[1], &gain[2], &freq[0], &freq[1], &freq[2],
                                    &lowShelf, &highShelf, &eqIn, &bandpass, &nameTab };
    for (auto* control : controls)
        if (auto* parent = control->getParentComponent())
            parent->removeChildComponent (control);
}

//==============================================================================
VelmoraEditor::VelmoraEditor (VelmoraProcessor& processorToEdit)
    : juce::AudioProcessorEditor (processorToEdit), processor (processorToEdit)
{
    // Set before any child is built, so every control is created under this look and feel.
    setLookAndFeel (&lookAndFeel);
    // Tells hostKeyboard whenever a popup menu from this look and feel opens.
    lookAndFeel.onMenuOpening = [this] { hostKeyboard.menuOpening(); };
    // Must run before any layout: layOutModuleArea and rescaleImages read sourceImages[0].
    decodeSourceImages();
    setUpHeader();

    // The custom constrainer enforces the module aspect ratio. applyWindowSizeRule writes its
    // limits, so it must be in place before rebuildModules.
    setConstrainer (&aspectConstrainer);
    setResizable (true, true);
    // Builds the modules, then sizes and lays out the window through applyWindowSizeRule.
    rebuildModules();
    // Registers for instancesChanged and trackNamesChanged.
    ConsoleRegistry::addListener (this);
    // About 60 ticks a second; countGameHold counts each tick as 1/60 s.
    startTimer (16);
}

VelmoraEditor::~VelmoraEditor()
{
    // Unregistered first, so no registry callback reaches a half-destroyed editor.
    ConsoleRegistry::removeListener (this);
    stopTimer();
    // The callback captures this and the look and feel is a member, so both are detached before
    // the members go.
    lookAndFeel.onMenuOpening = nullptr;
    setLookAndFeel (nullptr);
    // A shown instance that died since the last tick must not be touched by its modules' teardown.
    dropGoneInstances();
}

bool VelmoraEditor::isConsoleViewOn (VelmoraProcessor& p)
{
    // Stored per instance on its state tree as "console", defaulting to false when absent.
    return static_cast<bool> (p.parameters.state.getProperty ("console", false));
}

void VelmoraEditor::decodeSourceImages()
{
    // clang-format off
    static const char* const names[9] = { "mono_background_png", "sprite_skirt_png",   "sprite_ring_png",
                                          "sprite_cap_png",      "sprite_bat_png",     "sprite_bat_flip_png",
                                          "sprite_button_up_png", "sprite_led_on_png", "sprite_led_off_png" };
    // clang-format on
    for (size_t i = 0; i < sourceImages.size(); ++i)
    {
        // A missing or empty resource leaves that slot an invalid image; rescaleImages and the
        // fallback height in layOutModuleArea check isValid.
        int size = 0;
        if (const auto* data = BinaryData::getNamedResource (names[i], size); data != nullptr && size > 0)
            sourceImages[i] = juce::ImageFileFormat::loadFrom (data, static_cast<size_t> (size));
    }
}

void VelmoraEditor::setUpHeader()
{
    // Item ids start at 1, but the code selects by index 0 to 2, which matches the stereoMode
    // values.
    stereoModeBox.addItem ("Dual Mono", 1);
    stereoModeBox.addItem ("Stereo", 2);
    stereoModeBox.addItem ("Mid / Side", 3);
    stereoModeBox.setTooltip ("Stereo mode: Dual Mono = left and right separate; Stereo = both follow the left module; "
                              "Mid / Side = left module is the middle, right module the sides");
    stereoModeBox.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0x66000000));
    stereoModeBox.setColour (juce::ComboBox::textColourId, juce::Colour (0xd9ffffff));
    stereoModeBox.setColour (juce::ComboBox::outlineColourId, juce::Colour (0x40ffffff));
    stereoModeBox.setColour (juce::ComboBox::arrowColourId, juce::Colour (0xb2ffffff));
    HostKeyboard::keepOffKeyboard (stereoModeBox);
    addAndMakeVisible (stereoModeBox);
    // The initial selection is made without notification and before onChange is set, so building
    // the header never writes the parameter.
    stereoModeBox.setSelectedItemIndex (stereoModeOf (processor), juce::dontSendNotification);
    stereoModeBox.onChange = [this] { onStereoModeBoxChanged(); };

    presetButton.setComponentID ("presetButton");
    styleHeaderButton (presetButton, headerButtonColour, headerTextColour);
    presetButton.onClick = [this] { onPresetButtonClicked(); };
    addAndMakeVisible (presetButton);

    settingsButton.setComponentID ("settingsButton");
    styleHeaderButton (settingsButton, headerButtonColour, headerTextColour);
    settingsButton.onClick = [this] { onSettingsButtonClicked(); };
    addAndMakeVisible (settingsButton);

    // The overlays are added here, hidden, before the console and bank buttons. A shown overlay is
    // raised with toFront or keepOpenOverlaysInFront.
    setUpOverlays();

    consoleButton.setComponentID ("consoleButton");
    // The button never flips itself; rebuildModules sets its state from the stored console flag.
    consoleButton.setClickingTogglesState (false);
    consoleButton.setTooltip ("Console: show every Velmora in this session side by side (stereo tracks as a pair), "
                              "with its track name underneath");
    styleHeaderButton (consoleButton, headerButtonColour, headerTextColour);
    consoleButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (accentColour));
    consoleButton.setColour (juce::TextButton::textColourOnId, juce::Colour (0xff000000));
    consoleButton.onClick = [this] { onConsoleButtonClicked(); };
    addAndMakeVisible (consoleButton);

    // Added hidden; layOutHeader shows them only in console view and only when there is room.
    for (auto* button : { &previousBankButton, &nextBankButton, &clearButton, &consolePresetsButton })
    {
        styleHeaderButton (*button, headerButtonColour, headerTextColour);
        addChildComponent (*button);
    }
    // Applied after the loop, so it overrides the common header style for the clear button.
    styleHeaderButton (clearButton, accentColour, 0xff000000);

    clearButton.setTooltip ("Selected modules (shift-click to add or remove) move together. Click to clear the selection.");
    clearButton.onClick = [this] { onClearButtonClicked(); };
    previousBankButton.setTooltip ("Previous bank of 8");
    previousBankButton.onClick = [this] { onPreviousBankClicked(); };
    nextBankButton.setTooltip ("Next bank of 8");
    nextBankButton.onClick = [this] { onNextBankClicked(); };
    bankLabel.setColour (juce::Label::textColourId, juce::Colour (headerTextColour));
    bankLabel.setJustificationType (juce::Justification::centred);
    bankLabel.setFont (juce::Font (12.0f));
    addChildComponent (bankLabel);
    consolePresetsButton.setTooltip ("Console presets: save and load the settings of every module as one setup");
    consolePresetsButton.onClick = [this] { onConsolePresetsButtonClicked(); };

    for (auto* button : std::initializer_list<juce::Button*> { &consoleButton, &presetButton, &settingsButton, &clearButton,
                                                               &previousBankButton, &nextBankButton, &consolePresetsButton })
        HostKeyboard::keepOffKeyboard (*button);
}

void VelmoraEditor::setUpOverlays()
{
    // All three overlays start hidden. Their close callbacks hide them and let
    // restoreSizeWhenOverlaysClosed shrink the window back.
    settingsPanel.setComponentID ("settingsPanel");
    settingsPanel.onClose = [this] { onSettingsClosed(); };
    settingsPanel.onShowManual = [this] { onShowManual(); };
    addChildComponent (settingsPanel);
    manualPanel.setComponentID ("manualPanel");
    manualPanel.onClose = [this] { onManualClosed(); };
    addChildComponent (manualPanel);
    game.setComponentID ("game");
    game.onClose = [this] { onGameClosed(); };
    addChildComponent (game);
}

//==============================================================================
void VelmoraEditor::onConsoleButtonClicked()
{
    // Flips the stored flag; rebuildModules then reads it back into consoleView and rebuilds for
    // the new view.
    processor.setUserStateProperty ("console", ! isConsoleViewOn (processor));
    rebuildModules();
}

void VelmoraEditor::onPreviousBankClicked()
{
    // Clamped to 0 to banks-1; with no banks the upper limit is 0. At bank 0 this click leaves it
    // at 0.
    currentBank = juce::jlimit (0, std::max (static_cast<int> (banks.size()), 1) - 1, currentBank - 1);
    rebuildModules();
}

void VelmoraEditor::onNextBankClicked()
{
    currentBank = juce::jlimit (0, std::max (static_cast<int> (banks.size()), 1) - 1, currentBank + 1);
    rebuildModules();
}

void VelmoraEditor::onClearButtonClicked()
{
    selection.clear();
    // resized reruns layOutHeader, which now hides the clear button because the selection is
    // empty.
    resized();
    repaint();
}

void VelmoraEditor::onConsolePresetsButtonClicked()
{
    ConsolePresets::showMenu (consolePresetsButton);
}

void VelmoraEditor::onStereoModeBoxChanged()
{
    // The box index equals the mode value; setStereoMode returns at once when the mode is
    // unchanged.
    setStereoMode (processor, juce::jlimit (0, 2, stereoModeBox.getSelectedItemIndex()));
}

void VelmoraEditor::onPresetButtonClicked()
{
    presetBrowser.showMenu (presetButton);
}

//==============================================================================
void VelmoraEditor::onSettingsButtonClicked()
{
    // Recorded only while empty, so a window already enlarged by an open overlay is not taken as
    // the size to restore.
    if (savedBounds.getWidth() < 1 || savedBounds.getHeight() < 1)
        savedBounds = getBounds();
    // The constrainer is suspended so the window may break the aspect rule. Each side grows only
    // as far as the overlay minimum and never shrinks.
    if (getWidth() < overlayMinimumWidth || getHeight() < overlayMinimumHeight)
    {
        aspectConstrainer.suspended = true;
        setBounds (getX(), getY(), std::max (getWidth(), overlayMinimumWidth), std::max (getHeight(), overlayMinimumHeight));
    }
    settingsPanel.setVisible (true);
    // Brings the panel above every module control and gives it the focus.
    settingsPanel.toFront (true);
}

void VelmoraEditor::onShowManual()
{
    manualPanel.setVisible (true);
    manualPanel.toFront (true);
}

void VelmoraEditor::onSettingsClosed()
{
    settingsPanel.setVisible (false);
    restoreSizeWhenOverlaysClosed();
}

void VelmoraEditor::onManualClosed()
{
    manualPanel.setVisible (false);
    restoreSizeWhenOverlaysClosed();
}

void VelmoraEditor::onGameClosed()
{
    gameOpen = false;
    game.setVisible (false);
    restoreSizeWhenOverlaysClosed();
}

void VelmoraEditor::restoreSizeWhenOverlaysClosed()
{
    // Nothing was saved, so nothing needs restoring.
    if (savedBounds.getWidth() <= 0 || savedBounds.getHeight() <= 0)
        return;
    // Another overlay is still open, for example the manual opened from the settings, so the
    // enlarged size stays until the last one closes.
    if (settingsPanel.isVisible() || manualPanel.isVisible() || game.isVisible())
        return;
    aspectConstrainer.suspended = false;
    // Still saved while the window shrinks back, so the frozen module-area height stays.
    setBounds (getX(), getY(), savedBounds.getWidth(), savedBounds.getHeight());
    // Cleared only after setBounds, so resized has already seen it while shrinking.
    savedBounds = {};
}

//==============================================================================
void VelmoraEditor::resized()
{
    // The header takes up to headerRowHeight; the name row exists only in console view. Whatever
    // is left is the module area.
    const auto h = getHeight();
    const auto header = std::min (h, headerRowHeight);
    const auto rest = h - header;
    const auto nameRow = consoleView ? std::min (rest, nameRowHeight) : 0;
    const auto areaH = rest - nameRow;

    layOutHeader (header);
    layOutModuleArea (header, areaH);

    // moduleAreaHeight follows the window only when the constrainer is active and no overlay has
    // saved bounds. Otherwise an overlay's enlargement would become the height that
    // applyWindowSizeRule restores.
    if (! aspectConstrainer.suspended && (savedBounds.getWidth() < 1 || savedBounds.getHeight() < 1))
    {
        // A host that ignores the limits must not leave a height the next rebuild cannot use.
        moduleAreaHeight = juce::jlimit (minimumAreaHeight, maximumAreaHeight,
                                         h - headerRowHeight - (consoleView ? nameRowHeight : 0));
    }

    // Must come after layOutModuleArea, which sets moduleScale.
    rescaleImages();
    layOutModuleControls();
    if (consoleView)
        layOutNameTabs (header + areaH, nameRow);

    // Every overlay covers the whole editor.
    for (juce::Component* overlay : { static_cast<juce::Component*> (&settingsPanel),
                                      static_cast<juce::Component*> (&manualPanel),
                                      static_cast<juce::Component*> (&game) })
        overlay->setBounds (0, 0, getWidth(), h);
}

// Space is handed out from both ends. free is the width between 8 px margins; the settings and
// preset buttons take it from the right and the console button from the left. takeGap removes up
// to 4 px between them.
void VelmoraEditor::layOutHeader (int header)
{
    const auto w = getWidth();
    auto free = std::max (0, w - 16);
    auto takeGap = [&free] { free -= std::min (free, 4); };

    const auto settingsWidth = std::min (free, 28);
    free -= settingsWidth;
    settingsButton.setBounds (8 + free, 6, settingsWidth, std::max (0, header - 12));
    takeGap();

    // Example: w = 400 gives free 384. Settings takes 28 (356 left), the gap leaves 352, and with
    // reserve 172 the preset width is min(90, 352, max(50, 180)) = 90, placed at x = 270. At w =
    // 200 the result is 50.
    const auto reserve = (monoInstance || consoleView) ? 72 : 172;
    const auto presetWidth = std::min (90, std::min (free, std::max (50, free - reserve)));
    free -= presetWidth;
    presetButton.setBounds (8 + free, 6, presetWidth, 26);
    takeGap();

    // All console-only controls are hidden first; the branches below show only those that fit. The
    // stereo box is shown and hidden by refreshStereoModeControls.
    for (juce::Component* c : { static_cast<juce::Component*> (&consolePresetsButton),
                                static_cast<juce::Component*> (&clearButton),
                                static_cast<juce::Component*> (&previousBankButton),
                                static_cast<juce::Component*> (&nextBankButton),
                                static_cast<juce::Component*> (&bankLabel) })
        c->setVisible (false);

    const auto consoleWidth = std::min (free, 68);
    free -= consoleWidth;
    consoleButton.setBounds (8, 6, consoleWidth, 26);
    const auto gap = std::min (free, 4);
    free -= gap;
    auto x = 8 + consoleWidth + gap;

    if (consoleView)
    {
        // Needs a non-empty selection and 84 px: the 76 px button plus a gap.
        if (! selection.empty() && free >= 84)
        {
            clearButton.setVisible (true);
            clearButton.setBounds (x, 6, 76, 26);
            x += 80;
            free -= 80;
        }
        // Needs at least two banks and 126 px: two 24 px arrows, a 70 px label and gaps, so 122 px
        // are consumed.
        if (banks.size() >= 2 && free >= 126)
        {
            previousBankButton.setVisible (true);
            bankLabel.setVisible (true);
            nextBankButton.setVisible (true);
            previousBankButton.setBounds (x, 6, 24, 26);
            bankLabel.setBounds (x + 24, 6, 70, 26);
            nextBankButton.setBounds (x + 94, 6, 24, 26);
            x += 122;
            free -= 122;
        }
        if (free >= 92)
        {
            consolePresetsButton.setVisible (true);
            // Right-aligned at the end of the remaining span.
            consolePresetsButton.setBounds (x + free - 84, 6, 84, 26);
        }
    }
    else if (! monoInstance)
    {
        stereoModeBox.setBounds (x, 6, std::min (free, 140), 26);
    }
}

void VelmoraEditor::layOutModuleArea (int header, int areaH)
{
    const auto w = getWidth();
    // Without the background image the height falls back to 4500, the same figure that
    // applyWindowSizeRule divides by.
    backgroundHeight = sourceImages[0].isValid() ? static_cast<float> (sourceImages[0].getHeight()) : 4500.0f;
    const auto count = std::max (static_cast<int> (modules.size()), 1);
    // Module i starts at i * modulePitch, so the last one ends moduleWidth after (count - 1) *
    // modulePitch.
    contentWidth = static_cast<float> (count - 1) * modulePitch + moduleWidth;
    // At least one pixel each way: a collapsed window still gets a positive scale.
    moduleScale = std::min (static_cast<float> (std::max (w, 1)) / contentWidth,
                            static_cast<float> (std::max (areaH, 1)) / backgroundHeight);
    // The content is centred in both directions; the smaller of the width fit and the height fit
    // leaves a margin on the other axis.
    moduleOffsetX = static_cast<float> (w / 2) - contentWidth * moduleScale / 2.0f;
    moduleOffsetY = static_cast<float> (header) + (static_cast<float> (areaH) - moduleScale * backgroundHeight) / 2.0f;
}

void VelmoraEditor::rescaleImages()
{
    if (! sourceImages[0].isValid())
        return;
    // Images are kept at twice the display scale but never above their source size. At moduleScale
    // 0.25, pixelScale is 0.5 and imageScale is 0.5; at 0.6, pixelScale is 1 and imageScale is
    // 0.6.
    const auto pixelScale = std::min (2.0f * moduleScale, 1.0f);
    imageScale = moduleScale / pixelScale;
    // Emptied on every rescale; the cache is only ever reset here.
    backgroundCache = {};
    const auto quality = juce::Graphics::highResamplingQuality;
    const auto& background = sourceImages[0];
    // At least 2 px per side, so a tiny window still yields a valid image.
    scaledImages[0] = background.rescaled (std::max (2, juce::roundToInt (pixelScale * static_cast<float> (background.getWidth()))),
                                           std::max (2, juce::roundToInt (pixelScale * static_cast<float> (background.getHeight()))),
                                           quality);
    for (size_t i = 1; i < sourceImages.size(); ++i)
    {
        // Slot 0 is the background, handled above, so its drawn size of 0 is never read.
        const auto side = std::max (2, juce::roundToInt (pixelScale * imageDrawnSizes[i]));
        scaledImages[i] = sourceImages[i].isValid() ? sourceImages[i].rescaled (side, side, quality) : juce::Image();
    }
}

void VelmoraEditor::layOutModuleControls()
{
    const auto s = moduleScale;
    // Places a square of side 2*s*r centred on design point (cx, cy). Example: s = 0.2, a module
    // at x = 0 and a knob of r = 610 give a 244 px square whose left edge is 128.5 - 122 = 6.5 px
    // past moduleOffsetX.
    auto place = [this, s] (juce::Component& c, float cx, float cy, float r) {
        const auto side = juce::roundToInt (2.0f * s * r);
        c.setBounds (juce::roundToInt (s * cx + moduleOffsetX - s * r), juce::roundToInt (s * cy + moduleOffsetY - s * r), side, side);
    };
    // Low sits at the bottom (largest y) and High at the top.
    const float bandCentreY[3] = { 2917.1f, 1900.0f, 882.8f };
    for (auto& module : modules)
    {
        const auto mx = module->x;
        for (int b = 0; b < 3; ++b)
        {
            // Gain and frequency share one square; the frequency ring's hit test decides which
            // control receives a click.
            place (module->gain[b], mx + 642.5f, bandCentreY[b], 610.0f);
            place (module->freq[b], mx + 642.5f, bandCentreY[b], 610.0f);
        }
        place (module->lowShelf, mx + 295.0f, 3988.3f, 105.0f);
        place (module->highShelf, mx + 634.1f, 3988.3f, 105.0f);
        place (module->eqIn, mx + 973.1f, 3988.3f, 105.0f);
        place (module->bandpass, mx + 295.0f, 3661.0f, 150.0f);
    }
}

void VelmoraEditor::layOutNameTabs (int nameRowY, int nameRow)
{
    for (size_t i = 0; i < modules.size(); ++i)
    {
        auto& module = *modules[i];
        // Right modules get no tab of their own; a left module followed by its right module gets
        // pairWidth and spans both.
        if (module.isRight)
            continue;
        const bool pair = i + 1 < modules.size() && modules[i + 1]->isRight;
        const auto w = pair ? pairWidth : moduleWidth;
        module.nameTab.setBounds (static_cast<int> (moduleScale * module.x + moduleOffsetX), nameRowY,
                                  std::max (10, static_cast<int> (moduleScale * w)), nameRow);
    }
}

//==============================================================================
int VelmoraEditor::moduleIndexAt (juce::Point<float> position) const
{
    const auto s = moduleScale;
    // Returns -1 outside the background's vertical span or in a horizontal gap between modules.
    if (modules.empty() || position.y < moduleOffsetY || position.y >= moduleOffsetY + s * backgroundHeight)
        return -1;
    for (size_t i = 0; i < modules.size(); ++i)
    {
        const auto left = moduleOffsetX + s * modules[i]->x;
        if (position.x >= left && position.x < left + s * moduleWidth)
            return static_cast<int> (i);
    }
    return -1;
}

int VelmoraEditor::leftModuleIndexOf (int index) const
{
    // A right module is always created straight after its left one, so index - 1 is its left
    // module.
    return modules[static_cast<size_t> (index)]->isRight ? std::max (index - 1, 0) : index;
}

void VelmoraEditor::mouseDown (const juce::MouseEvent& e)
{
    // Cleared first, so a press outside any module can never start a drag.
    pressedModule = -1;
    const auto index = moduleIndexAt (e.position);
    if (index < 0)
        return;
    auto* p = modules[static_cast<size_t> (index)]->processor;
    // Right-click opens the track menu in either view. All other presses matter only in console
    // view: shift toggles selection, and a plain press arms a drag from the instance's left
    // module.
    if (e.mods.isRightButtonDown())
        showTrackMenu (p);
    else if (! consoleView)
        return;
    else if (e.mods.isShiftDown())
        toggleSelection (p);
    else
        pressedModule = leftModuleIndexOf (index);
}

void VelmoraEditor::mouseDrag (const juce::MouseEvent& e)
{
    if (pressedModule < 0)
        return;
    if (dragModule < 0)
    {
        // The drag starts only after the pointer moves 7 px.
        if (juce::roundToInt (e.getDistanceFromDragStart()) < 7)
            return;
        // The view or the module list may have changed since the press.
        if (! consoleView || pressedModule >= static_cast<int> (modules.size()))
            return;
        dragModule = pressedModule;
        setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    }
    dragX = e.position.x;
    repaint();
}

void VelmoraEditor::mouseUp (const juce::MouseEvent&)
{
    pressedModule = -1;
    if (dragModule < 0)
        return;
    // A rebuild during the drag may have shortened the list.
    auto* p = dragModule < static_cast<int> (modules.size()) ? modules[static_cast<size_t> (dragModule)]->processor : nullptr;
    // Copied before dragModule and the cursor are reset.
    const auto x = dragX;
    dragModule = -1;
    setMouseCursor (juce::MouseCursor::NormalCursor);
    repaint();
    if (p != nullptr)
        reorderInstance (p, x);
}

//==============================================================================
void VelmoraEditor::instancesChanged()
{
    // Calls from other threads are ignored; the timer still catches gone instances and
    // channel-count changes.
    if (! juce::MessageManager::existsAndIsCurrentThread())
        return;
    // Outside console view, only a change in this instance's channel count alters the modules.
    if (consoleView || (processor.getTotalNumInputChannels() == 1) != monoInstance)
        rebuildModules();
}

void VelmoraEditor::trackNamesChanged()
{
    if (! juce::MessageManager::existsAndIsCurrentThread())
        return;
    const auto registered = ConsoleRegistry::getInstances();
    // A tab being edited is skipped so typing is not overwritten, and gone instances are skipped.
    for (auto& module : modules)
        if (! module->nameTab.isBeingEdited() && isLive (module->processor, module->processorNumber, registered))
            module->nameTab.setText (cleanTrackName (module->processor->getTrackDisplayName (module->instanceIndex)),
                                     juce::dontSendNotification);
}

void VelmoraEditor::timerCallback()
{
    // A true result means an instance vanished, so its modules must be rebuilt.
    if (dropGoneInstances())
        rebuildModules();
    if ((processor.getTotalNumInputChannels() == 1) != monoInstance)
        rebuildModules();
    // Catches mode changes made outside the editor, such as by the host.
    if (stereoModeOf (processor) != lastStereoMode)
        refreshStereoModeControls();
    updateLinkedFlags();
    // The area returned by the animation is repainted only after the keyboard state is updated.
    const auto changedArea = animateModules();
    countGameHold();
    hostKeyboard.update (wantsKeys());
    repaintChangedArea (changedArea);
    queuedXEvents.handOverSoon();
    // Last: painting can dispatch messages, and one of them may close the editor.
    handOverRepaintsWithoutVBlank();
}

void VelmoraEditor::handOverRepaintsWithoutVBlank()
{
#if JUCE_WINDOWS
    // Four ticks without one means no display at 24 Hz or more: the system reports none.
    if (++ticksWithoutVBlank >= 4)
        if (auto* peer = getPeer())
            peer->performAnyPendingRepaintsNow();
#endif
}

bool VelmoraEditor::wantsKeys() const
{
    // Keys are wanted while the preset name dialog or the game is up, while a text field in this
    // editor has the focus, or while a name tab is being edited; the result feeds
    // hostKeyboard.update each tick.
    if (presetBrowser.getNameDialog() != nullptr || game.isVisible())
        return true;
    // Any field with the focus: a gain's value typed in the settings, say.
    if (auto* focused = juce::Component::getCurrentlyFocusedComponent();
        dynamic_cast<juce::TextEditor*> (focused) != nullptr && isParentOf (focused))
        return true;
    return std::any_of (modules.begin(), modules.end(), [] (const auto& m) { return m->nameTab.isBeingEdited(); });
}

void VelmoraEditor::countGameHold()
{
    // Ticks, not elapsed time: the game opens on the 300th consecutive tick with "?" held down.
    if (settingsPanel.helpButton.isDown())
    {
        // Releasing the button resets the count, and gameOpen stops a second showIntro while the
        // button stays held.
        gameHoldSeconds += 1.0f / 60.0f;
        if (! gameOpen && gameHoldSeconds >= 5.0f)
        {
            gameOpen = true;
            game.showIntro();
        }
    }
    else if (gameHoldSeconds != 0.0f)
    {
        gameHoldSeconds = 0.0f;
    }
}

//==============================================================================
std::vector<std::pair<int, int>> VelmoraEditor::partitionIntoBanks (const std::vector<VelmoraProcessor*>& instances)
{
    // Greedy banks of up to 8 channels: stereo counts 2 and mono 1, and a pair is never split.
    // Widths 2, 2, 2, 1, 2 sum to 7 after four instances; the fifth would make 9, so the result is
    // [(0,4), (4,5)]. Ranges are half-open, and empty input gives no banks.
    std::vector<std::pair<int, int>> result;
    const auto n = static_cast<int> (instances.size());
    int sum = 0, first = 0;
    for (int i = 0; i < n; ++i)
    {
        const auto w = instances[static_cast<size_t> (i)]->getTotalNumInputChannels() >= 2 ? 2 : 1;
        if (sum > 0 && sum + w > 8)
        {
            result.emplace_back (first, i);
            sum = 0;
            first = i;
        }
        sum += w;
    }
    if (n > 0)
        result.emplace_back (first, n);
    return result;
}

void VelmoraEditor::rebuildModules()
{
    // The indices of a drag or press point into the old list: the drag ends here.
    endDrag();
    const auto registered = ConsoleRegistry::getInstances();
    // Modules of unregistered instances go to abandonModule before the list is cleared. An
    // instance leaving on this very thread is excluded.
    for (auto& module : modules)
        if (! isLive (module->processor, module->processorNumber, registered)
            && ! ConsoleRegistry::isLeavingOnThisThread (module->processor))
            abandonModule (*module);
    modules.clear();
    monoInstance = processor.getTotalNumInputChannels() == 1;
    consoleView = isConsoleViewOn (processor);
    banks.clear();

    if (consoleView)
    {
        // Bank indices and the instanceIndex j refer to positions in this ordered list.
        const auto list = ConsoleRegistry::getOrderedInstances();
        instanceCount = static_cast<int> (list.size());
        banks = partitionIntoBanks (list);
        // The clamp is needed because the bank count may have shrunk since the last rebuild.
        currentBank = juce::jlimit (0, std::max (static_cast<int> (banks.size()), 1) - 1, currentBank);
        if (! banks.empty())
        {
            const auto [first, end] = banks[static_cast<size_t> (currentBank)];
            for (int j = first; j < end; ++j)
                addInstanceModules (*list[static_cast<size_t> (j)], j);
        }
        // Instances no longer registered are dropped from the selection.
        for (auto it = selection.begin(); it != selection.end();)
            it = std::find (list.begin(), list.end(), *it) == list.end() ? selection.erase (it) : std::next (it);
    }
    // Outside console view, or with no registered instances, only the editor's own instance is
    // shown.
    if (modules.empty())
        addInstanceModules (processor, 0);

    for (auto& module : modules)
    {
        module->nameTab.setVisible (consoleView && ! module->isRight);
        module->nameTab.setText (cleanTrackName (module->processor->getTrackDisplayName (module->instanceIndex)),
                                 juce::dontSendNotification);
    }
    if (! consoleView)
        selection.clear();
    if (! banks.empty())
    {
        const auto [first, end] = banks[static_cast<size_t> (currentBank)];
        // One-based and inclusive: bank (0,4) with 5 instances reads "1-4 of 5".
        bankLabel.setText (juce::String (first + 1) + "-" + juce::String (end) + " of " + juce::String (instanceCount),
                           juce::dontSendNotification);
    }
    setTextIfChanged (clearButton, "CLEAR " + juce::String (static_cast<int> (selection.size())));
    consoleButton.setToggleState (consoleView, juce::dontSendNotification);
    consoleButton.setVisible (true);
    // The new controls were added above the overlays, so open ones are raised again.
    keepOpenOverlaysInFront();
    refreshStereoModeControls();
    // Last, because it sizes the window and runs resized for the new module list.
    applyWindowSizeRule();
}

void VelmoraEditor::keepOpenOverlaysInFront()
{
    // The controls just built lie on top; an open overlay must stay above them, in its own order.
    std::array<juce::Component*, 3> overlays { &settingsPanel, &manualPanel, &game };
    // Sorting by the current child index and raising in that order keeps the overlays' relative
    // stacking.
    std::sort (overlays.begin(), overlays.end(), [this] (juce::Component* a, juce::Component* b) {
        return getIndexOfChildComponent (a) < getIndexOfChildComponent (b);
    });
    for (auto* overlay : overlays)
        if (overlay->isVisible())
            overlay->toFront (false);
}

void VelmoraEditor::applyWindowSizeRule()
{
    const auto n = std::max (static_cast<int> (modules.size()), 1);
    auto& c = aspectConstrainer;
    // Width over module-area height for n modules. For n = 2 the ratio is 2597.4 / 4500 ≈ 0.577,
    // so a 600 px area gives a 346 px wide window.
    c.ratio = (static_cast<double> (n - 1) * 1312.4 + 1285.0) / 4500.0;
    c.headerHeight = consoleView ? headerRowHeight + nameRowHeight : headerRowHeight;
    const auto minWidth = std::max (0, juce::roundToInt (c.ratio * minimumAreaHeight));
    // The header height is added on top of the area limits; the maximums are never allowed below
    // the minimums.
    const auto minHeight = std::max (0, minimumAreaHeight + c.headerHeight);
    const auto maxWidth = std::max (juce::roundToInt (c.ratio * maximumAreaHeight), minWidth);
    const auto maxHeight = std::max (maximumAreaHeight + c.headerHeight, minHeight);
    // Limits live on the constrainer: the editor's own setResizeLimits refuses a custom one.
    c.setSizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    // setBounds runs resized only when the size changes, so resized is called explicitly to lay
    // out a new module list at the same size.
    setBounds (getX(), getY(), juce::roundToInt (c.ratio * moduleAreaHeight), c.headerHeight + moduleAreaHeight);
    resized();
    repaint();
}

//==============================================================================
void VelmoraEditor::addInstanceModules (VelmoraProcessor& instance, int instanceIndex)
{
    // x follows the position in the list, so modules are spaced evenly by modulePitch.
    // processorNumber is kept so isLive can tell a replaced instance from the original.
    auto create = [&] (bool isRight) -> Module& {
        auto module = std::make_unique<Module>();
        module->processor = &instance;
        module->processorNumber = instance.getInstanceNumber();
        attachModule (*module, instance, isRight);
        module->isRight = isRight;
        module->instanceIndex = instanceIndex;
        module->x = static_cast<float> (modules.size()) * modulePitch;
        modules.push_back (std::move (module));
        return *modules.back();
    };

    create (false);
    // Only stereo instances get a right module. Its band controls call unlink before a user
    // change, so touching them in linked mode falls back to Dual Mono. eqIn and bandpass get no
    // unlink because both sides share their parameters.
    if (instance.getTotalNumInputChannels() >= 2)
    {
        auto& right = create (true);
        auto* p = &instance;
        const auto unlink = [this, p] { unlinkOnRightModuleTouch (*p); };
        for (int b = 0; b < 3; ++b)
        {
            right.gain[b].onBeforeUserChange = unlink;
            right.freq[b].onBeforeUserChange = unlink;
        }
        right.lowShelf.onBeforeUserChange = unlink;
        right.highShelf.onBeforeUserChange = unlink;
    }
}

void VelmoraEditor::attachModule (Module& module, VelmoraProcessor& instance, bool isRight)
{
    auto& tree = instance.parameters;
    const auto side = isRight ? 1 : 0;
    auto* m = &module;
    // The module pointer is captured, so the processor is read at call time.
    const auto onShift = [this, m] { toggleSelection (m->processor); };
    const auto onRight = [this, m] { showTrackMenu (m->processor); };

    for (int b = 0; b < 3; ++b)
    {
        for (auto* slider : { &module.gain[b], &module.freq[b] })
        {
            slider->setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
            slider->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
            slider->setMouseDragSensitivity (200);
            HostKeyboard::keepOffKeyboard (*slider);
            addAndMakeVisible (*slider);
        }
        auto& gain = module.gain[b];
        auto& freq = module.freq[b];
        // The step mappings snap drags to detents; the frequency knob drags in the opposite
        // direction.
        gain.angleToStep = gainAngleToStep;
        gain.stepToAngle = gainStepToAngle;
        freq.angleToStep = frequencyAngleToStep;
        freq.stepToAngle = frequencyStepToAngle;
        freq.dragDirection = -1;
        gain.jumpRadius = 305.0f;
        freq.jumpRadius = 176.0f;
        gain.hitTestFunction = gainKnobHitTest;
        freq.hitTestFunction = frequencyRingHitTest;

        // Each attachment is made only if its parameter exists; otherwise the slider is left
        // unattached.
        gain.parameter = tree.getParameter (gainIds[side][b]);
        if (gain.parameter != nullptr)
            module.gainAttachments[b] = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (tree, gainIds[side][b], gain);
        freq.parameter = tree.getParameter (freqIds[side][b]);
        if (freq.parameter != nullptr)
            module.freqAttachments[b] = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (tree, freqIds[side][b], freq);

        const juce::String bandName (bandNames[b]);
        auto* gainPtr = &gain;
        auto* freqPtr = &freq;
        const auto* table = &frequencySteps[b];
        gain.onValueChange = [gainPtr, bandName] { gainPtr->setTooltip (gainTooltip (bandName, gainPtr->getValue())); };
        freq.onValueChange = [freqPtr, table, bandName] {
            freqPtr->setTooltip (frequencyTooltip (bandName, *table, freqPtr->getValue()));
        };
        // Called once immediately so the tooltips match the attached values before any change.
        gain.onValueChange();
        freq.onValueChange();

        // The first number tells propagateToSelection which control moved: 0 gain, 1 frequency, 2
        // to 5 the four buttons; the second is the band.
        gain.onUserChange = [this, m, b] { propagateToSelection (*m, 0, b); };
        freq.onUserChange = [this, m, b] { propagateToSelection (*m, 1, b); };
        freq.onShiftClick = onShift;
        freq.onRightClick = onRight;
        gain.onShiftClick = onShift;
        gain.onRightClick = onRight;
    }

    module.lowShelf.setTooltip ("Low band: peak / shelf");
    module.highShelf.setTooltip ("High band: peak / shelf");
    module.eqIn.setTooltip ("EQ in");
    module.bandpass.setTooltip ("Bandpass filters in");
    module.bandpass.roundHitArea = false;
    for (auto* button : { &module.lowShelf, &module.highShelf, &module.eqIn, &module.bandpass })
    {
        HostKeyboard::keepOffKeyboard (*button);
        addAndMakeVisible (*button);
    }

    auto attachButton = [&tree] (juce::Button& button, const char* id) {
        return tree.getParameter (id) != nullptr
                   ? std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (tree, id, button)
                   : nullptr;
    };
    module.lowShelfAttachment = attachButton (module.lowShelf, lowShelfIds[side]);
    module.highShelfAttachment = attachButton (module.highShelf, highShelfIds[side]);
    // "eqIn" and "bandpassIn" have no R variant, so both modules of a pair attach the same
    // parameter.
    module.eqInAttachment = attachButton (module.eqIn, "eqIn");
    module.bandpassAttachment = attachButton (module.bandpass, "bandpassIn");

    module.lowShelf.onClicked = [this, m] { propagateToSelection (*m, 2, 0); };
    module.highShelf.onClicked = [this, m] { propagateToSelection (*m, 3, 0); };
    module.eqIn.onClicked = [this, m] { propagateToSelection (*m, 4, 0); };
    module.bandpass.onClicked = [this, m] { propagateToSelection (*m, 5, 0); };
    for (auto* button : { &module.lowShelf, &module.highShelf, &module.eqIn, &module.bandpass })
    {
        button->onShiftClick = onShift;
        button->onRightClick = onRight;
    }

    auto& tab = module.nameTab;
    tab.onShiftClick = onShift;
    tab.onRightClick = onRight;
    tab.onDrag = [this, m] (float x) { onNameTabDrag (*m, x); };
    tab.onDrop = [this, m] (float x) { onNameTabDrop (*m, x); };
    tab.setFont (juce::Font (13.0f, juce::Font::bold));
    tab.setColour (juce::Label::textColourId, juce::Colour (0xd9ffffff));
    tab.setColour (juce::Label::backgroundWhenEditingColourId, juce::Colour (0xff000000));
    tab.setJustificationType (juce::Justification::centred);
    tab.setTooltip ("Track name: double-click to rename, drag left / right to reorder, shift-click to select, "
                    "right-click for the stereo mode");
    // Opens on a double-click only; losing the focus keeps the typed text.
    tab.setEditable (false, true, false);
    // Editable labels ask for the focus; only the field that a double-click opens takes keys.
    HostKeyboard::keepOffKeyboard (tab);
    tab.onTextChange = [this, m] { onNameTabTextChanged (*m); };
    // Added hidden; rebuildModules shows it only for left modules in console view.
    addChildComponent (tab);
}

void VelmoraEditor::unlinkOnRightModuleTouch (VelmoraProcessor& instance)
{
    // Mono instances and modes other than Stereo are left alone; setStereoMode copies the left
    // values to the right before unlinking.
    if (instance.getTotalNumInputChannels() >= 2 && isLinkedStereo (instance))
        setStereoMode (instance, 0);
}

void VelmoraEditor::onNameTabTextChanged (Module& module)
{
    // The instance may have gone since the tab was built.
    if (! isLive (module.processor, module.processorNumber, ConsoleRegistry::getInstances()))
        return;
    // Empty gives the host's name back; the state keeps one clean line the tab can show.
    const auto name = cleanTrackName (module.nameTab.getText());
    module.processor->setUserStateProperty ("trackName", name);
    // Every listening editor then refreshes its tabs through trackNamesChanged.
    ConsoleRegistry::notifyTrackNamesChanged();
}

//==============================================================================
void VelmoraEditor::setStereoMode (VelmoraProcessor& instance, int mode)
{
    auto& tree = instance.parameters;
    // Reselecting the current mode writes nothing to the host.
    if (mode == stereoModeOf (instance))
        return;
    if (isLinkedStereo (instance))
    {
        // Leaving the linked mode: the right module starts from what it was following.
        for (const auto* id : linkedLeftIds)
        {
            auto* left = tree.getParameter (id);
            auto* right = tree.getParameter (juce::String (id) + "R");
            if (left == nullptr || right == nullptr)
                continue;
            // Each copy is wrapped in its own gesture, so the host records it as a user change;
            // getValue is already normalised.
            right->beginChangeGesture();
            right->setValueNotifyingHost (left->getValue());
            right->endChangeGesture();
        }
    }
    if (auto* stereoMode = tree.getParameter ("stereoMode"))
    {
        stereoMode->beginChangeGesture();
        // The plain mode 0 to 2 is converted to the parameter's normalised range.
        stereoMode->setValueNotifyingHost (stereoMode->convertTo0to1 (static_cast<float> (mode)));
        stereoMode->endChangeGesture();
    }
    refreshStereoModeControls();
}

void VelmoraEditor::refreshStereoModeControls()
{
    // Storing the shown mode stops the timer from refreshing again until it changes.
    lastStereoMode = stereoModeOf (processor);
    stereoModeBox.setSelectedItemIndex (lastStereoMode, juce::dontSendNotification);
    stereoModeBox.setVisible (! monoInstance && ! consoleView);
    for (auto& module : modules)
        module->linked = module->isRight && module->processor != nullptr && isLinkedStereo (*module->processor);
    repaint();
}

//==============================================================================
void VelmoraEditor::toggleSelection (VelmoraProcessor* p)
{
    // Selection exists only in console view.
    if (p == nullptr || ! consoleView)
        return;
    // A gone instance can still be in the set until the next rebuild; it is only ever removed.
    if (selection.count (p) == 0 && ! isLive (p, -1, ConsoleRegistry::getInstances()))
        return;
    // erase returns 0 when the instance was absent, so the same call adds or removes it.
    if (! selection.erase (p))
        selection.insert (p);
    setTextIfChanged (clearButton, "CLEAR " + juce::String (static_cast<int> (selection.size())));
    // resized reruns layOutHeader so the clear button appears or disappears.
    resized();
    repaint();
}
} // namespace velmora
