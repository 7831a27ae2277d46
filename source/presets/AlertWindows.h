#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

namespace velmora
{
// Where a window of ours opens: over the editor whose control opened it, at that editor's scale
// (a host's scale reaches only the editor, through its transform, not the windows it opens).
struct PopupPlacement
{
    float scale = 1.0f;
    std::optional<juce::Point<int>> centre; // on the screen, in the toolkit's unscaled units

    // Over `c` (the editor) and at its scale; where there is none or it is not showing, the
    // toolkit's own place at 100 %.
    static PopupPlacement over (const juce::Component* c);
};

// An alert window at the scale of the editor that opened it, centred over that editor. It keeps
// nothing of the editor, so it works the same when the editor has closed. While it waits, a click
// or key elsewhere in the plug-in brings it to the front without a sound: the toolkit's alert
// sound on Linux is a BEL written to the host's standard output.
// Message thread only.
class ScaledAlertWindow : public juce::AlertWindow
{
public:
    ScaledAlertWindow (const juce::String& title, const juce::String& message, juce::MessageBoxIconType icon,
                       PopupPlacement where);

    float getDesktopScaleFactor() const override;
    void inputAttemptWhenModal() override;

    // Puts the window in its place and shows it modally; it deletes itself once dismissed, after
    // the callback has run with the result of the button pressed.
    void open (std::function<void (int)> callback);

private:
    PopupPlacement placement;
};

// Asks before deleting: "Delete" (result 1, also Return) and "Cancel" (result 0, also Escape).
void askToDelete (PopupPlacement where, juce::MessageBoxIconType icon, const juce::String& title,
                  const juce::String& message, std::function<void (int)> callback);
} // namespace velmora
