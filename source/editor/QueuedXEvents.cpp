// Xlib's declarations through the toolkit, which loads the library itself: this file is compiled
// on its own, as the X headers' macros must not reach other sources.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "editor/QueuedXEvents.h"
#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX || JUCE_BSD
 #include <juce_events/native/juce_linux_EventLoopInternal.h>
#endif

namespace velmora
{
QueuedXEvents::~QueuedXEvents()
{
    cancelPendingUpdate();
}

#if JUCE_LINUX || JUCE_BSD
void QueuedXEvents::handOverSoon()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    // Only what is queued already: this reads nothing from the socket.
    if (juce::X11Symbols::getInstance()->xEventsQueued (display, QueuedAlready) > 0)
        triggerAsyncUpdate();
}

void QueuedXEvents::handleAsyncUpdate()
{
    // From the message loop, not from inside the timer: an event may close a window or the editor.
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    if (auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (juce::X11Symbols::getInstance()->xConnectionNumber (display));
}
#else
void QueuedXEvents::handOverSoon()
{}
void QueuedXEvents::handleAsyncUpdate() {}
#endif
} // namespace velmora
