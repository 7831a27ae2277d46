#pragma once

#include "editor/AspectConstrainer.h"
#include "editor/BrickBreaker.h"
#include "editor/Controls.h"
#include "editor/EditorLookAndFeel.h"
#include "editor/HostKeyboard.h"
#include "editor/ManualPanel.h"
#include "editor/QueuedXEvents.h"
#include "presets/ConsolePresets.h"
#include "presets/PresetBrowser.h"
#include "editor/SettingsPanel.h"
#include "processor/ConsoleRegistry.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace velmora
{
class VelmoraProcessor;

// Mappings and hit shapes of a module's knobs (angles in degrees, 0 up, clockwise; radii in
// design units) and the tooltips of their steps.
int gainAngleToStep (float angle);
float gainStepToAngle (int step);
int frequencyAngleToStep (float angle);
float frequencyStepToAngle (int step);
bool gainKnobHitTest (float radius, float angle);
bool frequencyRingHitTest (float radius, float angle);
juce::String gainTooltip (const juce::String& bandName, double value);
juce::String frequencyTooltip (const juce::String& bandName, const int (&table)[7], double value);

// The plug-in window of one instance: a header bar over a uniformly scaled strip of modules
// (one for a mono instance, left and right for a stereo one, or a bank of every instance in
// the console view), the settings, manual and game overlays and the preset menu.
// Message thread only; created by the processor's createEditor and owned by the host's window.
class VelmoraEditor : public juce::AudioProcessorEditor,
                      private juce::Timer,
                      public ConsoleRegistry::Listener
{
public:
    explicit VelmoraEditor (VelmoraProcessor& processorToEdit);
    ~VelmoraEditor() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    void instancesChanged() override;
    void trackNamesChanged() override;

    // A drawn control's cached rendering, re-rendered when what it shows or its place changes.
    struct RenderCache
    {
        juce::Image image;
        juce::Point<float> origin;
        float size = 0.0f;
        juce::Point<float> centre;
        float physicalScale = 0.0f;
        float imageScale = 0.0f;
        float value1 = 0.0f;
        float value2 = 0.0f;
        bool valid = false;
    };

    // One channel strip on screen. Not a component: its controls are children of the editor.
    struct Module
    {
        Module() = default;
        ~Module();

        RoundSlider gain[3];
        RoundSlider freq[3];
        HitButton lowShelf;
        HitButton highShelf;
        HitButton eqIn;
        HitButton bandpass;
        NameTab nameTab;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> gainAttachments[3];
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> freqAttachments[3];
        std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> lowShelfAttachment;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> highShelfAttachment;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> eqInAttachment;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bandpassAttachment;
        VelmoraProcessor* processor = nullptr;
        // Tells a live instance from a new one that the allocator put at the same address.
        int processorNumber = -1;
        bool isRight = false;
        int instanceIndex = 0;
        float gainAngle[3] {};
        float freqAngle[3] {};
        float lowShelfPress = 0.0f;
        float highShelfPress = 0.0f;
        float eqInPress = 0.0f;
        float switchPosition = 0.0f;
        float lampLevel = 0.0f;
        bool linked = false;
        bool animationStarted = false;
        float x = 0.0f;
        RenderCache knobCaches[3];
        RenderCache buttonCaches[3];
        RenderCache switchCache;
        RenderCache lampCache;

        JUCE_DECLARE_NON_COPYABLE (Module)
    };

    // Design units of the module artwork.
    static constexpr float moduleWidth = 1285.0f;
    static constexpr float modulePitch = 1312.4f;
    static constexpr float pairWidth = 2597.4f;
    static constexpr int headerRowHeight = 38;
    static constexpr int nameRowHeight = 22;
    static constexpr int minimumAreaHeight = 420;
    static constexpr int maximumAreaHeight = 2200;
    static constexpr int overlayMinimumWidth = 420;
    static constexpr int overlayMinimumHeight = 640;

    static bool isConsoleViewOn (VelmoraProcessor& p);

    // Longest track name a tab keeps; a longer one is cut, line breaks become spaces.
    static constexpr int maximumTrackNameLength = 64;
    static juce::String cleanTrackName (const juce::String& name);
    static juce::PopupMenu buildTrackMenu (int stereoMode);

private:
    friend struct VelmoraEditorTestAccess;

    void timerCallback() override;

    // Module drawing (ModuleDrawing.cpp) and the displayed values' animation (ModuleAnimation.cpp).
    void paintBackgroundLayer (juce::Graphics& g);
    void paintModule (juce::Graphics& g, Module& module);
    void paintPushButton (Module& module, juce::Graphics& g, float dx, float press, RenderCache& cache, float side,
                          float physicalScale);
    void paintChannelLetter (juce::Graphics& g, const Module& module);
    void paintDragMarks (juce::Graphics& g);
    juce::Point<float> designToEditor (const Module& module, juce::Point<float> design) const;
    juce::Rectangle<float> moduleRectangle (const Module& module) const;
    float leftModuleWidth (size_t index) const;
    static float smoothToward (float previous, float target, float factor, bool started);
    static float ringTargetAngle (double stepValue, float previous);
    void updateLinkedFlags();
    bool animateModule (size_t index);
    juce::Rectangle<int> animateModules();
    void repaintChangedArea (juce::Rectangle<int> region);

    void decodeSourceImages();
    void setUpHeader();
    void setUpOverlays();

    void onConsoleButtonClicked();
    void onPreviousBankClicked();
    void onNextBankClicked();
    void onClearButtonClicked();
    void onConsolePresetsButtonClicked();
    void onStereoModeBoxChanged();
    void onPresetButtonClicked();
    void onSettingsButtonClicked();
    void onShowManual();
    void onSettingsClosed();
    void onManualClosed();
    void onGameClosed();
    void restoreSizeWhenOverlaysClosed();

    void layOutHeader (int header);
    void layOutModuleArea (int header, int areaH);
    void rescaleImages();
    void layOutModuleControls();
    void layOutNameTabs (int nameRowY, int nameRow);

    void rebuildModules();
    void keepOpenOverlaysInFront();
    static std::vector<std::pair<int, int>> partitionIntoBanks (const std::vector<VelmoraProcessor*>& instances);
    void applyWindowSizeRule();
    void addInstanceModules (VelmoraProcessor& instance, int instanceIndex);
    void attachModule (Module& module, VelmoraProcessor& instance, bool isRight);
    void unlinkOnRightModuleTouch (VelmoraProcessor& instance);
    void onNameTabTextChanged (Module& module);
    int moduleIndexAt (juce::Point<float> position) const;
    int leftModuleIndexOf (int index) const;

    void setStereoMode (VelmoraProcessor& instance, int mode);
    void refreshStereoModeControls();

    void toggleSelection (VelmoraProcessor* p);
    void propagateToSelection (Module& module, int controlType, int band);
    void showTrackMenu (VelmoraProcessor* p);
    static std::function<void (int)> makeTrackMenuCallback (juce::Component::SafePointer<VelmoraEditor> editor,
                                                            VelmoraProcessor* p, int processorNumber);
    void applyTrackMenuChoice (VelmoraProcessor* p, int processorNumber, int result);
    void onNameTabDrag (Module& module, float x);
    void onNameTabDrop (Module& module, float x);
    void reorderLater (VelmoraProcessor* p, float x);
    void reorderInstance (VelmoraProcessor* p, float dropX);
    // Index in `modules` of the left module of the instance whose centre is nearest to x (editor pixels).
    size_t nearestInstanceModule (float x) const;

    // Instances may die on any thread: every kept pointer is checked against a fresh registry
    // snapshot before use, and the modules of a gone instance are taken down without touching it.
    static bool isLive (const VelmoraProcessor* p, int processorNumber, const std::vector<VelmoraProcessor*>& registered);
    // Lets go of gone instances; true when the module list needs a rebuild.
    bool dropGoneInstances();
    void abandonModule (Module& module);
    void endDrag();

    // First, so that it outlives every component and menu that draws with it.
    EditorLookAndFeel lookAndFeel;
    AspectConstrainer aspectConstrainer;
    juce::Rectangle<int> savedBounds;
    VelmoraProcessor& processor;
    std::vector<std::unique_ptr<Module>> modules;
    juce::TextButton consoleButton { "CONSOLE" };
    bool consoleView = false;
    int currentBank = 0;
    int instanceCount = 0;
    std::vector<std::pair<int, int>> banks;
    std::set<VelmoraProcessor*> selection;
    int pressedModule = -1;
    int dragModule = -1;
    float dragX = 0.0f;
    juce::TextButton previousBankButton { "<" };
    juce::TextButton nextBankButton { ">" };
    juce::Label bankLabel;
    juce::TextButton clearButton { "CLEAR" };
    juce::TextButton consolePresetsButton { "CONSOLES" };
    int moduleAreaHeight = 622;
    juce::ComboBox stereoModeBox;
    juce::TextButton presetButton { "PRESETS" };
    GearButton settingsButton;
    PresetBrowser presetBrowser { processor };
    SettingsPanel settingsPanel { processor };
    ManualPanel manualPanel;
    BrickBreaker game;
    juce::TooltipWindow tooltipWindow { this, 600 };
    std::array<juce::Image, 9> sourceImages;
    std::array<juce::Image, 9> scaledImages;
    juce::Image backgroundCache;
    float imageScale = 1.0f;
    float moduleScale = 1.0f;
    float moduleOffsetX = 0.0f;
    float moduleOffsetY = 0.0f;
    float contentWidth = 1285.0f;
    float backgroundHeight = 4500.0f;
    int lastStereoMode = -1;
    bool monoInstance = false;
    void countGameHold();
    float gameHoldSeconds = 0.0f;
    bool gameOpen = false;

    // Whether the editor takes keys now: a text field open (a name tab's, the preset name
    // dialog's, a gain's value in the settings) or the game running.
    bool wantsKeys() const;
    HostKeyboard hostKeyboard { *this };
    QueuedXEvents queuedXEvents;

    void handOverRepaintsWithoutVBlank();
#if JUCE_WINDOWS
    // JUCE hands a window's repaints to the system only at the display's vertical blank, which
    // some systems never report (Wine; a window on no monitor); then the timer hands them over.
    int ticksWithoutVBlank = 0;
    juce::VBlankAttachment vBlankWatch { this, [this] { ticksWithoutVBlank = 0; } };
#endif

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoraEditor)
};
} // namespace velmora
