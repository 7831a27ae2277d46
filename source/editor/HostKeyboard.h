#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

namespace velmora
{
// Keeps the keyboard with the host: the editor takes keys only while one of its text fields is
// open or the game runs, and no control keeps the keyboard focus after a click.
//
// On X11 the plug-in's window takes the X focus on every press in it (the toolkit does that), so
// once a press has ended and nothing wants keys, the focus goes back to the host's top-level
// window, asked for as a window manager asks for it; the plug-in's window also stops taking key
// events, so keys typed with the pointer over it reach the host's windows beneath. A field that
// has just opened keeps the X focus when the window manager or the host moves it elsewhere in
// the same moment (as a window manager does when a menu's window goes), unless the user went to
// another window (a press outside the plug-in, the focus on the window under the pointer, a switch
// with the keys through the window manager, which grabs the keyboard for it). A menu that opens
// takes the focus with a time later than the click that opened it: the toolkit closes its menus
// once no window of the process has the focus, and the host may answer the window manager's
// offer of the focus for that click only after the toolkit took it for the plug-in. It
// learns of focus changes from events on an X connection of its own, so nothing it asks reads
// the toolkit's events into the toolkit's queue. Elsewhere the toolkit already passes keys that
// no component uses on to the host's window.
// Message thread only.
class HostKeyboard
{
public:
    explicit HostKeyboard (juce::Component& editorToWatch);
    ~HostKeyboard();

    // From the editor's timer: whether the editor wants keys now (a field open, the game running).
    void update (bool editorWantsKeys);

    // A menu of the editor's (or a box's list) is opening.
    void menuOpening();

    // A control that never takes the keyboard focus, so that no key presses it after a click.
    static void keepOffKeyboard (juce::Component& control);

private:
    juce::Component& editor;
#if JUCE_LINUX || JUCE_BSD
    class Watch;
    void watchWindow (unsigned long window);
    void keepWithField (unsigned long window, unsigned long focused);
    void selectKeys (unsigned long window, bool wanted);

    std::unique_ptr<Watch> watch;
    unsigned long keyWindow = 0; // the editor's window when last seen
    bool embedded = false;       // it lies inside a window of the host's
    bool keysSelected = true;    // it takes key events, as a new window does
    bool keysWanted = false;
    bool modalWasShowing = false;
    bool buttonWasDown = false;
    juce::uint32 fieldOpenedAt = 0; // when the editor last began to want keys
    bool fieldGuarded = false;      // a focus taken from it then is taken back
    int focusTakenBack = 0;
#endif

    JUCE_DECLARE_NON_COPYABLE (HostKeyboard)
};
} // namespace velmora
