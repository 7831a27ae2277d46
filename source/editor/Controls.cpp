/*
 * Holds the event handling and drawing of the editor's custom controls. Each control first offers
 * a right-button or Shift press to its own callback, then remembers that the press was taken so
 * the drag and release that follow ignore it. The stepped round knob opens a host gesture at the
 * press and closes it at the release, on drag end or in its destructor, and maps pointer positions
 * to a polar radius and angle. The toggle button reports only clicks finished by the user's own
 * release. The name tab turns drags of more than 6 px into drag and drop callbacks in its parent's
 * coordinates.
 */
#include "editor/Controls.h"

#include "editor/HostKeyboard.h"

#include <algorithm>
#include <cmath>

namespace velmora
{
namespace
{
// Offers a right-button or Shift press to its callback; true when one took it.
bool offerSpecialClick (const juce::MouseEvent& e,
                        const std::function<void()>& onRightClick,
                        const std::function<void()>& onShiftClick)
{
    // The right button wins over Shift. When neither has a callback set, the press falls through
    // to the control's normal handling.
    if (e.mods.isRightButtonDown() && onRightClick)
    {
        onRightClick();
        return true;
    }
    if (e.mods.isShiftDown() && onShiftClick)
    {
        onShiftClick();
        return true;
    }
    return false;
}

void call (const std::function<void()>& callback)
{
    if (callback)
        callback();
}
} // namespace

//==============================================================================
RoundSlider::~RoundSlider()
{
    // A knob deleted in mid-drag still closes the gesture it opened, so the host never sees a
    // gesture that does not end.
    if (dragging && parameter != nullptr)
        parameter->endChangeGesture();
}

RoundSlider::Polar RoundSlider::polarOf (juce::Point<float> position) const
{
    // Half the width is the centre on both axes. The radius is scaled so the edge sits at 610, and
    // the angle is in degrees, 0 straight up and growing clockwise: with width 100, point (50, 0)
    // gives radius 610 and angle 0, and point (100, 50) gives angle 90.
    const auto c = static_cast<float> (getWidth()) / 2.0f;
    const auto dx = position.x - c;
    const auto dy = position.y - c;
    Polar polar;
    polar.radius = c > 0.0f ? 610.0f / c * std::sqrt (dx * dx + dy * dy) : 0.0f;
    polar.angle = std::atan2 (dx, -dy) * 180.0f / 3.1415927f;
    return polar;
}

void RoundSlider::setStepFromUser (int step)
{
    // Only a real change of step sets the value and calls onUserChange, so a drag that stays
    // within one step sends nothing.
    if (getValue() != static_cast<double> (step))
    {
        setValue (step, juce::sendNotificationSync);
        call (onUserChange);
    }
}

void RoundSlider::mouseDown (const juce::MouseEvent& e)
{
    if (offerSpecialClick (e, onRightClick, onShiftClick))
    {
        clickConsumed = true;
        return;
    }
    clickConsumed = false;
    if (! angleToStep)
    {
        juce::Slider::mouseDown (e);
        return;
    }

    const auto press = e.getPosition().toFloat();
    const auto polar = polarOf (press);
    // Before the gesture opens: unlinking a right module writes this very parameter in a
    // gesture of its own, which must not nest inside ours.
    call (onBeforeUserChange);
    if (parameter != nullptr)
        parameter->beginChangeGesture();
    dragging = true;
    // A press outside jumpRadius jumps straight to the step under the pointer. A press inside
    // keeps the value, and only a vertical drag changes it. valueAtMouseDown is read after the
    // jump, so the drag continues from the jumped step.
    jumpOnPress = polar.radius > jumpRadius;
    mouseDownY = press.y;
    if (jumpOnPress)
        setStepFromUser (angleToStep (polar.angle));
    valueAtMouseDown = getValue();
}

void RoundSlider::mouseDrag (const juce::MouseEvent& e)
{
    if (! angleToStep)
    {
        // A disabled knob without a step mapping ignores drags.
        if (isEnabled())
            juce::Slider::mouseDrag (e);
        return;
    }
    if (! dragging || clickConsumed)
        return;

    // Every 12 px of vertical travel is one step, and dragDirection sets the sign. From step 3,
    // dragging 30 px up with dragDirection 1 gives 3 + 2.5 = 5.5, which rounds to 6 and is then
    // clamped to the slider's range.
    const auto d = static_cast<float> (dragDirection) * (mouseDownY - static_cast<float> (e.y)) / 12.0f;
    auto step = static_cast<int> (std::round (valueAtMouseDown + static_cast<double> (d)));
    const auto minimum = static_cast<int> (getMinimum());
    const auto maximum = static_cast<int> (getMaximum());
    step = step < minimum ? minimum : std::min (step, maximum);
    setStepFromUser (step);
}

void RoundSlider::mouseUp (const juce::MouseEvent& e)
{
    if (! angleToStep)
    {
        juce::Slider::mouseUp (e);
        return;
    }
    // A press taken by a special-click callback opened no gesture, so its release only clears the
    // flag.
    if (clickConsumed)
    {
        clickConsumed = false;
        return;
    }
    if (dragging && parameter != nullptr)
        parameter->endChangeGesture();
    dragging = false;
}

void RoundSlider::mouseDoubleClick (const juce::MouseEvent&)
{
    if (parameter == nullptr)
        return;
    call (onBeforeUserChange);
    // The second press of the double-click already holds a gesture open on this parameter.
    const bool ownGesture = ! dragging;
    if (ownGesture)
        parameter->beginChangeGesture();
    // Resets to the parameter's default value, in normalised form.
    parameter->setValueNotifyingHost (parameter->getDefaultValue());
    if (ownGesture)
        parameter->endChangeGesture();
    call (onUserChange);
}

void RoundSlider::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    call (onBeforeUserChange);
    // The wheel deltas are flipped with dragDirection, so the wheel turns the knob the same way a
    // drag does.
    auto turned = wheel;
    turned.deltaX *= static_cast<float> (dragDirection);
    turned.deltaY *= static_cast<float> (dragDirection);
    juce::Slider::mouseWheelMove (e, turned);
    call (onUserChange);
}

