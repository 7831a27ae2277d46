#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <functional>

namespace velmora
{
// The invisible input layer of a module strip: the editor paints the module from images and
// these controls only take the mouse, hold a value through their attachment and report what
// the user did. A right-button or Shift press goes to its callback when one is set, and the
// whole click (press, drag, release) is then swallowed. Message thread only.

// A stepped knob or frequency ring. Its square bounds span 2 x 610 design units.
class RoundSlider : public juce::Slider
{
public:
    RoundSlider() = default;
    // A control destroyed in the middle of a drag (a rebuild) still closes its gesture.
    ~RoundSlider() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    bool hitTest (int x, int y) override;
    void paint (juce::Graphics&) override {}

    struct Polar
    {
        float radius = 0.0f; // design units from the centre
        float angle = 0.0f;  // degrees, 0 up, clockwise, -180 to 180
    };
    Polar polarOf (juce::Point<float> position) const;

    std::function<int (float angleDegrees)> angleToStep;
    std::function<float (int step)> stepToAngle;
    std::function<bool (float radius, float angleDegrees)> hitTestFunction;
    float jumpRadius = 235.0f;
    juce::RangedAudioParameter* parameter = nullptr;
    std::function<void()> onBeforeUserChange;
    std::function<void()> onUserChange;
    std::function<void()> onShiftClick;
    std::function<void()> onRightClick;
    int dragDirection = 1;
    bool dragging = false;
    bool jumpOnPress = false;
    bool clickConsumed = false;
    float mouseDownY = 0.0f;
    double valueAtMouseDown = 0.0;

private:
    void setStepFromUser (int step);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RoundSlider)
};

// An invisible toggle hit area: the shelf and EQ IN push buttons and the bandpass lever.
class HitButton : public juce::Button
{
public:
    HitButton();

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    bool hitTest (int x, int y) override;

    bool roundHitArea = true;
    std::function<void()> onBeforeUserChange;
    // A completed click by the user, after the toggle flipped; never an attachment's or a preset's change.
    std::function<void()> onClicked;
    std::function<void()> onShiftClick;
    std::function<void()> onRightClick;
    bool clickConsumed = false;

protected:
    void clicked() override;
    void paintButton (juce::Graphics&, bool, bool) override {}

private:
    bool userClickInProgress = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HitButton)
};

// The track-name tab under a module in the console view: double-click renames, a drag of
// more than 6 px reorders.
class NameTab : public juce::Label
{
public:
    NameTab() : juce::Label ({}, {}) {}

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    std::function<void()> onShiftClick;
    std::function<void()> onRightClick;
    std::function<void (float x)> onDrag; // x in the parent's coordinates
    std::function<void (float x)> onDrop;
    bool dragging = false;
    bool clickConsumed = false;

private:
    float xInParent (const juce::MouseEvent& e) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NameTab)
};

// The header's settings button. Its text stays "\u2699" for tests and accessibility, but the gear
// is drawn as a path: the default fonts on many systems have no glyph for it.
class GearButton : public juce::TextButton
{
public:
    GearButton() : juce::TextButton (juce::String::fromUTF8 ("\xe2\x9a\x99")) {}

protected:
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GearButton)
};

// The dark "Close" button of a full-editor overlay (the manual, the game). It calls onClose as it
// is when clicked, and the keys never go to it.
void setUpOverlayCloseButton (juce::TextButton& button, const juce::String& componentId, const std::function<void()>& onClose);
} // namespace velmora
