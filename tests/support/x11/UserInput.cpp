#include "support/x11/UserInput.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

namespace velmora::test
{
namespace
{
Display* asDisplay (void* d)
{
    return static_cast<Display*> (d);
}

// A point of the reference window on the root window, where the test extension puts the pointer.
std::pair<int, int> onRoot (Display* d, unsigned long reference, int x, int y)
{
    int rootX = 0, rootY = 0;
    ::Window child = 0;
    XTranslateCoordinates (d, reference, DefaultRootWindow (d), x, y, &rootX, &rootY, &child);
    return { rootX, rootY };
}

// Waits until the pointer is as the requests sent asked: the server takes input in a pass of its
// own after the requests, and sends the windows' events there.
void awaitPointer (Display* d, const std::function<bool (int rootX, int rootY, unsigned int buttons)>& done)
{
    for (int tries = 0; tries < 100; ++tries)
    {
        XSync (d, False);
        ::Window pointerRoot = 0, pointerChild = 0;
        int pointerX = 0, pointerY = 0, windowX = 0, windowY = 0;
        unsigned int state = 0;
        XQueryPointer (d, DefaultRootWindow (d), &pointerRoot, &pointerChild, &pointerX, &pointerY, &windowX, &windowY, &state);
        if (done (pointerX, pointerY, state))
            return;
    }
}

// Slower than this and two clicks are no double-click; JUCE's limit is 400 ms.
constexpr int doubleClickPause = 30;
// Longer than a double-click: the next click at the same place is a click of its own.
constexpr int afterClickPause = 450;
} // namespace

// A hand on a mouse never rests quite still. It matters here: an X client may read events into
// its queue while it waits for something else (a reply, a finished paint), after which its
// connection shows nothing to read, and a program that waits for the connection to be readable
// sees those events only with the next ones. A last release would wait for the next gesture.
void UserInput::rest (int milliseconds)
{
    for (int rested = 0; rested < milliseconds; rested += 50)
    {
        nudge = -nudge;
        moveTo (lastX + nudge, lastY);
        pump (40);
    }
}

UserInput::UserInput (unsigned long referenceWindow, std::function<void (int)> pumpFor)
    : reference (referenceWindow), pump (std::move (pumpFor))
{
    auto* d = XOpenDisplay (nullptr);
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (d != nullptr && XTestQueryExtension (d, &eventBase, &errorBase, &major, &minor) == 0)
    {
        XCloseDisplay (d);
        d = nullptr;
    }
    display = d;
}

UserInput::~UserInput()
{
    if (display != nullptr)
        XCloseDisplay (asDisplay (display));
}

void UserInput::moveTo (int x, int y)
{
    if (display == nullptr)
        return;
    auto* d = asDisplay (display);
    const auto [rootX, rootY] = onRoot (d, reference, x, y);
    XTestFakeMotionEvent (d, -1, rootX, rootY, CurrentTime);
    if (std::abs (x - lastX) > 1 || y != lastY)
    {
        lastX = x;
        lastY = y;
    }
    XFlush (d);
    pump (10);
}

void UserInput::button (bool down, unsigned int which)
{
    if (display == nullptr)
        return;
    auto* d = asDisplay (display);
    XTestFakeButtonEvent (d, which, down ? True : False, CurrentTime);
    // Pumped once the server has taken the press in, so that every window of the host's loop,
    // asked now, knows of it.
    const unsigned int mask = which == 3 ? Button3Mask : Button1Mask;
    awaitPointer (d, [&] (int, int, unsigned int buttons) { return ((buttons & mask) != 0) == down; });
    pump (10);
}

void UserInput::key (unsigned long keySym, bool shifted)
{
    if (display == nullptr)
        return;
    auto* d = asDisplay (display);
    const auto code = XKeysymToKeycode (d, keySym);
    const auto shift = XKeysymToKeycode (d, XK_Shift_L);
    if (shifted)
        XTestFakeKeyEvent (d, shift, True, CurrentTime);
    XTestFakeKeyEvent (d, code, True, CurrentTime);
    XTestFakeKeyEvent (d, code, False, CurrentTime);
    if (shifted)
        XTestFakeKeyEvent (d, shift, False, CurrentTime);
    XFlush (d);
    pump (10);
}

void UserInput::click (int x, int y)
{
    moveTo (x, y);
    button (true);
    button (false);
    rest (afterClickPause);
}

void UserInput::rightClick (int x, int y)
{
    moveTo (x, y);
    button (true, 3);
    button (false, 3);
    rest (afterClickPause);
}

void UserInput::clickUnread (int x, int y)
{
    if (display == nullptr)
        return;
    auto* d = asDisplay (display);
    const auto there = onRoot (d, reference, x, y);
    XTestFakeMotionEvent (d, -1, there.first, there.second, CurrentTime);
    XTestFakeButtonEvent (d, 1, True, CurrentTime);
    XTestFakeButtonEvent (d, 1, False, CurrentTime);
    // Once the pointer is there and up, the plug-in's events were sent.
    awaitPointer (d, [&] (int atX, int atY, unsigned int buttons) {
        return std::make_pair (atX, atY) == there && (buttons & Button1Mask) == 0;
    });
    XSync (d, False);
    lastX = x;
    lastY = y;
}

void UserInput::doubleClick (int x, int y)
{
    moveTo (x, y);
    button (true);
    button (false);
    pump (doubleClickPause);
    button (true);
    button (false);
    rest (afterClickPause);
}

void UserInput::drag (int fromX, int fromY, int toX, int toY)
{
    moveTo (fromX, fromY);
    button (true);
    constexpr int steps = 12;
    for (int i = 1; i <= steps; ++i)
        moveTo (fromX + (toX - fromX) * i / steps, fromY + (toY - fromY) * i / steps);
    button (false);
    rest (afterClickPause);
}

void UserInput::typeText (const std::string& text)
{
    for (const auto c : text)
    {
        const auto u = static_cast<unsigned char> (c);
        if (c == ' ')
            key (XK_space, false);
        else if (std::isalnum (u) != 0)
            key (static_cast<unsigned long> (std::tolower (u)), std::isupper (u) != 0);
    }
    rest (100);
}

void UserInput::typeLine (const std::string& text)
{
    typeText (text);
    key (XK_Return, false);
    rest (100);
}

void UserInput::pressKey (const char* name)
{
    key (XStringToKeysym (name), false);
    rest (100);
}

unsigned long UserInput::windowAt (int x, int y)
{
    auto* d = asDisplay (display);
    auto target = static_cast<::Window> (reference);
    for (;;)
    {
        int childX = 0, childY = 0;
        ::Window child = 0;
        if (XTranslateCoordinates (d, reference, target, x, y, &childX, &childY, &child) == 0 || child == 0)
            return target;
        target = child;
    }
}

void UserInput::wake (int x, int y)
{
    if (display == nullptr)
        return;
    auto* d = asDisplay (display);
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = windowAt (x, y);
    event.xclient.message_type = XInternAtom (d, "VELMORA_TEST_WAKE", False);
    event.xclient.format = 32;
    XSendEvent (d, event.xclient.window, False, NoEventMask, &event);
    XFlush (d);
    pump (50);
}

void UserInput::sendKeyTo (int x, int y, const char* name)
{
    if (display == nullptr)
        return;
    auto* d = asDisplay (display);
    const auto target = windowAt (x, y);
    for (const auto type : { KeyPress, KeyRelease })
    {
        XEvent event {};
        event.xkey.type = type;
        event.xkey.display = d;
        event.xkey.window = target;
        event.xkey.root = DefaultRootWindow (d);
        event.xkey.time = CurrentTime;
        event.xkey.keycode = XKeysymToKeycode (d, XStringToKeysym (name));
        event.xkey.same_screen = True;
        // No event mask: the window's own client gets it, whatever the window asks for.
        XSendEvent (d, target, False, NoEventMask, &event);
    }
    XFlush (d);
    rest (150);
}

std::size_t UserInput::pictureDigest()
{
    if (display == nullptr)
        return 0;
    auto* d = asDisplay (display);
    XWindowAttributes attributes {};
    if (XGetWindowAttributes (d, reference, &attributes) == 0)
        return 0;
    auto* image = XGetImage (d, reference, 0, 0, static_cast<unsigned> (attributes.width),
                             static_cast<unsigned> (attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr)
        return 0;
    std::size_t digest = 14695981039346656037ull;
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x)
            digest = (digest ^ XGetPixel (image, x, y)) * 1099511628211ull;
    XDestroyImage (image);
    return digest;
}

namespace
{
// The popup windows on screen (override-redirect, mapped), bottom to top.
std::vector<::Window> popups (Display* d)
{
    std::vector<::Window> found;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (d, DefaultRootWindow (d), &root, &parent, &children, &count) == 0)
        return found;
    for (unsigned int i = 0; i < count; ++i)
    {
        XWindowAttributes attributes {};
        if (XGetWindowAttributes (d, children[i], &attributes) != 0 && attributes.override_redirect
            && attributes.map_state == IsViewable && attributes.width > 4 && attributes.height > 4)
            found.push_back (children[i]);
    }
    if (children != nullptr)
        XFree (children);
    return found;
}
} // namespace