bool RoundSlider::hitTest (int x, int y)
{
    const auto polar = polarOf ({ static_cast<float> (x), static_cast<float> (y) });
    // Without a custom test, the hit area is the circle inscribed in the control's width.
    if (! hitTestFunction)
        return polar.radius <= 610.0f;
    return hitTestFunction (polar.radius, polar.angle);
}

//==============================================================================
HitButton::HitButton() : juce::Button ({})
{
    // Each click flips the toggle state, and the button never takes keyboard focus.
    setClickingTogglesState (true);
    setWantsKeyboardFocus (false);
}

void HitButton::mouseDown (const juce::MouseEvent& e)
{
    if (offerSpecialClick (e, onRightClick, onShiftClick))
    {
        clickConsumed = true;
        return;
    }
    clickConsumed = false;
    call (onBeforeUserChange);
    juce::Button::mouseDown (e);
}

void HitButton::mouseDrag (const juce::MouseEvent& e)
{
    if (! clickConsumed)
        juce::Button::mouseDrag (e);
}

void HitButton::mouseUp (const juce::MouseEvent& e)
{
    if (clickConsumed)
    {
        clickConsumed = false;
        return;
    }
    // An attachment that sets the toggle state also makes the button send a click; only a
    // click completed by this release is the user's.
    const juce::Component::SafePointer<HitButton> self (this);
    userClickInProgress = true;
    juce::Button::mouseUp (e);
    // Releasing can run onClicked, which may delete this button, so the flag is cleared only if
    // the button still exists.
    if (self != nullptr)
        userClickInProgress = false;
}

void HitButton::clicked()
{
    if (userClickInProgress)
        call (onClicked);
}

bool HitButton::hitTest (int x, int y)
{
    if (! roundHitArea)
        return juce::Button::hitTest (x, y);
    // The hit area is the circle inscribed in the smaller side, centred in the bounds.
    const auto r = static_cast<float> (std::min (getWidth(), getHeight())) / 2.0f;
    const auto dx = static_cast<float> (x) - static_cast<float> (getWidth()) / 2.0f;
    const auto dy = static_cast<float> (y) - static_cast<float> (getHeight()) / 2.0f;
    return r * r >= dx * dx + dy * dy;
}

