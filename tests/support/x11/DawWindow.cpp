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

long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Longer than a window manager takes to offer the focus, or a plug-in to take it for a press.
constexpr long long longestWaitMs = 1000;

// The window's ancestor that lies on the root (the window manager's frame around a top-level).
::Window onRoot (Display* d, ::Window window)
{
    for (;;)
    {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (d, window, &root, &parent, &children, &count) == 0)
            return 0;
        if (children != nullptr)
            XFree (children);
        if (parent == root || parent == 0)
            return window;
        window = parent;
    }
}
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
    // An offer held in this call waits at least for the plug-in's next turn.
    const auto heldAtStart = heldTime;
    if (answer != Answer::asItComes)
    {
        // The window manager offers the focus for a press in this window before it lets the press
        // through to the plug-in's: the offer is taken before the plug-in's loop reads the press.
        if (! buttonDown())
            offerTakenThisPress = false;
        for (const auto start = nowMs(); ! offerTakenThisPress && buttonDown() && nowMs() - start < longestWaitMs;)
        {
            readEvents (true);
            if (! offerTakenThisPress)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }
    readEvents (false);
    if (heldTime != 0 && heldTime == heldAtStart && (pluginTookFocus() || nowMs() - heldSinceMs > longestWaitMs))
    {
        focusOwnWindow (std::exchange (heldTime, 0ul));
        stampPluginWindows (0);
    }
    XFlush (asDisplay (display));
}

void DawWindow::readEvents (bool pressedHere)
{
    auto* d = asDisplay (display);
    while (XPending (d) > 0)
    {
        XEvent event {};
        XNextEvent (d, &event);
        if (event.type == ClientMessage && event.xclient.message_type == protocols
            && static_cast<unsigned long> (event.xclient.data.l[0]) == takeFocus)
        {
            const auto time = static_cast<unsigned long> (event.xclient.data.l[1]);
            offerTakenThisPress = offerTakenThisPress || pressedHere;
            if (answer == Answer::afterPlugin && pressedHere)
            {
                heldTime = time;
                heldSinceMs = nowMs();
                stampPluginWindows (time);
            }
            else
            {
                focusOwnWindow (time);
            }
        }
        else if (event.type == KeyPress)
        {
            const auto keySym = XLookupKeysym (&event.xkey, 0);
            if (const char* name = XKeysymToString (keySym))
                keys.emplace_back (name);
        }
    }
}

// The toolkit takes the time of its focus request for a press from the window's
// _NET_WM_USER_TIME, else it asks at CurrentTime, which a server whose clock has not moved since
// the press gives the press's time. Stamped with that time, the plug-in's request gets it on any
// server, and the host's answer with the same time, coming later, wins. A time of 0 removes the
// stamp.
void DawWindow::stampPluginWindows (unsigned long time)
{
    auto* d = asDisplay (display);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (d, slotWindow, &root, &parent, &children, &count) == 0)
        return;
    const auto userTime = XInternAtom (d, "_NET_WM_USER_TIME", False);
    const long value = static_cast<long> (time);
    for (unsigned int i = 0; i < count; ++i)
    {
        if (time == 0)
            XDeleteProperty (d, children[i], userTime);
        else
            XChangeProperty (d, children[i], userTime, XA_CARDINAL, 32, PropModeReplace,
                             reinterpret_cast<const unsigned char*> (&value), 1);
    }
    if (children != nullptr)
        XFree (children);
    XSync (d, False);
}

void DawWindow::focusOwnWindow (unsigned long time)
{
    auto* d = asDisplay (display);
    XSetInputFocus (d, focus == Focus::proxy ? focusProxy : topLevel, RevertToParent, static_cast<Time> (time));
    XSync (d, False);
    ++answers;
}

// A button held with the pointer over this window (not over a menu above it).
bool DawWindow::buttonDown()
{
    auto* d = asDisplay (display);
    ::Window root = 0, under = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int state = 0;
    if (XQueryPointer (d, DefaultRootWindow (d), &root, &under, &rootX, &rootY, &x, &y, &state) == 0)
        return false;
    return (state & (Button1Mask | Button2Mask | Button3Mask)) != 0 && under != 0 && under == onRoot (d, topLevel);
}

// The focus is on a window of the plug-in's: its window in the slot, or a menu of its own.
bool DawWindow::pluginTookFocus()
{
    auto* d = asDisplay (display);
    ::Window focused = 0;
    int revertTo = 0;
    XGetInputFocus (d, &focused, &revertTo);
    return focused != None && focused != PointerRoot && focused != DefaultRootWindow (d) && focused != topLevel
           && focused != focusProxy && focused != slotWindow;
}

std::vector<std::string> DawWindow::takeKeys()
{
    processEvents();
    return std::exchange (keys, {});
}
} // namespace velmora::test