int UserInput::popupCount()
{
    if (display == nullptr)
        return 0;
    return static_cast<int> (popups (asDisplay (display)).size());
}

bool UserInput::clickMenuItem (bool last, int restMs)
{
    if (display == nullptr)
        return false;
    auto* d = asDisplay (display);
    // A busy machine may show the menu some time after the click that opened it.
    auto shown = popups (d);
    for (int waited = 0; shown.empty() && waited < 2000; waited += 50)
    {
        pump (50);
        shown = popups (d);
    }
    if (shown.empty())
        return false;
    XWindowAttributes attributes {};
    XGetWindowAttributes (d, shown.back(), &attributes);
    // Items are about 22 pixels high, inside a border of a few.
    moveToOnRoot (attributes.x + attributes.width / 2, last ? attributes.y + attributes.height - 14 : attributes.y + 14);
    button (true);
    button (false);
    rest (restMs < 0 ? afterClickPause : restMs);
    return true;
}

void UserInput::moveToOnRoot (int x, int y)
{
    auto* d = asDisplay (display);
    int referenceX = 0, referenceY = 0;
    ::Window child = 0;
    XTranslateCoordinates (d, DefaultRootWindow (d), reference, x, y, &referenceX, &referenceY, &child);
    moveTo (referenceX, referenceY);
}
} // namespace velmora::test
