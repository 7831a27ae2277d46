#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace velmora
{
// The toolkit's own look, which also tells the editor when one of its menus opens (the preset
// and console-preset menus, a module's menu, the stereo-mode box's list): the keyboard code then
// keeps the focus in the plug-in while the menu shows, or the toolkit closes the menu.
// Message thread only.
class EditorLookAndFeel : public juce::LookAndFeel_V4
{
public:
    std::function<void()> onMenuOpening;

    void preparePopupMenuWindow (juce::Component& menuWindow) override;
};
} // namespace velmora
