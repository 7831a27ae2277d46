/*
 * Plays the window manager's part in focus handling over an X connection of its own. The
 * constructor selects focus events on the root window and creates a 1x1 input-only window;
 * property changes on that window report the server's current time. processEvents reads that
 * connection. A FocusIn on the root arms it, and for up to a second afterwards the first call that
 * finds the focus on a direct child of the slot moves the focus to the host's main window and
 * counts one fallback. switchWithKeys grabs and releases the keyboard, then moves the focus the
 * same way. Each focus move sets the X input focus and sends WM_TAKE_FOCUS, both with a time read
 * from the server.
 */
#include "support/x11/WindowManagerStandIn.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <chrono>
#include <functional>

namespace velmora::test
{
namespace
{
Display* asDisplay (void* d)
{
    return static_cast<Display*> (d);
}

long long nowMs()
{
    // A steady clock, so a change of the wall clock cannot stretch or cut short the one-second
    // arming period.
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A fallback that found no window of the plug-in's focused within this long is over.
constexpr long long armedForMs = 1000;
} // namespace

WindowManagerStandIn::WindowManagerStandIn (unsigned long pluginSlot, unsigned long hostMainWindow)
    : slot (pluginSlot), mainWindow (hostMainWindow)
{
    auto* d = XOpenDisplay (nullptr);
    // Without a display, display stays null: pluginHasFocus returns false, and processEvents and
    // switchWithKeys return at once.
    if (d == nullptr)
        return;
    display = d;
    const auto root = DefaultRootWindow (d);
    // Focus events on the root window: the focus has fallen to it.
    XSelectInput (d, root, FocusChangeMask);
    XSetWindowAttributes attributes {};
    attributes.event_mask = PropertyChangeMask;
    // Placed at -1,-1 with only PropertyChangeMask, it never takes input; serverTime changes a
    // property on it to learn the server's time.
    timeWindow = XCreateWindow (d, root, -1, -1, 1, 1, 0, 0, InputOnly, nullptr, CWEventMask, &attributes);
    // Syncs so the root's event selection and the time window exist on the server before the test
    // causes any focus change.
    XSync (d, False);
}

WindowManagerStandIn::~WindowManagerStandIn()
{
    if (display != nullptr)
        XCloseDisplay (asDisplay (display));
}

unsigned long WindowManagerStandIn::focusWindow()
{
    ::Window focused = 0;
    int revertTo = 0;
    XGetInputFocus (asDisplay (display), &focused, &revertTo);
    return focused;
}

bool WindowManagerStandIn::pluginHasFocus()
{
    if (display == nullptr)
        return false;
    auto* d = asDisplay (display);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int childCount = 0;
    // Only the slot's direct children are compared with the focus window, so a focus on the slot
    // itself or on a deeper descendant does not count.
    if (XQueryTree (d, slot, &root, &parent, &children, &childCount) == 0)
        return false;
    const auto focused = focusWindow();
    bool found = false;
    for (unsigned int i = 0; i < childCount; ++i)
        found = found || children[i] == focused;
    if (children != nullptr)
        XFree (children);
    return found;
}

unsigned long WindowManagerStandIn::serverTime()
{
    auto* d = asDisplay (display);
    // Appending zero bytes leaves the property as it was, but the server still sends
    // PropertyNotify stamped with its current time; the sync makes sure that event is queued
    // before the check below.
    XChangeProperty (d, timeWindow, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XSync (d, False);
    XEvent event {};
    if (XCheckTypedWindowEvent (d, timeWindow, PropertyNotify, &event) != 0)
        return event.xproperty.time;
    // If the event is not found, the request goes out with CurrentTime.
    return CurrentTime;
}

void WindowManagerStandIn::processEvents()
{
    if (display == nullptr)
        return;
    auto* d = asDisplay (display);
    while (XPending (d) > 0)
    {
        XEvent event {};
        XNextEvent (d, &event);
        // Only a FocusIn on the root window itself arms the fallback, and each one restarts the
        // one-second period.
        if (event.type == FocusIn && event.xfocus.window == DefaultRootWindow (d))
        {
            armed = true;
            armedAtMs = nowMs();
        }
    }
    // Once armed, it waits across calls until the plug-in's window has the focus, then acts once;
    // after armedForMs it disarms without acting.
    if (! armed)
        return;
    if (nowMs() - armedAtMs > armedForMs)
    {
        armed = false;
        return;
    }
    if (! pluginHasFocus())
        return;
    focusMainWindow();
    armed = false;
    ++count;
}

void WindowManagerStandIn::switchWithKeys (const std::function<void (int)>& pump)
{
    if (display == nullptr)
        return;
    auto* d = asDisplay (display);
    // The root holds the keyboard while the pump runs for 50 ms, as during a switch with the keys;
    // the focus moves only after the ungrab.
    XGrabKeyboard (d, DefaultRootWindow (d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    XSync (d, False);
    pump (50);
    XUngrabKeyboard (d, CurrentTime);
    focusMainWindow();
}

void WindowManagerStandIn::focusMainWindow()
{
    auto* d = asDisplay (display);
    // The time is the server's now, so not older than the plug-in's own request.
    const auto time = serverTime();
    // RevertToParent: if the main window goes away, the focus falls back to its parent.
    XSetInputFocus (d, mainWindow, RevertToParent, time);
    XEvent message {};
    message.xclient.type = ClientMessage;
    message.xclient.window = mainWindow;
    message.xclient.message_type = XInternAtom (d, "WM_PROTOCOLS", False);
    message.xclient.format = 32;
    // The protocol atom goes in data.l[0] and the time in data.l[1], the same time as the
    // XSetInputFocus call above.
    message.xclient.data.l[0] = static_cast<long> (XInternAtom (d, "WM_TAKE_FOCUS", False));
    message.xclient.data.l[1] = static_cast<long> (time);
    XSendEvent (d, mainWindow, False, NoEventMask, &message);
    XFlush (d);
}
} // namespace velmora::test
