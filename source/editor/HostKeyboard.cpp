// Xlib's declarations through the toolkit, which loads the library itself: this file is compiled
// on its own, as the X headers' macros must not reach other sources.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "editor/HostKeyboard.h"
#include <algorithm>
#include <vector>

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
void HostKeyboard::menuOpening() {}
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

// Our own connection to the X server. What the keyboard asks of the server goes through it: a
// round trip on the toolkit's connection would read the toolkit's events into its queue, where
// they wait until the next event arrives. It also watches the focus: the events of a change to
// the editor's window or to the root window (where a closed window's focus goes) tell when to look.
class HostKeyboard::Watch
{
public:
    static std::unique_ptr<Watch> open (::Display* toolkitDisplay)
    {
        auto* display = x11().xOpenDisplay (DisplayString (toolkitDisplay));
        if (display == nullptr)
            return nullptr;
        return std::unique_ptr<Watch> (new Watch (display));
    }

    ~Watch() { x11().xCloseDisplay (display); }

    void watchFocusOf (::Window window)
    {
        x11().xSelectInput (display, window, FocusChangeMask);
        x11().xFlush (display);
    }

    struct FocusNews
    {
        bool moved = false;
        // Someone grabbed the keyboard: a window manager does for a switch with the keys (Alt+Tab),
        // a host for a menu of its own. Where the focus goes next is the user's choice.
        bool keyboardGrabbed = false;
    };

    // What happened to the focus since the last call.
    FocusNews takeFocusNews()
    {
        FocusNews news;
        while (x11().xPending (display) > 0)
        {
            XEvent event {};
            x11().xNextEvent (display, &event);
            if (event.type != FocusIn && event.type != FocusOut)
                continue;
            news.moved = true;
            news.keyboardGrabbed = news.keyboardGrabbed || event.xfocus.mode == NotifyGrab;
        }
        return news;
    }

    ::Window focusWindow() const
    {
        ::Window focused = 0;
        int revertTo = 0;
        x11().xGetInputFocus (display, &focused, &revertTo);
        return focused;
    }

    bool isNowhere (::Window focused) const
    {
        return focused == None || focused == PointerRoot || focused == root;
    }

    bool isEmbedded (::Window window) const { return isInsideAnother (display, window); }

    // A press going on outside the given windows (the user clicked another program's window).
    bool buttonDownOutside (const std::vector<::Window>& windows) const
    {
        const auto p = pointer();
        if ((p.buttons & (Button1Mask | Button2Mask | Button3Mask)) == 0)
            return false;
        for (const auto window : windows)
        {
            XWindowAttributes attributes {};
            int x = 0, y = 0;
            ::Window child = 0;
            if (x11().xGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable
                && x11().xTranslateCoordinates (display, root, window, p.x, p.y, &x, &y, &child) != 0 && x >= 0 && y >= 0
                && x < attributes.width && y < attributes.height)
                return false;
        }
        return true;
    }

    // Whether the pointer is over the top-level window that holds `window`: the focus went where
    // the user is, by a click there (or, with focus following the mouse, by moving there).
    bool pointerIsOver (::Window window) const
    {
        if (isNowhere (window))
            return false;
        auto topLevel = window;
        while (const auto parent = parentBelowRoot (display, topLevel))
            topLevel = parent;
        const auto under = pointer().topLevel;
        return under != 0 && under == topLevel;
    }

