#pragma once

// A host's plug-in window made as DAWs make theirs on X11: a top-level window that the window
// manager manages, which takes the focus itself (WM_TAKE_FOCUS), with a toolbar row above the slot
// it gives the plug-in as its parent. GTK-based hosts put the focus on a small window of their own
// (a focus proxy, outside the plug-in's part of the tree); Qt-based ones on the top-level window,
// so keys typed with the pointer over the plug-in reach the plug-in's window first and the host's
// only if that window does not take them. Under a click-to-focus window manager every press in the
// plug-in first moves the focus to this window. It records the keys it gets, on any of its windows.
// Needs an X display; the X types stay inside the source.

#include <string>
#include <vector>

namespace velmora::test
{
class DawWindow
{
public:
    enum class Focus
    {
        proxy,   // as GTK does
        topLevel // as Qt does
    };

    // When the host answers the window manager's WM_TAKE_FOCUS for a press in the plug-in, against
    // the toolkit's own focus request for that press. Hosts do either, as their loops run.
    enum class Answer
    {
        asItComes,    // whenever the host's loop gets to it
        beforePlugin, // before the plug-in reads the press
        afterPlugin,  // once the plug-in has taken the focus, with the press's time, which its
                      // request then has too (as a server whose clock has not moved gives it)
    };

    // `groupLeader`, an X window id, puts this window in the group of another window of the host's
    // (its main window), as hosts do with their plug-in windows.
    DawWindow (int width, int height, Focus focusTarget, unsigned long groupLeader = 0);
    ~DawWindow();
    DawWindow (const DawWindow&) = delete;
    DawWindow& operator= (const DawWindow&) = delete;

    // Whether the display opened and the window manager has shown the window.
    bool isOpen() const noexcept { return shown; }

    // The window the plug-in is given as its parent (X window id).
    unsigned long slot() const noexcept { return slotWindow; }
    // The top-level window the window manager manages.
    unsigned long window() const noexcept { return topLevel; }

    // Asks the window manager to put the window's top left corner at a point of the screen.
    void moveTo (int x, int y);

    void answerTakeFocus (Answer order) noexcept { answer = order; }
    // How many WM_TAKE_FOCUS messages it has answered.
    int takeFocusAnswers() const noexcept { return answers; }

    // Answers the window manager and reads the keys; call it from the host's message loop, before
    // and after each turn of the plug-in's.
    void processEvents();

    // The names of the keys pressed while this host had them (X key names: "space", "Return"),
    // since the last call.
    std::vector<std::string> takeKeys();

    static constexpr int toolbarHeight = 34;

private:
    // `pressedHere`: a press in this window is waiting for the window manager's offer.
    void readEvents (bool pressedHere);
    void focusOwnWindow (unsigned long time);
    void stampPluginWindows (unsigned long time);
    bool buttonDown();
    bool pluginTookFocus();

    void* display = nullptr;
    unsigned long topLevel = 0, focusProxy = 0, slotWindow = 0;
    unsigned long protocols = 0, takeFocus = 0;
    Focus focus = Focus::proxy;
    Answer answer = Answer::asItComes;
    bool shown = false;
    std::vector<std::string> keys;
    // A WM_TAKE_FOCUS held back for the plug-in's request: its time, and since when.
    unsigned long heldTime = 0;
    long long heldSinceMs = 0;
    // The window manager's offer for the press still down has come.
    bool offerTakenThisPress = false;
    int answers = 0;
};
} // namespace velmora::test
