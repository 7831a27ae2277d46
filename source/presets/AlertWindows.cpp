/*
 * Scales and places alert windows to match the editor that opened them. PopupPlacement::over
 * captures the editor's scale and screen centre once, so no window keeps a pointer to the editor.
 * ScaledAlertWindow applies that scale through getDesktopScaleFactor and centres itself in open
 * before going modal. askToDelete builds a two-button question box from these pieces.
 */
#include "presets/AlertWindows.h"

#include <cmath>

namespace velmora
{
PopupPlacement PopupPlacement::over (const juce::Component* c)
{
    PopupPlacement placement;
    // A null or hidden component gives scale 1 and no centre, and open then leaves the window
    // where the toolkit put it.
    if (c == nullptr || ! c->isShowing())
        return placement;
    placement.scale = juce::Component::getApproximateScaleFactorForComponent (c);
    placement.centre = c->localPointToGlobal (c->getLocalBounds().getCentre());
    return placement;
}

ScaledAlertWindow::ScaledAlertWindow (const juce::String& title, const juce::String& message,
                                      juce::MessageBoxIconType icon, PopupPlacement where)
    : juce::AlertWindow (title, message, icon), placement (where)
{
    // A NaN, infinite, zero or negative scale falls back to 1, so the divisions in open and the
    // desktop scale stay finite.
    if (! std::isfinite (placement.scale) || placement.scale <= 0.0f)
        placement.scale = 1.0f;
}

float ScaledAlertWindow::getDesktopScaleFactor() const
{
    // The editor's scale is multiplied with the global desktop scale: for example 1.5 times 1.0
    // gives 1.5.
    return placement.scale * juce::Desktop::getInstance().getGlobalScaleFactor();
}

void ScaledAlertWindow::inputAttemptWhenModal()
{
    // The base behaviour is not called; the only effect is raising the modal windows.
    juce::ModalComponentManager::getInstance()->bringModalComponentsToFront();
}

void ScaledAlertWindow::open (std::function<void (int)> callback)
{
    if (placement.centre.has_value())
    {
        // Bounds of a window at a scale of its own count in the screen's units divided by it.
        const auto& displays = juce::Desktop::getInstance().getDisplays();
        const auto* display = displays.getDisplayForPoint (*placement.centre);
        // For example, a centre of (1200, 800) at scale 2 becomes (600, 400) in the window's own
        // units.
        const auto centre = (placement.centre->toFloat() / placement.scale).roundToInt();
        auto bounds = getBounds().withCentre (centre);
        if (display != nullptr)
            bounds = bounds.constrainedWithin ((display->userArea / placement.scale).reduced (12));
        setBounds (bounds);
    }
    // The window takes the keyboard focus, and the final true deletes it once it is dismissed.
    enterModalState (true, juce::ModalCallbackFunction::create (std::move (callback)), true);
}

void askToDelete (PopupPlacement where, juce::MessageBoxIconType icon, const juce::String& title,
                  const juce::String& message, std::function<void (int)> callback)
{
    // Allocated with new and owned by the modal manager after open.
    auto* box = new ScaledAlertWindow (title, message, icon, where);
    box->addButton ("Delete", 1, juce::KeyPress (juce::KeyPress::returnKey), juce::KeyPress ('d'));
    box->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey), juce::KeyPress ('c'));
    // The margins the toolkit's own question boxes get from its look and feel.
    box->setBounds (box->getBounds().withSizeKeepingCentre (box->getWidth() + 50, box->getHeight() + 50));
    for (auto* child : box->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            button->setBounds (button->getBounds() + juce::Point<int> (25, 40));
    box->open (std::move (callback));
}
} // namespace velmora
