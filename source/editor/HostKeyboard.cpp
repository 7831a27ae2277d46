// Xlib's declarations through the toolkit, which loads the library itself: this file is compiled
// on its own, as the X headers' macros must not reach other sources.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "editor/HostKeyboard.h"

namespace velmora
{
void HostKeyboard::keepOffKeyboard (juce::Component& control)
{
    control.setWantsKeyboardFocus (false);
    control.setMouseClickGrabsKeyboardFocus (false);
}

#if ! (JUCE_LINUX || JUCE_BSD)
HostKeyboard::HostKeyboard (juce::Component& editorToWatch) : editor (editorToWatch)
{}
HostKeyboard::~HostKeyboard() = default;
void HostKeyboard::update (bool) {}
#else
namespace
{
::Display* xDisplay()
{
    return juce::XWindowSystem::getInstance()->getDisplay();
}

juce::X11Symbols& x11()
{
    return *juce::X11Symbols::getInstance();
}

bool hasProperty (::Display* display, ::Window window, Atom property)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const auto found = x11().xGetWindowProperty (display, window, property, 0, 0, False, AnyPropertyType, &type,
                                                 &format, &count, &after, &data)
                           == Success
                       && type != 0;
    if (data != nullptr)
        x11().xFree (data);
    return found;
}

bool listsProtocol (::Display* display, ::Window window, Atom protocol)
{
    const auto protocols = x11().xInternAtom (display, "WM_PROTOCOLS", True);
    if (protocols == 0)
        return false;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool listed = false;
    if (x11().xGetWindowProperty (display, window, protocols, 0, 32, False, XA_ATOM, &type, &format, &count, &after, &data)
            == Success
        && data != nullptr && format == 32)
    {
        const auto* atoms = reinterpret_cast<const unsigned long*> (data);
        for (unsigned long i = 0; i < count; ++i)
            listed = listed || atoms[i] == protocol;
    }
    if (data != nullptr)
        x11().xFree (data);
    return listed;
}

bool acceptsInput (::Display* display, ::Window window)
{
    // Without the hint a window counts as one that takes input, as window managers count it.
    bool accepts = true;
    if (auto* hints = x11().xGetWMHints (display, window))
    {
        if ((hints->flags & InputHint) != 0)
            accepts = hints->input != False;
        x11().xFree (hints);
    }
    return accepts;
}

bool isViewable (::Display* display, ::Window window)
{
    XWindowAttributes attributes {};
    return x11().xGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

// The window's parent, or 0 where it lies on the root.
::Window parentBelowRoot (::Display* display, ::Window window)
{
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (x11().xQueryTree (display, window, &root, &parent, &children, &count) == 0)
        return 0;
    if (children != nullptr)
        x11().xFree (children);
    return parent == root ? 0 : parent;
}

// Whether the window lies inside a host's window: not a top-level window (which the window manager
// marks with WM_STATE, or which lies directly on the root).
bool isInsideAnother (::Display* display, ::Window window)
{
    const auto wmState = x11().xInternAtom (display, "WM_STATE", True);
    return parentBelowRoot (display, window) != 0 && ! (wmState != 0 && hasProperty (display, window, wmState));
}

// The host's top-level window around ours: the nearest ancestor that the window manager manages
// (it carries WM_STATE), else the outermost one below the root; 0 when ours is a top-level itself.
::Window hostTopLevel (::Display* display, ::Window window)
{
    const auto wmState = x11().xInternAtom (display, "WM_STATE", True);
    ::Window outermost = 0;
    for (auto current = window;;)
    {
        const auto parent = parentBelowRoot (display, current);
        if (parent == 0)
            return outermost;
        if (wmState != 0 && hasProperty (display, parent, wmState))
            return parent;
        outermost = current = parent;
    }
}
} // namespace

HostKeyboard::HostKeyboard (juce::Component& editorToWatch) : editor (editorToWatch) {}

HostKeyboard::~HostKeyboard()
{
    if (timeWindow != 0)
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        x11().xDestroyWindow (xDisplay(), timeWindow);
    }
}

