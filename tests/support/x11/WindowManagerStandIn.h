#pragma once

// What a window manager does when the focus falls to the root window because the window that had
// it went away (a menu's window, destroyed after a click on an item): it focuses another top-level
// window of the same program, here the host's main window, with a fresh server time and
// WM_TAKE_FOCUS of the same time, as openbox does. It steps in just after the plug-in has put the
// focus into its own window again, which is the case where a real window manager's request, coming
// in the same millisecond or a few after, takes the keys from the field that just opened.
// Needs an X display; the X types stay inside the source.

namespace velmora::test
{
class FocusFallback
{
public:
    // X window ids: the window the plug-in's editor lies in, and the top-level to focus instead.
    FocusFallback (unsigned long pluginSlot, unsigned long hostMainWindow);
    ~FocusFallback();
    FocusFallback (const FocusFallback&) = delete;
    FocusFallback& operator= (const FocusFallback&) = delete;

    bool isAvailable() const noexcept { return display != nullptr; }

    // Watches the focus and steps in; call it from the host's message loop.
    void processEvents();

    // How many times it took the focus from the plug-in's window.
    int interventions() const noexcept { return count; }

    // Whether the X focus is in the plug-in's window now.
    bool pluginHasFocus();

private:
    unsigned long focusWindow();
    unsigned long serverTime();

    void* display = nullptr;
    unsigned long slot = 0, mainWindow = 0, timeWindow = 0;
    bool armed = false;
    long long armedAtMs = 0;
    int count = 0;
};
} // namespace velmora::test