//==============================================================================
float NameTab::xInParent (const juce::MouseEvent& e) const
{
    // Converts the event position into the parent's coordinates and rounds it to whole pixels, so
    // drag and drop positions compare with module positions in the parent.
    auto position = e.position;
    if (auto* parent = getParentComponent())
        position = parent->getLocalPoint (e.eventComponent, e.position);
    return static_cast<float> (juce::roundToInt (position.x));
}

void NameTab::mouseDown (const juce::MouseEvent& e)
{
    dragging = false;
    // Set at the press, so that a press given to a right or Shift callback is ignored by both the
    // drag and the release.
    clickConsumed = offerSpecialClick (e, onRightClick, onShiftClick);
}

void NameTab::mouseDrag (const juce::MouseEvent& e)
{
    if (clickConsumed || isBeingEdited())
        return;
    // Once past 6 px, dragging stays on until the release, even if the pointer comes back.
    if (juce::roundToInt (e.getDistanceFromDragStart()) > 6)
    {
        dragging = true;
        setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    }
    if (dragging && onDrag)
        onDrag (xInParent (e));
}

void NameTab::mouseUp (const juce::MouseEvent& e)
{
    setMouseCursor (juce::MouseCursor::NormalCursor);
    if (clickConsumed)
    {
        clickConsumed = false;
        return;
    }
    const bool wasDragging = dragging;
    dragging = false;
    // A drag ends in onDrop. Any other release goes to the Label as an ordinary click.
    if (wasDragging && onDrop)
        onDrop (xInParent (e));
    else
        juce::Label::mouseUp (e);
}
//==============================================================================
void GearButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    auto& lf = getLookAndFeel();
    const auto background = findColour (getToggleState() ? buttonOnColourId : buttonColourId);
    lf.drawButtonBackground (g, *this, background, highlighted, down);

    const auto area = getLocalBounds().toFloat().reduced (4.0f);
    // The outer radius is 80% of half the smaller side of the area inset by 4 px. An icon that
    // would be 1 px or smaller is not drawn.
    const float outer = 0.5f * std::min (area.getWidth(), area.getHeight()) * 0.8f;
    if (outer <= 1.0f)
        return;

    // Eight teeth around a ring, with a hole through the hub.
    constexpr int teeth = 8;
    const float inner = outer * 0.72f;
    const auto centre = area.getCentre();
    juce::Path gear;
    // The outline has 32 points, four per tooth: points with i % 4 equal to 1 or 2 sit on the
    // outer radius, the others on the inner one. The whole outline is turned back by half a step.
    // With outer 10, inner is 7.2 and the hole radius is 3.2.
    for (int i = 0; i < teeth * 4; ++i)
    {
        const float angle = juce::MathConstants<float>::twoPi * static_cast<float> (i) / (teeth * 4.0f);
        const float radius = (i % 4 == 1 || i % 4 == 2) ? outer : inner;
        const auto point = centre.getPointOnCircumference (radius, angle - juce::MathConstants<float>::pi / (teeth * 4.0f));
        if (i == 0)
            gear.startNewSubPath (point);
        else
            gear.lineTo (point);
    }
    gear.closeSubPath();
    const float hole = outer * 0.32f;
    gear.addEllipse (centre.x - hole, centre.y - hole, 2.0f * hole, 2.0f * hole);
    // Even-odd filling makes the hub ellipse cut a hole through the gear.
    gear.setUsingNonZeroWinding (false);

    // A disabled button draws its gear at half alpha.
    g.setColour (findColour (getToggleState() ? textColourOnId : textColourOffId)
                     .withMultipliedAlpha (isEnabled() ? 1.0f : 0.5f));
    g.fillPath (gear);
}
//==============================================================================
void setUpOverlayCloseButton (juce::TextButton& button, const juce::String& componentId, const std::function<void()>& onClose)
{
    button.setButtonText ("Close");
    button.setComponentID (componentId);
    button.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff202026));
    button.setColour (juce::TextButton::textColourOffId, juce::Colour (0xd9ffffff));
    // onClose is captured by reference, so the function object passed in must outlive the button.
    // An empty function does nothing when clicked.
    button.onClick = [&onClose] { call (onClose); };
    HostKeyboard::keepOffKeyboard (button);
}
} // namespace velmora