    void handFocusToHost (::Window window)
    {
        const auto topLevel = hostTopLevel (display, window);
        if (topLevel == 0 || ! isViewable (display, topLevel))
            return;
        // A current server time, not CurrentTime: a request of the host's that arrives late, after
        // the user pressed in the plug-in again, must lose to that press.
        const auto time = serverTime();
        if (acceptsInput (display, topLevel))
            x11().xSetInputFocus (display, topLevel, RevertToParent, time);
        // Hosts that take the focus themselves (WM_TAKE_FOCUS) put it where they want it, often on
        // a window of their own that is not an ancestor of ours.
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

    // Puts the focus into the window with a time later than every focus request so far. The
    // server ignores a request older than the last change: the sender of the request that took the
    // focus away, or a host answering the window manager with that request's time, cannot take it
    // again, nor can a host answering late for the click that opened a menu.
    void takeFocus (::Window window)
    {
        const auto now = serverTime();
        auto later = now;
        for (int tries = 0; tries < 5 && later <= now && now != CurrentTime; ++tries)
        {
            juce::Thread::sleep (1);
            later = serverTime();
        }
        x11().xSetInputFocus (display, window, RevertToParent, later);
        x11().xFlush (display);
    }

private:
    struct Pointer
    {
        int x = 0, y = 0;         // on the root window
        unsigned int buttons = 0; // and modifier keys, as X reports them
        ::Window topLevel = 0;    // the root's child under it
    };

    Pointer pointer() const
    {
        Pointer p;
        ::Window rootReturn = 0;
        int windowX = 0, windowY = 0;
        if (x11().xQueryPointer (display, root, &rootReturn, &p.topLevel, &p.x, &p.y, &windowX, &windowY, &p.buttons) == 0)
            return {};
        return p;
    }

    explicit Watch (::Display* connection) : display (connection), root (x11().xDefaultRootWindow (connection))
    {
        // Only a change to or from the root window itself (a closed window's focus) is reported there.
        x11().xSelectInput (display, root, FocusChangeMask);
        XSetWindowAttributes attributes {};
        attributes.event_mask = PropertyChangeMask;
        timeWindow = x11().xCreateWindow (display, root, -1, -1, 1, 1, 0, 0, InputOnly, nullptr, CWEventMask, &attributes);
        timeProperty = x11().xInternAtom (display, "VELMORA_TIME", False);
    }

    // The time of a property change on a window of our own, which nobody else watches.
    ::Time serverTime()
    {
        x11().xChangeProperty (display, timeWindow, timeProperty, XA_STRING, 8, PropModeAppend, nullptr, 0);
        x11().xSync (display, False);
        XEvent event {};
        if (x11().xCheckTypedWindowEvent (display, timeWindow, PropertyNotify, &event) != 0)
            return event.xproperty.time;
        return CurrentTime;
    }

    ::Display* display;
    ::Window root;
    ::Window timeWindow = 0;
    Atom timeProperty = 0;
};

namespace
{
// A field that has just opened keeps the focus this long against the window manager and the host:
// long enough for a host slow to answer the window manager, short of anything a user does on purpose.
constexpr juce::uint32 fieldGuardMs = 1000;
// A host that insists wins in the end.
constexpr int maxFocusTakenBack = 8;

std::vector<::Window> windowsOfOurs()
{
    std::vector<::Window> windows;
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        windows.push_back (reinterpret_cast<uintptr_t> (juce::ComponentPeer::getPeer (i)->getNativeHandle()));
    return windows;
}
} // namespace

HostKeyboard::HostKeyboard (juce::Component& editorToWatch) : editor (editorToWatch) {}

HostKeyboard::~HostKeyboard() = default;

void HostKeyboard::watchWindow (unsigned long window)
{
    keyWindow = window;
    keysSelected = true;
    embedded = false;
    if (watch == nullptr)
        if (auto* display = xDisplay())
            watch = Watch::open (display);
    if (watch == nullptr)
        return;
    embedded = watch->isEmbedded (window);
    if (embedded)
        watch->watchFocusOf (window);
    else
        watch.reset(); // nothing to watch: its events would only pile up unread
}

void HostKeyboard::update (bool editorWantsKeys)
{
    auto* peer = editor.getPeer();
    if (peer == nullptr || xDisplay() == nullptr)
        return;
    const auto window = reinterpret_cast<uintptr_t> (peer->getNativeHandle());
    const auto newWindow = window != keyWindow;
    if (newWindow)
        watchWindow (window);
    // A window of its own (a host that shows the editor in its own window) shares its keys with
    // the host already.
    if (! embedded)
        return;
    if (editorWantsKeys != keysSelected)
    {
        selectKeys (window, editorWantsKeys);
        keysSelected = editorWantsKeys;
    }

    // Only when something may have moved the focus is the server asked where it is.
    const auto news = watch->takeFocusNews();
    auto look = news.moved || newWindow;
    if (news.keyboardGrabbed)
        fieldGuarded = false;
    // A menu (or a box) of the toolkit's closes itself once its process has no focus, so the
    // focus stays while one shows; one that closed leaves it on the root window, where a closed
    // window's focus goes.
    const auto modalShowing = juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0;
    const auto modalClosed = modalWasShowing && ! modalShowing;
    modalWasShowing = modalShowing;
    // While a button is held the press is not over: the toolkit took the focus for it.
    const auto buttonDown = juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown();
    look = look || modalClosed || (buttonWasDown && ! buttonDown);
    buttonWasDown = buttonDown;
    const auto now = juce::Time::getMillisecondCounter();
    if (editorWantsKeys != keysWanted)
    {
        keysWanted = editorWantsKeys;
        look = true;
        fieldGuarded = editorWantsKeys;
        fieldOpenedAt = now;
        focusTakenBack = 0;
    }
    if (fieldGuarded && (! editorWantsKeys || now - fieldOpenedAt > fieldGuardMs || focusTakenBack >= maxFocusTakenBack))
        fieldGuarded = false;
    if (fieldGuarded && watch->buttonDownOutside (windowsOfOurs()))
        fieldGuarded = false;
    if (! look)
        return;

    const auto focused = watch->focusWindow();
    if (editorWantsKeys)
        keepWithField (window, focused);
    else if (! modalShowing && ! buttonDown && (focused == window || (modalClosed && watch->isNowhere (focused))))
        watch->handFocusToHost (window);
}

void HostKeyboard::keepWithField (unsigned long window, unsigned long focused)
{
    // On a window of ours (the field's, a menu of the field's) the keys are where they should be.
    const auto ours = windowsOfOurs();
    if (! fieldGuarded || std::find (ours.begin(), ours.end(), focused) != ours.end())
        return;
    if (watch->pointerIsOver (focused))
    {
        fieldGuarded = false;
        return;
    }
    watch->takeFocus (window);
    ++focusTakenBack;
}

void HostKeyboard::menuOpening()
{
    auto* peer = editor.getPeer();
    if (peer == nullptr || watch == nullptr || ! embedded || reinterpret_cast<uintptr_t> (peer->getNativeHandle()) != keyWindow)
        return;
    // The toolkit's own request first: where the host has taken the focus already, it also tells
    // the toolkit at once that its process has it again, before the menu looks.
    peer->grabFocus();
    watch->takeFocus (keyWindow);
}

void HostKeyboard::selectKeys (unsigned long window, bool wanted)
{
    // Keys typed over a window that does not take them go to the windows beneath it, the host's.
    // The event mask is the toolkit's connection's own, so this one call goes through it.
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
#endif
} // namespace velmora
