#include "support/x11/UserInput.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cctype>
#include <cstdlib>

namespace velmora::test
{
namespace
{
Display* asDisplay (void* d)
{
    return static_cast<Display*> (d);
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
    int rootX = 0, rootY = 0;
    ::Window child = 0;
    XTranslateCoordinates (d, reference, DefaultRootWindow (d), x, y, &rootX, &rootY, &child);
    XTestFakeMotionEvent (d, -1, rootX, rootY, CurrentTime);
    if (std::abs (x - lastX) > 1 || y != lastY)
    {
        lastX = x;
        lastY = y;
    }
    XFlush (d);
    pump (10);
}

void UserInput::button (bool down)
{
    if (display == nullptr)
        return;
    XTestFakeButtonEvent (asDisplay (display), 1, down ? True : False, CurrentTime);
    XFlush (asDisplay (display));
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

void UserInput::typeLine (const std::string& text)
{
    for (const auto c : text)
    {
        const auto u = static_cast<unsigned char> (c);
        if (c == ' ')
            key (XK_space, false);
        else if (std::isalnum (u) != 0)
            key (static_cast<unsigned long> (std::tolower (u)), std::isupper (u) != 0);
    }
    key (XK_Return, false);
    rest (100);
}
} // namespace velmora::test
