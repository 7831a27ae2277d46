#pragma once

// What a window manager does with the focus besides giving it on a press, as openbox does, at
// moments a test chooses:
// - the focus fallback: when the focus falls to the root window because the window that had it
//   went away (a menu's window, destroyed after a click on an item), it focuses another top-level
//   window of the same program, here the host's main window, with a fresh server time and
//   WM_TAKE_FOCUS of the same time. It steps in just after the plug-in has put the focus into its
//   own window again, which is the case where a real window manager's request, coming in the same
//   millisecond or a few after, takes the keys from the field that just opened;
// - a switch with the keys (Alt+Tab): it grabs the keyboard while the user picks a window, lets go
//   and focuses the window picked in the same way.
// Needs an X display; the X types stay inside the source.

#include <functional>

namespace velmora::test
{
class WindowManagerStandIn
{
public:
    // X window ids: the window the plug-in's editor lies in, and the host's top-level window that
    // the window manager focuses instead.
    WindowManagerStandIn (unsigned long pluginSlot, unsigned long hostMainWindow);
    ~WindowManagerStandIn();
    WindowManagerStandIn (const WindowManagerStandIn&) = delete;
    WindowManagerStandIn& operator= (const WindowManagerStandIn&) = delete;

    bool isAvailable() const noexcept { return display != nullptr; }

    // Watches the focus for the fallback and steps in; call it from the host's message loop.
    void processEvents();

    // How many times the fallback took the focus from the plug-in's window.
    int fallbacks() const noexcept { return count; }

    // A switch to the host's main window with the keys; `pump` runs the host's loop for the given
    // milliseconds while the user holds the keys.
    void switchWithKeys (const std::function<void (int)>& pump);

    // Whether the X focus is in the plug-in's window now.
    bool pluginHasFocus();

private:
    unsigned long focusWindow();
    unsigned long serverTime();
    void focusMainWindow();

    void* display = nullptr;
    unsigned long slot = 0, mainWindow = 0, timeWindow = 0;
    bool armed = false;
    long long armedAtMs = 0;
    int count = 0;
};
} // namespace velmora::test
