#include "support/x11/DawWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <chrono>
#include <thread>
#include <utility>

namespace velmora::test
{
namespace
{
Display* asDisplay (void* d)
{
    return static_cast<Display*> (d);
}

constexpr long keyEvents = KeyPressMask | KeyReleaseMask;
} // namespace

DawWindow::DawWindow (int width, int height, Focus focusTarget, unsigned long groupLeader) : focus (focusTarget)
{
    auto* d = XOpenDisplay (nullptr);
    if (d == nullptr)
        return;
    display = d;
    const auto root = DefaultRootWindow (d);
    topLevel = XCreateSimpleWindow (d, root, 0, 0, static_cast<unsigned> (width),
                                    static_cast<unsigned> (height + toolbarHeight), 0, 0, 0x303030);
    XStoreName (d, topLevel, "Velmora test DAW");
    XSelectInput (d, topLevel, keyEvents | FocusChangeMask | StructureNotifyMask);

    protocols = XInternAtom (d, "WM_PROTOCOLS", False);
    takeFocus = XInternAtom (d, "WM_TAKE_FOCUS", False);
    Atom list[] = { XInternAtom (d, "WM_DELETE_WINDOW", False), static_cast<Atom> (takeFocus) };
    XSetWMProtocols (d, topLevel, list, 2);
    XWMHints hints {};
    hints.flags = InputHint | StateHint | WindowGroupHint;
    hints.input = True;
    hints.initial_state = NormalState;
    hints.window_group = groupLeader != 0 ? groupLeader : topLevel;
    XSetWMHints (d, topLevel, &hints);

    XSetWindowAttributes attributes {};
    attributes.event_mask = keyEvents | FocusChangeMask;
    focusProxy = XCreateWindow (d, topLevel, -1, -1, 1, 1, 0, 0, InputOnly, nullptr, CWEventMask, &attributes);
    XMapWindow (d, focusProxy);

    slotWindow = XCreateSimpleWindow (d, topLevel, 0, toolbarHeight, static_cast<unsigned> (width),
                                      static_cast<unsigned> (height), 0, 0, 0);
    XSelectInput (d, slotWindow, keyEvents);
    XMapWindow (d, slotWindow);
    XMapWindow (d, topLevel);
    XFlush (d);

    // Shown once the window manager has mapped it: only then can it take the focus.
    for (int waited = 0; waited < 5000 && ! shown; waited += 10)
    {
        processEvents();
        XWindowAttributes state {};
        shown = XGetWindowAttributes (d, topLevel, &state) != 0 && state.map_state == IsViewable;
        if (! shown)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}

DawWindow::~DawWindow()
{
    if (display == nullptr)
        return;
    XDestroyWindow (asDisplay (display), topLevel);
    XCloseDisplay (asDisplay (display));
}

void DawWindow::moveTo (int x, int y)
{
    if (display == nullptr)
        return;
    XMoveWindow (asDisplay (display), topLevel, x, y);
    XSync (asDisplay (display), False);
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    processEvents();
}

void DawWindow::processEvents()
{
    if (display == nullptr)
        return;
    auto* d = asDisplay (display);
    while (XPending (d) > 0)
    {
        XEvent event {};
        XNextEvent (d, &event);
        if (event.type == ClientMessage && event.xclient.message_type == protocols
            && static_cast<unsigned long> (event.xclient.data.l[0]) == takeFocus)
        {
            XSetInputFocus (d, focus == Focus::proxy ? focusProxy : topLevel, RevertToParent,
                            static_cast<Time> (event.xclient.data.l[1]));
        }
        else if (event.type == KeyPress)
        {
            const auto keySym = XLookupKeysym (&event.xkey, 0);
            if (const char* name = XKeysymToString (keySym))
                keys.emplace_back (name);
        }
    }
    XFlush (d);
}

std::vector<std::string> DawWindow::takeKeys()
{
    processEvents();
    return std::exchange (keys, {});
}
} // namespace velmora::test