void HostKeyboard::update (bool editorWantsKeys)
{
    auto* peer = editor.getPeer();
    if (peer == nullptr || xDisplay() == nullptr)
        return;
    const auto window = reinterpret_cast<uintptr_t> (peer->getNativeHandle());
    if (window != keyWindow)
    {
        keyWindow = window;
        embedded = isEmbedded (window);
        keysSelected = true;
    }
    // A window of its own (a host that shows the editor in its own window) shares its keys with
    // the host already.
    if (! embedded)
        return;
    if (editorWantsKeys != keysSelected)
    {
        selectKeys (window, editorWantsKeys);
        keysSelected = editorWantsKeys;
    }
    // A menu (or a box) of the toolkit's closes itself once its process has no focus, so the
    // focus stays while one shows; one that closed leaves it on the root window, where a closed
    // window's focus goes.
    const auto modalShowing = juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0;
    const auto modalClosed = modalWasShowing && ! modalShowing;
    modalWasShowing = modalShowing;
    // While a button is held the press is not over: the toolkit took the focus for it.
    if (editorWantsKeys || modalShowing || juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown())
        return;
    const auto focused = focusWindow();
    if (focused == window || (modalClosed && isNowhere (focused)))
        handFocusToHost (window);
}

bool HostKeyboard::isEmbedded (unsigned long window) const
{
    juce::XWindowSystemUtilities::ScopedXLock lock;
    return isInsideAnother (xDisplay(), window);
}

void HostKeyboard::selectKeys (unsigned long window, bool wanted)
{
    // Keys typed over a window that does not take them go to the windows beneath it, the host's.
    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* display = xDisplay();
    XWindowAttributes attributes {};
    if (x11().xGetWindowAttributes (display, window, &attributes) == 0)
        return;
    const long keys = KeyPressMask | KeyReleaseMask;
    const auto mask = wanted ? (attributes.your_event_mask | keys) : (attributes.your_event_mask & ~keys);
    if (mask != attributes.your_event_mask)
        x11().xSelectInput (display, window, mask);
}

unsigned long HostKeyboard::focusWindow() const
{
    juce::XWindowSystemUtilities::ScopedXLock lock;
    ::Window focused = 0;
    int revertTo = 0;
    x11().xGetInputFocus (xDisplay(), &focused, &revertTo);
    return focused;
}

bool HostKeyboard::isNowhere (unsigned long focused) const
{
    juce::XWindowSystemUtilities::ScopedXLock lock;
    return focused == None || focused == PointerRoot || focused == x11().xDefaultRootWindow (xDisplay());
}

void HostKeyboard::handFocusToHost (unsigned long window)
{
    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* display = xDisplay();
    const auto topLevel = hostTopLevel (display, window);
    if (topLevel == 0 || ! isViewable (display, topLevel))
        return;
    // A current server time, not CurrentTime: a request of the host's that arrives late, after the
    // user pressed in the plug-in again, must lose to that press.
    const auto time = serverTime();
    if (acceptsInput (display, topLevel))
        x11().xSetInputFocus (display, topLevel, RevertToParent, time);
    // Hosts that take the focus themselves (WM_TAKE_FOCUS) put it where they want it, often on a
    // window of their own that is not an ancestor of ours.
    const auto takeFocus = x11().xInternAtom (display, "WM_TAKE_FOCUS", False);
    if (listsProtocol (display, topLevel, takeFocus))
    {
        XEvent message {};
        message.xclient.type = ClientMessage;
        message.xclient.window = topLevel;
        message.xclient.message_type = x11().xInternAtom (display, "WM_PROTOCOLS", False);
        message.xclient.format = 32;
        message.xclient.data.l[0] = static_cast<long> (takeFocus);
        message.xclient.data.l[1] = static_cast<long> (time);
        x11().xSendEvent (display, topLevel, False, NoEventMask, &message);
    }
    x11().xFlush (display);
}

unsigned long HostKeyboard::serverTime()
{
    // The time of a property change on a window of our own, which nobody else watches.
    auto* display = xDisplay();
    const auto root = x11().xDefaultRootWindow (display);
    if (timeWindow == 0)
    {
        XSetWindowAttributes attributes {};
        attributes.event_mask = PropertyChangeMask;
        timeWindow = x11().xCreateWindow (display, root, -1, -1, 1, 1, 0, 0, InputOnly, nullptr, CWEventMask, &attributes);
    }
    const auto property = x11().xInternAtom (display, "VELMORA_TIME", False);
    x11().xChangeProperty (display, timeWindow, property, XA_STRING, 8, PropModeAppend, nullptr, 0);
    x11().xSync (display, False);
    XEvent event {};
    if (x11().xCheckTypedWindowEvent (display, timeWindow, PropertyNotify, &event) != 0)
        return event.xproperty.time;
    return CurrentTime;
}
#endif
} // namespace velmora
