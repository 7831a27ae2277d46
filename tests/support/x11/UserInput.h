#pragma once

// Input as a user gives it, through the X server's test extension: the pointer moves, buttons and
// keys go down and up, and the server delivers them with its own times to the window under the
// pointer or the one that has the keyboard focus, as it does a user's. Points are given in the
// coordinates of a reference window (the host's window around the plug-in's editor). Needs an X
// display; the X types stay inside the source so that no Xlib macro reaches a test file.

#include <cstddef>
#include <functional>
#include <string>

namespace velmora::test
{
class UserInput
{
public:
    // `pump` runs the host's message loop for the given milliseconds: the plug-in reads its
    // events there. `referenceWindow` is an X window id.
    UserInput (unsigned long referenceWindow, std::function<void (int)> pump);
    ~UserInput();
    UserInput (const UserInput&) = delete;
    UserInput& operator= (const UserInput&) = delete;

    void setReference (unsigned long referenceWindow) noexcept { reference = referenceWindow; }

    // Whether the display opened and has the test extension; nothing is sent otherwise.
    bool isAvailable() const noexcept { return display != nullptr; }

    void click (int x, int y);
    void rightClick (int x, int y);
    void doubleClick (int x, int y);
    // Presses at the start, moves there in small steps and lets go.
    void drag (int fromX, int fromY, int toX, int toY);
    // Letters, digits and spaces.
    void typeText (const std::string& text);
    // Letters, digits and spaces, then Return.
    void typeLine (const std::string& text);
    // One key by its X name ("space", "Return"), to whatever window the server gives it.
    void pressKey (const char* name);
    // One key straight to the window under the point, whatever has the focus and whatever that
    // window asks for, as a host that passes its keys on delivers them.
    void sendKeyTo (int x, int y, const char* name);
    // The pointer to a point, no button pressed.
    void hover (int x, int y) { moveTo (x, y); }
    // A press and release at a point, delivered by the server before this returns; nothing is
    // pumped, so the plug-in has not read them yet.
    void clickUnread (int x, int y);
    // An event of no meaning to the window under the point. A toolkit that read the window's events
    // into its queue while waiting for something else sees them only when more come.
    void wake (int x, int y);

    // A digest of what the reference window shows, its children included.
    std::size_t pictureDigest();
    // How many popup windows (menus) are on screen.
    int popupCount();
    // A click on the first or the last item of the popup menu on top, then the loop runs for
    // `restMs` (by default long enough that a next click is no double-click).
    bool clickMenuItem (bool last, int restMs = -1);

private:
    void moveTo (int x, int y);
    void moveToOnRoot (int x, int y);
    // The deepest window under a point.
    unsigned long windowAt (int x, int y);
    // Pumps while the pointer moves by a pixel now and then, as a user's hand does.
    void rest (int milliseconds);
    void button (bool down, unsigned int which = 1);
    void key (unsigned long keySym, bool shifted);

    void* display = nullptr;
    unsigned long reference = 0;
    int lastX = 0, lastY = 0, nudge = 1;
    std::function<void (int)> pump;
};
} // namespace velmora::test
